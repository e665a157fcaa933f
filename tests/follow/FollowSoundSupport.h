#pragma once
// Sound for the follow tests and the benchmark: a PulseAudio server of the
// caller's own with the sinks it asks for, recordings of their monitors,
// and clips with sound.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace zentara::test {

constexpr int kRecordRate = 8000; // recordings: 16 bit, at this rate

class SoundServer {
public:
    ~SoundServer();
    // Starts the server in `dir` with `modules` loaded (each "NAME ARGS");
    // empty when it runs, else why not (no PulseAudio here, ...).
    QString start(const QString &dir, const QStringList &modules);
    // `env` with the server and the sink a program is to play to.
    QProcessEnvironment environment(QProcessEnvironment env, const QString &sink) const;
    // Records the monitor of `sink` into `path`, raw, with `channels`.
    bool record(const QString &sink, const QString &path, int channels, int rate = kRecordRate);
    void stopRecording();

private:
    QString m_socket;
    QProcess m_server;
    std::vector<std::unique_ptr<QProcess>> m_recorders;
};

// A clip in the tests' media directory called `name`: `frames` frames of
// 320x240 at 25 per second, with the sound of the audio source `audio` (a
// gst-launch description), made once.
QString soundVideo(const QString &name, int frames, const QString &audio);

// The loudness (RMS) of each `window` samples of a mono recording.
std::vector<double> loudness(const QString &path, int window);

} // namespace zentara::test
