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
// gst-launch description) in `channels` at 44.1 kHz, made once.
QString soundVideo(const QString &name, int frames, const QString &audio, int channels = 1);

// A clip as soundVideo's whose sound is a click of 5 ms every 250 ms, every
// eighth one louder (a marker, every 2 s), on one of two channels, the other
// silent: the left for `side` -1, the right for 1. A master on one and a follower on the other play into one stereo sink,
// and one recording of its monitor holds both on one time base.
QString clicksVideo(const QString &name, int frames, int side);

// Where clicks start in `channel` of a 16-bit stereo recording: the sample
// indexes of a loud sample after a tenth of a second of none.
std::vector<qsizetype> clickStarts(const QByteArray &stereo, int channel, int rate);

// For each click of the left channel that starts in samples [from, to) of
// a 16-bit stereo recording: how much later the right channel's nearest
// click of its kind starts, in ms (clicks further apart than an eighth of a
// second, markers further apart than a second, are no pair).
std::vector<double> clickOffsets(const QByteArray &stereo, int rate, qsizetype from, qsizetype to);

// The 95th percentile of the sizes of `values`.
double p95Size(std::vector<double> values);

// The follower's clicks against the master's, in ms (later: positive), in
// the settled stretch after each action: a master and a follower play
// clicksVideo clips, left and right, into one stereo null sink of a server
// of their own, both under `wrapper` (taskset, say) when given. The master
// is driven as a user would: Play from its menu, then by its keys a seek
// 5 s on, and a pause and, once paused, play.
struct SoundSync {
    QString failure; // why it could not be measured; empty: measured
    std::vector<double> afterPlay, afterSeek, afterPause;
    std::vector<double> all() const;
};
SoundSync measureSoundSync(const QStringList &wrapper = {});

// The last core this process may run on.
int lastCore();

// The loudness (RMS) of each `window` samples of a mono recording.
std::vector<double> loudness(const QString &path, int window);

} // namespace zentara::test
