// The desktop's remote control (MPRIS on D-Bus) of a real ZentaraSlave and
// ZentaraMaster: calls made with dbus-send, as any outside client makes them;
// what the program publishes read back over the bus; what the real graph
// does seen in the mirror's pixels.
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QUrl>
#include <gtest/gtest.h>

#include "ProgramDriver.h"
#include "TestSupport.h"

using namespace zentara::test;

namespace {

// The one object path MPRIS prescribes; the method calls, the property reads and the signal
// connections below share it.
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

// How dbus-send sends: waiting for the reply (--print-reply), a call that
// asks for none (as media-key daemons send them), or dbus-send's own
// default, a signal of the method's name sent to the player.
enum class Send { WaitingForTheReply, AskingForNoReply, AsASignal };
Send g_send = Send::WaitingForTheReply;

// dbus-send to the player; true when the call was sent (and, waiting for the
// reply, got one).
bool dbusSend(const QString &service, const QString &method, const QStringList &args = {})
{
    QStringList arguments{QStringLiteral("--session")};
    if (g_send == Send::WaitingForTheReply || method.startsWith(QLatin1String("org.freedesktop.DBus.Properties")))
        arguments << QStringLiteral("--print-reply");
    else if (g_send == Send::AskingForNoReply)
        arguments << QStringLiteral("--type=method_call");
    QProcess p;
    p.start(QStringLiteral("dbus-send"), arguments + QStringList{QStringLiteral("--dest=") + service, kPath, method} + args);
    return p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Reads one property through the standard Properties.Get call. A failed call, for instance while
// the service is not yet on the bus, gives an invalid QVariant, which status() turns into an empty
// string and position() into 0; so a test may start polling status() before the program has taken
// its name.
QVariant property(const QString &service, const QString &interface, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 15000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps its answer in a D-Bus variant, so the value has to be taken out of a QDBusVariant
    // first.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QVariantMap metadata(const QString &service)
{
    QVariantMap m;
    const QVariant v = property(service, kPlayer, QStringLiteral("Metadata"));
    // QtDBus hands over a nested dictionary as an undecoded QDBusArgument; streaming it into the
    // map does the decoding.
    v.value<QDBusArgument>() >> m;
    return m;
}

// In microseconds, MPRIS's unit: 2.5 s reads as 2500000.
qlonglong position(const QString &service)
{
    return property(service, kPlayer, QStringLiteral("Position")).toLongLong();
}

QString status(const QString &service)
{
    return property(service, kPlayer, QStringLiteral("PlaybackStatus")).toString();
}

// Compares channel by channel, since video coding and scaling shift colours slightly. With the
// default tolerance (30, 220, 25) passes for green (0, 255, 0): the differences are 30, 35 and 25,
// none above 40.
bool near(QRgb a, QColor b, int tolerance = 40)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// The mirror's middle shows `colour` (the sample is red, green, blue, white,
// one a second).
bool mirrorShows(Program &program, QColor colour)
{
    // Polls for up to 15 s because a frame reaches the window some time after the D-Bus reply; a
    // null grab counts as "not yet".
    return waitFor([&] {
        const QImage m = grabWindow(program.mirror());
        return !m.isNull() && near(m.pixel(m.width() / 2, m.height() / 2), colour);
    }, 15000);
}

// Collects the PropertiesChanged signals of the player interface.
class ChangeSpy : public QObject {
    Q_OBJECT
public:
    explicit ChangeSpy(const QString &service)
    {
        QDBusConnection::sessionBus().connect(service, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("PropertiesChanged"), this,
                                              SLOT(changed(QString, QVariantMap, QStringList)));
        QDBusConnection::sessionBus().connect(service, kPath, kPlayer, QStringLiteral("Seeked"), this,
                                              SLOT(seeked(qlonglong)));
    }
    QStringList statuses;
    QList<double> volumes;
    QList<qlonglong> seeks;

public slots:
    void changed(const QString &interface, const QVariantMap &props, const QStringList &)
    {
        if (interface != kPlayer)
            return;
        if (props.contains(QStringLiteral("PlaybackStatus")))
            statuses << props.value(QStringLiteral("PlaybackStatus")).toString();
        if (props.contains(QStringLiteral("Volume")))
            volumes << props.value(QStringLiteral("Volume")).toDouble();
    }
    void seeked(qlonglong at) { seeks << at; }
};

} // namespace

// Each case runs twice: with dbus-send waiting for the reply, and asking for
// none, as media-key daemons call. The effects are waited for: a call that
// asks for no reply returns before it is handled.
class MprisCalls : public ::testing::TestWithParam<Send> {
protected:
    void SetUp() override { g_send = GetParam(); }
    void TearDown() override { g_send = Send::WaitingForTheReply; }
};

TEST_P(MprisCalls, TheRemoteControlDrivesTheRealGraph)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    const QString service = QStringLiteral("org.mpris.MediaPlayer2.ZentaraSlave");
    Program slave(QStringLiteral("ZentaraSlave"), {samplePath(QStringLiteral("colours_320x240.webm"))});
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return status(service) == QLatin1String("Stopped"); }, 15000))
        << status(service).toStdString() << slave.output().toStdString();
    ChangeSpy spy(service);
    ASSERT_TRUE(slave.answerOpenBoxes(false)) << slave.output().toStdString();
    auto statusBecomes = [&](const char *expected) {
        return waitFor([&] { return status(service) == QLatin1String(expected); }, 15000);
    };
    auto positionNear = [&](qlonglong expected) {
        return waitFor([&] { return std::abs(position(service) - expected) <= 1'000; }, 15000);
    };

    // The track: title, length (4 s), a track id to seek in.
    ASSERT_TRUE(waitFor([&] { return metadata(service).contains(QStringLiteral("mpris:length")); }));
    const QVariantMap m = metadata(service);
    EXPECT_EQ(m.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("colours_320x240"));
    EXPECT_NEAR(m.value(QStringLiteral("mpris:length")).toLongLong(), 4'000'000, 100'000);
    const QString track = m.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
    ASSERT_FALSE(track.isEmpty());

    // Play: the graph runs, the position moves, the mirror turns green.
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".Play")));
    EXPECT_TRUE(statusBecomes("Playing")) << status(service).toStdString();
    EXPECT_TRUE(mirrorShows(slave, Qt::green));
    EXPECT_GT(position(service), 1'000'000);

    // Pause: the position stands still.
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".Pause")));
    EXPECT_TRUE(statusBecomes("Paused")) << status(service).toStdString();
    const qlonglong paused = position(service);
    EXPECT_FALSE(waitFor([&] { return position(service) != paused; }, 1500));

    // SetPosition and Seek move the real graph: the mirror shows the colour
    // of that second while paused.
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".SetPosition"),
                         {QStringLiteral("objpath:") + track, QStringLiteral("int64:2500000")}));
    EXPECT_TRUE(positionNear(2'500'000)) << position(service);
    EXPECT_TRUE(mirrorShows(slave, Qt::blue));
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".Seek"), {QStringLiteral("int64:-2000000")}));
    EXPECT_TRUE(positionNear(500'000)) << position(service);
    EXPECT_TRUE(mirrorShows(slave, Qt::red));
    // A position for another track, or past the end, is ignored: the calls
    // after them find the graph where it was.
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".SetPosition"),
                         {QStringLiteral("objpath:/org/zentara/Track/999"), QStringLiteral("int64:3500000")}));
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".SetPosition"),
                         {QStringLiteral("objpath:") + track, QStringLiteral("int64:99000000")}));
    EXPECT_TRUE(waitFor([&] { return spy.seeks.size() >= 2; }));

    // PlayPause toggles (from where the ignored calls left it); Stop stops.
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".PlayPause")));
    EXPECT_TRUE(statusBecomes("Playing")) << status(service).toStdString();
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".PlayPause")));
    EXPECT_TRUE(statusBecomes("Paused")) << status(service).toStdString();
    EXPECT_LT(position(service), 2'500'000) << "an ignored SetPosition moved the graph";
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".Stop")));
    EXPECT_TRUE(statusBecomes("Stopped")) << status(service).toStdString();

    // Every change was announced, in order.
    EXPECT_TRUE(waitFor([&] { return spy.statuses.size() >= 5; }));
    EXPECT_EQ(spy.statuses, QStringList({"Playing", "Paused", "Playing", "Paused", "Stopped"}))
        << spy.statuses.join(QLatin1Char(' ')).toStdString();

    // Played to the end, the player is "Stopped"; Play starts it again.
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".SetPosition"),
                         {QStringLiteral("objpath:") + track, QStringLiteral("int64:3500000")}));
    EXPECT_TRUE(positionNear(3'500'000)) << position(service);
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".Play")));
    EXPECT_TRUE(waitFor([&] { return spy.statuses.endsWith(QStringLiteral("Playing")); }, 15000));
    EXPECT_TRUE(statusBecomes("Stopped")) << "at the end: " << status(service).toStdString();
    EXPECT_TRUE(waitFor([&] { return spy.statuses.endsWith(QStringLiteral("Stopped")); }));
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".Play")));
    EXPECT_TRUE(statusBecomes("Playing")) << status(service).toStdString();
    EXPECT_TRUE(mirrorShows(slave, Qt::red)) << "played again from the start";

    // Quit is "Esci": the program ends.
    ASSERT_TRUE(dbusSend(service, QStringLiteral("org.mpris.MediaPlayer2.Quit")));
    EXPECT_EQ(slave.waitForExit(), 0);
}

