// `cmake --install` into a scratch prefix: the programs, the menu entries, the
// icons and the documents land where a Debian desktop looks for them, and the
// window icon is built into the programs.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <memory>

#include "PackagingSupport.h"
#include "player/VideoTypes.h"

using namespace zentara::test;

namespace {

// An unreadable file looks the same as an empty one, and two missing files would compare equal;
// the tests that compare contents therefore first assert that one side holds something.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Installs once for the suite and its derived fixtures' own suites. s_installed starts as false,
// so if the set-up stops early SetUp still fails each test instead of letting it look into an
// empty prefix.
class InstallTree : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_prefix = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_prefix->isValid());
        // --prefix overrides the prefix the build was configured with, so nothing is written to
        // the system. The install step copies what is already built; the build must be complete
        // before this runs.
        const CommandResult r = runCommand(cmakeProgram(), {QStringLiteral("--install"), buildDir(),
                                                            QStringLiteral("--prefix"), s_prefix->path()});
        s_installed = r.finished && r.exitCode == 0;
        if (!s_installed)
            s_installLog = r.out + r.err;
    }
    static void TearDownTestSuite() { s_prefix.reset(); }

    void SetUp() override { ASSERT_TRUE(s_installed) << s_installLog.toStdString(); }

    static QString installed(const QString &relative) { return QDir(s_prefix->path()).filePath(relative); }

    static inline std::unique_ptr<QTemporaryDir> s_prefix;
    static inline bool s_installed = false;
    static inline QString s_installLog;
};

TEST_F(InstallTree, ProgramsAreInstalledAndExecutable)
{
    for (const char *name : {"bin/ZentaraMaster", "bin/ZentaraSlave"}) {
        const QFileInfo fi(installed(QLatin1String(name)));
        EXPECT_TRUE(fi.isFile()) << name;
        EXPECT_TRUE(fi.isExecutable()) << name;
        EXPECT_GT(fi.size(), 0) << name;
    }
}

TEST_F(InstallTree, DocumentsAreTheSourceFiles)
{
    // Has to be set by whoever starts the tests. Unset, it reads as empty and the path becomes
    // "/LICENSE", which the assertion on the text below is there to stop.
    const QString source = qEnvironmentVariable("ZENTARA_SOURCE_DIR");
    const QByteArray licence = fileBytes(source + QStringLiteral("/LICENSE"));
    ASSERT_TRUE(licence.startsWith("MIT License"));
    EXPECT_TRUE(licence.contains("Copyright (c) 2026 the Zentara developers"));
    EXPECT_EQ(fileBytes(installed(QStringLiteral("share/doc/zentara/LICENSE"))), licence);
    EXPECT_EQ(fileBytes(installed(QStringLiteral("share/doc/zentara/copyright"))), licence);
    const QByteArray readme = fileBytes(source + QStringLiteral("/README.md"));
    ASSERT_FALSE(readme.isEmpty());
    EXPECT_EQ(fileBytes(installed(QStringLiteral("share/doc/zentara/README.md"))), readme);
}

TEST_F(InstallTree, ScalableIconIsAnSvgDocument)
{
    const QByteArray svg = fileBytes(installed(QStringLiteral("share/icons/hicolor/scalable/apps/zentara.svg")));
    ASSERT_FALSE(svg.isEmpty());
    QXmlStreamReader xml(svg);
    // Skips the XML declaration and comments before the root element.
    ASSERT_TRUE(xml.readNextStartElement());
    EXPECT_EQ(xml.name(), QLatin1String("svg"));
    EXPECT_EQ(xml.attributes().value(QLatin1String("viewBox")), QLatin1String("0 0 256 256"));
    // The reader reports an error when it gets to it, so the document has to be read to its end
    // before hasError() tells whether the whole of it is well-formed.
    while (!xml.atEnd())
        xml.readNext();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
}

// The PNG icon of each size: under hicolor as a square image of that size, and
// the same bytes in the programs' resources, where the window icon comes from.
class IconSize : public InstallTree, public ::testing::WithParamInterface<int> {};

TEST_P(IconSize, InstalledAndInResourcesAtItsSize)
{
    const int n = GetParam();
    // arg() replaces both %1 marks: 48 gives "48x48".
    const QString path = installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/zentara.png").arg(n));
    const QImage image(path);
    ASSERT_FALSE(image.isNull()) << path.toStdString();
    EXPECT_EQ(image.size(), QSize(n, n));
    EXPECT_TRUE(image.hasAlphaChannel());
    // Transparent corner, opaque body: it is the drawing, not an empty canvas.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    // Three tenths across and half way down, in integer arithmetic: (4, 8) in the 16 pixel icon
    // and (76, 128) in the 256 pixel one. A redrawn icon must stay opaque there, or this point has
    // to move.
    EXPECT_EQ(qAlpha(image.pixel(n * 3 / 10, n / 2)), 255);

    const QString resource = QStringLiteral(":/icons/zentara-%1.png").arg(n);
    // The image loaded above, so the file has content, and a resource that is missing and reads as
    // empty cannot match it.
    EXPECT_EQ(fileBytes(resource), fileBytes(path)) << resource.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sizes, IconSize, ::testing::Values(16, 32, 48, 64, 128, 256));

