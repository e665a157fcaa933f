// What plays a file's sound, in a process of its own (plugins, once loaded,
// stay loaded): a file without sound loads no audio sink at all; a file with
// sound plays to its end with its sound on the pipeline's clock.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <gst/gst.h>

#include "MediaFixture.h"
#include "media/GraphComponent.h"
#include "media/HResult.h"
#include "media/internal/GstPtr.h"

namespace zentara::test {
namespace {

using detail::GstRef;

// The loaded plugins of this process that hold an audio sink (pulseaudio,
// alsa, jack, openal, autodetect...).
QStringList loadedAudioSinkPlugins()
{
    QStringList names;
    GList *factories = gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY);
    for (GList *l = factories; l; l = l->next) {
        auto *factory = GST_ELEMENT_FACTORY(l->data);
        const gchar *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
        if (!klass || !g_strrstr(klass, "Sink") || !g_strrstr(klass, "Audio"))
            continue;
        GstRef<GstPlugin> plugin = GstRef<GstPlugin>::adopt(gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory)));
        const QString name = plugin ? QString::fromUtf8(gst_plugin_get_name(plugin.get())) : QString();
        if (plugin && gst_plugin_is_loaded(plugin.get()) && !names.contains(name))
            names << name;
    }
    gst_plugin_feature_list_free(factories);
    return names;
}

// A video branch of the test's own, through which the test finds the graph.
class GraphHandle : public GraphComponent {
public:
    GstElement *createGraphElement() override { return gst_element_factory_make("fakesink", nullptr); }
    void graphActivated(GstElement *element) override { branch = element; }
    void graphDeactivating() override { branch = nullptr; }
    // The graph's audio output, once the sound plays through it (playbin
    // links it into the graph then).
    GstRef<GstElement> audioOutput() const
    {
        GstElement *top = branch;
        while (top && GST_OBJECT_PARENT(top))
            top = GST_ELEMENT(GST_OBJECT_PARENT(top));
        return GstRef<GstElement>::adopt(top ? gst_bin_get_by_name(GST_BIN(top), "AudioOutput") : nullptr);
    }

    // The graph's sound level and mute, as its playbin holds them (which
    // hands them to the audio sink's own volume where it has one).
    std::pair<double, bool> volume() const
    {
        GstElement *top = branch;
        while (top && GST_OBJECT_PARENT(top))
            top = GST_ELEMENT(GST_OBJECT_PARENT(top));
        gdouble level = -1;
        gboolean muted = FALSE;
        if (top)
            g_object_get(top, "volume", &level, "mute", &muted, nullptr);
        return {level, bool(muted)};
    }

    GstElement *branch = nullptr; // borrowed from the graph
};

class AudioOutput : public MediaFixture {
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        graph->attach(&handle);
    }
    // Plays the open file from the start; true when it reached its end.
    bool playToTheEnd()
    {
        QSignalSpy ended(graph, &TFilterGraph::endOfStream);
        graph->Play();
        return waitFor([&] { return ended.count() > 0; }, 60000);
    }

    GraphHandle handle;
};

TEST_F(AudioOutput, OnlyAFileWithSoundLoadsAnAudioSinkAndItPlaysOnTheClock)
{
    ASSERT_TRUE(loadedAudioSinkPlugins().isEmpty())
        << "a process of its own, with no sound played before: " << loadedAudioSinkPlugins().join(' ').toStdString();

    ASSERT_EQ(open(QStringLiteral("video_only.webm")), S_OK);
    ASSERT_TRUE(playToTheEnd());
    EXPECT_FALSE(handle.audioOutput());
    EXPECT_TRUE(loadedAudioSinkPlugins().isEmpty()) << loadedAudioSinkPlugins().join(' ').toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();

    // Files with sound, each in a new graph: their output is this machine's
    // device, or a fakesink where none answers; either way it keeps to the
    // clock: a file of nothing but sound takes as long as it lasts (a sink
    // off the clock would take all of it at once).
    ASSERT_EQ(open(QStringLiteral("vp8_vorbis.webm")), S_OK);
    EXPECT_TRUE(handle.audioOutput());
    ASSERT_TRUE(playToTheEnd());
    ASSERT_EQ(open(QStringLiteral("audio_only.ogg")), S_OK);
    const Position length = duration();
    QElapsedTimer played;
    played.start();
    ASSERT_TRUE(playToTheEnd());
    EXPECT_GE(played.elapsed() * kMillisecond, length - 300 * kMillisecond);
    EXPECT_FALSE(loadedAudioSinkPlugins().isEmpty()); // the check above sees them once they are there
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

// The level set for the run reaches the graph playing now and every file
// opened after (a render puts the defaults back otherwise), kept in 0 .. 1.
TEST_F(AudioOutput, TheVolumeReachesTheGraphsSoundAndStaysForTheNextFile)
{
    auto holds = [&](double level, bool muted) {
        const auto [l, m] = handle.volume();
        return std::abs(l - level) < 1e-6 && m == muted;
    };
    ASSERT_EQ(open(QStringLiteral("vp8_vorbis.webm")), S_OK);
    EXPECT_TRUE(holds(1.0, false)) << "full and not muted unless changed: " << handle.volume().first;
    QSignalSpy changed(graph, &TFilterGraph::volumeChanged);
    graph->setVolume(0.3);
    EXPECT_TRUE(holds(0.3, false)) << handle.volume().first;
    graph->setMuted(true);
    EXPECT_TRUE(holds(0.3, true));
    EXPECT_EQ(changed.count(), 2);

    ASSERT_EQ(open(QStringLiteral("vp8_vorbis.webm")), S_OK);
    EXPECT_TRUE(holds(0.3, true)) << "after the next open: " << handle.volume().first;
    graph->setMuted(false);
    graph->setVolume(7.0);
    EXPECT_EQ(graph->volume(), 1.0);
    graph->setVolume(-1.0);
    EXPECT_TRUE(holds(0.0, false)) << handle.volume().first;
}

} // namespace
} // namespace zentara::test
