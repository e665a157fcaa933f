#include "FollowSoundSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cmath>

#include "ProgramDriver.h"
#include "TestSupport.h"

namespace zentara::test {

QString SoundServer::start(const QString &dir, const QStringList &modules)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty())
        return QStringLiteral("pulseaudio and parec are not installed");
    m_socket = dir + QStringLiteral("/pulse.sock");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
    env.insert(QStringLiteral("HOME"), dir);
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--disallow-exit"), QStringLiteral("-L"),
                     QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + m_socket};
    for (const QString &m : modules)
        args << QStringLiteral("-L") << m;
    m_server.start(QStringLiteral("pulseaudio"), args);
    if (!m_server.waitForStarted(10000))
        return QStringLiteral("pulseaudio did not start");
    if (!waitFor([&] { return QFile::exists(m_socket) || m_server.state() != QProcess::Running; }, 15000)
        || m_server.state() != QProcess::Running)
        return QStringLiteral("pulseaudio did not come up: ") + QString::fromLocal8Bit(m_server.readAll());
    return {};
}

SoundServer::~SoundServer()
{
    for (auto &r : m_recorders) {
        r->kill();
        r->waitForFinished(5000);
    }
    m_server.kill();
    m_server.waitForFinished(5000);
}

QProcessEnvironment SoundServer::environment(QProcessEnvironment env, const QString &sink) const
{
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_socket);
    env.insert(QStringLiteral("PULSE_SINK"), sink);
    return env;
}

bool SoundServer::record(const QString &sink, const QString &path, int channels, int rate)
{
    auto r = std::make_unique<QProcess>();
    r->setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment(), sink));
    r->setStandardOutputFile(path);
    r->start(QStringLiteral("parec"),
             {QStringLiteral("-d"), sink + QStringLiteral(".monitor"), QStringLiteral("--format=s16le"),
              QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--channels=%1").arg(channels),
              QStringLiteral("--latency-msec=20")});
    const bool ok = r->waitForStarted(10000);
    m_recorders.push_back(std::move(r));
    return ok;
}

void SoundServer::stopRecording()
{
    for (auto &r : m_recorders) {
        r->terminate();
        r->waitForFinished(5000);
    }
}

QString soundVideo(const QString &name, int frames, const QString &audio)
{
    const QString path = e2eMediaDir() + QLatin1Char('/') + name;
    if (QFileInfo(path).size() > 0)
        return path;
    QDir().mkpath(e2eMediaDir());
    const QString part = path + QStringLiteral(".part");
    QProcess p;
    p.start(QStringLiteral("gst-launch-1.0"),
            QProcess::splitCommand(QStringLiteral("-q webmmux name=m ! filesink location=%1 "
                                                  "videotestsrc num-buffers=%2 pattern=ball "
                                                  "! video/x-raw,width=320,height=240,framerate=25/1 "
                                                  "! vp8enc deadline=1 ! m. %3 "
                                                  "! audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc ! m.")
                                       .arg(part)
                                       .arg(frames)
                                       .arg(audio)));
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    QFile::rename(part, path);
    return path;
}

std::vector<double> loudness(const QString &path, int window)
{
    QFile f(path);
    std::vector<double> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray data = f.readAll();
    const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
    const qsizetype n = data.size() / 2;
    for (qsizetype i = 0; i + window <= n; i += window) {
        double sum = 0;
        for (int j = 0; j < window; ++j)
            sum += double(samples[i + j]) * samples[i + j];
        out.push_back(std::sqrt(sum / window));
    }
    return out;
}

} // namespace zentara::test