// Volume: read, written, announced, and the same level as the volume keys
// set. OpenUri: a file:// URI opens as "Apri Video" does, its boxes after the
// call has returned; any other URI is refused without a box.
TEST_P(MprisCalls, VolumeAndOpenUri)
{
    const QString service = QStringLiteral("org.mpris.MediaPlayer2.ZentaraMaster");
    Program master(QStringLiteral("ZentaraMaster"));
    ASSERT_TRUE(master.started()) << master.output().toStdString();
    auto volume = [&] { return property(service, kPlayer, QStringLiteral("Volume")).toDouble(); };
    ASSERT_TRUE(waitFor([&] { return volume() == 1.0; }, 15000)) << volume();
    ChangeSpy spy(service);

    ASSERT_TRUE(dbusSend(service, QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                         {QStringLiteral("string:") + kPlayer, QStringLiteral("string:Volume"),
                          QStringLiteral("variant:double:0.25")}));
    EXPECT_TRUE(waitFor([&] { return volume() == 0.25; })) << volume();
    EXPECT_TRUE(waitFor([&] { return spy.volumes.contains(0.25); }));
    // The key 9 in the player window: one step down from there.
    focus(master.player());
    pressKeys({QStringLiteral("9")});
    EXPECT_TRUE(waitFor([&] { return std::abs(volume() - 0.20) < 1e-9; })) << volume();
    EXPECT_TRUE(waitFor([&] { return !spy.volumes.isEmpty() && std::abs(spy.volumes.last() - 0.20) < 1e-9; }));

    // A URI that is not a local file: refused (an error for a caller that
    // waits), no box.
    const bool answered = dbusSend(service, kPlayer + QStringLiteral(".OpenUri"),
                                   {QStringLiteral("string:http://example.org/v.webm")});
    EXPECT_EQ(answered, GetParam() != Send::WaitingForTheReply) << "an error reply for a caller that waits";
    EXPECT_TRUE(waitFor([&] { return master.output().contains(QLatin1String("OpenUri refused")); }))
        << master.output().toStdString();

    // A file: the call returns (its reply came) before the first box shows.
    const QString file = samplePath(QStringLiteral("colours_320x240.webm"));
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".OpenUri"),
                         {QStringLiteral("string:") + QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded())}));
    ASSERT_TRUE(master.answerOpenBoxes(false)) << master.output().toStdString();
    EXPECT_TRUE(waitFor([&] {
        return metadata(service).value(QStringLiteral("xesam:title")).toString() == QLatin1String("colours_320x240");
    }));
    EXPECT_TRUE(std::abs(volume() - 0.20) < 1e-9) << "the level outlives the open: " << volume();
}