// One menu entry: its file under share/applications, the name shown to the user, and the binary
// under bin, which is also expected in Exec and TryExec.
struct EntryCase {
    const char *file;
    const char *name;
    const char *program;
};

class DesktopEntry : public InstallTree, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(DesktopEntry, ValidAndOpensTheFileItIsGiven)
{
    const EntryCase c = GetParam();
    const QString path = installed(QStringLiteral("share/applications/") + QLatin1String(c.file));
    ASSERT_TRUE(QFileInfo::exists(path)) << c.file;

    const CommandResult v = runCommand(QStringLiteral("desktop-file-validate"), {path});
    // Fails with the start error when the validator is not installed on the machine, before its
    // output is judged.
    ASSERT_TRUE(v.finished) << v.err.toStdString();
    EXPECT_EQ(v.exitCode, 0);
    // It prints hints and warnings too; a clean entry gets none.
    EXPECT_EQ(v.out + v.err, QString());

    const QMap<QString, QString> entry = readDesktopEntry(path);
    EXPECT_EQ(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(entry.value(QStringLiteral("Name")), QLatin1String(c.name));
    EXPECT_EQ(entry.value(QStringLiteral("Categories")), QStringLiteral("AudioVideo;Video;Player;"));
    // The file manager's "Open With" passes the file as the command line's FILE.
    EXPECT_EQ(entry.value(QStringLiteral("Exec")), QLatin1String(c.program) + QStringLiteral(" %F"));
    // Desktops hide an entry whose TryExec program cannot be found; a bare name is looked up in
    // PATH.
    EXPECT_EQ(entry.value(QStringLiteral("TryExec")), QLatin1String(c.program));
    EXPECT_EQ(entry.value(QStringLiteral("Terminal")), QStringLiteral("false"));
    EXPECT_TRUE(QFileInfo(installed(QStringLiteral("bin/") + QLatin1String(c.program))).isExecutable());
    // A name without path or extension, so the desktop finds the hicolor files checked above
    // through its icon theme and picks the size.
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), QStringLiteral("zentara"));
}

// The entry offers the video types the programs play, which are the ones the
// remote control announces; the sample files the tests play are among them.
TEST_P(DesktopEntry, OffersTheVideoTypesThatPlay)
{
    const QString path = installed(QStringLiteral("share/applications/") + QLatin1String(GetParam().file));
    const QStringList offered =
        readDesktopEntry(path).value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // Compares the order too, so the entry's list has to be written in the order of
    // videoMimeTypes(). A closing ';' does no harm, since empty parts were skipped.
    EXPECT_EQ(offered, zentara::videoMimeTypes());
    const QMimeDatabase mimes;
    for (const char *sample : {"vp8_vorbis.webm", "h264_aac.mp4", "theora_vorbis.ogv", "mjpeg.avi", "partial.mkv"}) {
        const QString file = QDir(qEnvironmentVariable("ZENTARA_SAMPLES")).filePath(QLatin1String(sample));
        ASSERT_TRUE(QFileInfo::exists(file)) << sample;
        const QMimeType type = mimes.mimeTypeForFile(file);
        bool offeredType = offered.contains(type.name());
        // A type also counts when a more general one is offered, but just a video one: offering
        // application/octet-stream, an ancestor of most binary types, would prove nothing.
        for (const QString &parent : type.allAncestors())
            offeredType = offeredType || (offered.contains(parent) && parent.startsWith(QLatin1String("video/")));
        EXPECT_TRUE(offeredType) << sample << " is " << type.name().toStdString();
    }
    for (const QString &t : offered)
        EXPECT_TRUE(mimes.mimeTypeForName(t).isValid()) << t.toStdString() << " is no type this desktop knows";
}

// Both DesktopEntry tests run for each program. The program name becomes the test's suffix, so it
// may hold just letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Programs, DesktopEntry,
                         ::testing::Values(EntryCase{"zentara-master.desktop", "Zentara Master", "ZentaraMaster"},
                                           EntryCase{"zentara-slave.desktop", "Zentara Slave", "ZentaraSlave"}),
                         [](const auto &info) { return std::string(info.param.program); });

TEST(ApplicationIdentity, WindowIconNamesAndVersion)
{
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Both pictures are brought to the same unpremultiplied format, so that their pixels can be
    // compared as numbers.
    const QImage shown = icon.pixmap(QSize(256, 256)).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage drawn = QImage(QStringLiteral(":/icons/zentara-256.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), drawn.size());
    // The same picture, to the rounding of premultiplied alpha.
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = drawn.pixel(x, y);
            // Alpha must match everywhere, colour just where the pixel is opaque. Premultiplying
            // loses precision elsewhere: red 200 at alpha 100 is stored as 78 and comes back as
            // 199.
            if (qAlpha(a) != qAlpha(b) || (qAlpha(b) == 255 && a != b))
                ++differing;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("Zentara"));
    EXPECT_FALSE(QApplication::organizationName().isEmpty());
    EXPECT_EQ(QApplication::applicationVersion(), QStringLiteral(ZENTARA_VERSION));
}

} // namespace