INSTANTIATE_TEST_SUITE_P(DbusSend, MprisCalls,
                         ::testing::Values(Send::WaitingForTheReply, Send::AskingForNoReply, Send::AsASignal),
                         [](const ::testing::TestParamInfo<Send> &info) {
                             return info.param == Send::WaitingForTheReply ? std::string("WaitingForTheReply")
                                 : info.param == Send::AskingForNoReply    ? std::string("AskingForNoReply")
                                                                           : std::string("AsASignal");
                         });

TEST(Mpris, TheMasterHasItsOwnNameAndTheMirrorsFullScreen)
{
    const QString service = QStringLiteral("org.mpris.MediaPlayer2.ZentaraMaster");
    Program master(QStringLiteral("ZentaraMaster"));
    ASSERT_TRUE(master.started()) << master.output().toStdString();
    // Polled because the process is started before its name appears on the bus.
    ASSERT_TRUE(waitFor([&] { return property(service, QStringLiteral("org.mpris.MediaPlayer2"),
                                              QStringLiteral("Identity")).toString() == QLatin1String("Zentara Master"); }));
    EXPECT_EQ(status(service), QStringLiteral("Stopped"));
    // Transport with no file: nothing happens, no box.
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".Play")));
    // Play was answered without an error, yet the status must not have moved.
    EXPECT_EQ(status(service), QStringLiteral("Stopped"));

    // Fullscreen is a writable property, not a method, so it is changed through the standard
    // Properties.Set with the value wrapped in a variant.
    ASSERT_TRUE(dbusSend(service, QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                         {QStringLiteral("string:org.mpris.MediaPlayer2"), QStringLiteral("string:Fullscreen"),
                          QStringLiteral("variant:boolean:true")}));
    // The rectangle of a 1024x768 monitor standing to the right of another one; the test display
    // has to be laid out like that.
    EXPECT_TRUE(waitFor([&] { return windowGeometry(master.mirror()) == QRect(1024, 0, 1024, 768); }));
    EXPECT_TRUE(property(service, QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Fullscreen")).toBool());
    // Comes last, so it covers the Play without a file as well as the switch to full screen.
    EXPECT_TRUE(visibleWindows(master.pid(), QStringLiteral("^Zentara$")).empty());
}

TEST(Mpris, WithoutASessionBusTheProgramsStartAsBefore)
{
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // A child process takes its environment at start, so the unusable address must be in place
    // before the Program is constructed, and the old one is put back right after it for the
    // processes started later.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    Program slave(QStringLiteral("ZentaraSlave"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    ASSERT_TRUE(slave.started()) << slave.output().toStdString();
    // No box: no top-level window besides the player and the mirror.
    EXPECT_FALSE(waitFor([&] {
        // The search is limited to direct children of the root window that belong to this process
        // and bear one of the two names. An empty result for the whole 1.5 s is what passes.
        return !xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--maxdepth"), QStringLiteral("1"), QStringLiteral("--pid"),
                         QString::number(slave.pid()), QStringLiteral("--name"), QStringLiteral("^(Zentara|Confirm)$")})
                    .isEmpty();
    }, 1500)) << "a box opened: " << slave.output().toStdString();
    EXPECT_FALSE(slave.output().contains(QLatin1String("mpris"))) << slave.output().toStdString();
    EXPECT_TRUE(slave.running());
}

#include "MprisTest.moc"

// A playlist over the bus and the keys: where it can go, the loop mode, and
// Next / Previous opening the real entries (their titles in the metadata).
TEST(Mpris, PlaylistNextPreviousAndTheLoopModeFromTheBusAndTheKeys)
{
    const QString service = QStringLiteral("org.mpris.MediaPlayer2.ZentaraSlave");
    // Only its player window is needed (for the keys): the programs publish
    // no widgets on this bus.
    Program slave(QStringLiteral("ZentaraSlave"),
                  {QStringLiteral("--play"), samplePath(QStringLiteral("colours_320x240.webm")),
                   samplePath(QStringLiteral("video_only.webm"))},
                  QProcessEnvironment::systemEnvironment(), {}, false);
    const XWindow player =
        waitForNewWindow(slave.pid(), {}, QStringLiteral("^Zentara Slave - monitor principale$"));
    ASSERT_NE(player, 0u) << slave.output().toStdString();
    auto title = [&] { return metadata(service).value(QStringLiteral("xesam:title")).toString(); };
    auto flag = [&](const char *name) { return property(service, kPlayer, QString::fromLatin1(name)).toBool(); };
    auto loop = [&] { return property(service, kPlayer, QStringLiteral("LoopStatus")).toString(); };
    ASSERT_TRUE(waitFor([&] { return title() == QLatin1String("colours_320x240"); }, kProgramBoundMs))
        << slave.output().toStdString();
    EXPECT_EQ(status(service), QStringLiteral("Playing"));
    EXPECT_TRUE(flag("CanGoNext"));
    EXPECT_FALSE(flag("CanGoPrevious"));
    EXPECT_EQ(loop(), QStringLiteral("None"));

    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".Next")));
    EXPECT_TRUE(waitFor([&] { return title() == QLatin1String("video_only"); }));
    EXPECT_EQ(status(service), QStringLiteral("Playing")) << "Next keeps playing";
    EXPECT_FALSE(flag("CanGoNext")) << "the last entry of a list that does not loop";
    EXPECT_TRUE(flag("CanGoPrevious"));

    ASSERT_TRUE(dbusSend(service, QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                         {QStringLiteral("string:") + kPlayer, QStringLiteral("string:LoopStatus"),
                          QStringLiteral("variant:string:Playlist")}));
    EXPECT_EQ(loop(), QStringLiteral("Playlist"));
    EXPECT_TRUE(flag("CanGoNext")) << "a looping list goes on from its last entry";
    ASSERT_TRUE(dbusSend(service, kPlayer + QStringLiteral(".Next")));
    EXPECT_TRUE(waitFor([&] { return title() == QLatin1String("colours_320x240"); }));

    // The keys: P goes back (round the loop), L changes the mode.
    focus(player);
    pressKeys({QStringLiteral("p")});
    EXPECT_TRUE(waitFor([&] { return title() == QLatin1String("video_only"); })) << title().toStdString();
    pressKeys({QStringLiteral("l")});
    EXPECT_TRUE(waitFor([&] { return loop() == QLatin1String("None"); })) << loop().toStdString();
    pressKeys({QStringLiteral("l")});
    EXPECT_TRUE(waitFor([&] { return loop() == QLatin1String("Track"); })) << loop().toStdString();
    // A name that is no loop mode is ignored.
    ASSERT_TRUE(dbusSend(service, QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                         {QStringLiteral("string:") + kPlayer, QStringLiteral("string:LoopStatus"),
                          QStringLiteral("variant:string:Forever")}));
    EXPECT_EQ(loop(), QStringLiteral("Track"));
}
