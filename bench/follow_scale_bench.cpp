// follow_scale_bench CACHE_DIR [--runs N] [--local N] [--netns N] [--seconds N] [--cpu-rounds N] [--late 1]
//
// Many followers at once: one ZentaraMaster --publish and, by default, 16
// ZentaraSlave --follow on this machine and 16 more in network namespaces
// behind 5 ms +- 2 ms links with 1 % loss (tests/follow/NamespaceRig; root
// only, else they are left out and it says so), all playing a 480p clip.
// Every program logs the instant each frame is due (ZENTARA_FRAME_LOG) on
// CLOCK_MONOTONIC, which all of them share, also across the namespaces.
//
// Prints, with the goals beside:
//   - the steady skew of the local and of the namespaced followers, from
//     5 s after Play to the end of the run (goal local median <= 0.1 ms,
//     p99 <= 1 ms; namespaced median <= 0.5 ms, p99 <= 2 ms);
//   - the master's CPU time over 10 s of play with every follower against
//     none, the median of interleaved rounds (goal <= 1.1x); in both the
//     followers run, following either it or a second master beside it, and
//     both masters run on the same two cores (ZENTARA_BENCH_CORES, default
//     the machine's last two), the followers on the others.
// With --runs N it plays N runs and says of each what a person would have
// seen go wrong: a follower that showed no frame, one that went more than
// 5 ms from the master once steady (an episode: when, how far, how long,
// how fast it got there), a master
// using far more CPU than with no one following. For such a run it keeps
// the frame logs and what the programs said, for a follower that showed
// nothing the threads' stacks of it and of the master (gdb), for a busy
// master a perf profile of it, and prints where.
// With --late 1 the followers join a master that plays already.
// With ZENTARA_BENCH_KEEP set it keeps every run's frame logs and prints where.
// It prints figures with their goals; it does not pass or fail.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

#include "FollowBenchTools.h"
#include "Goal.h"
#include "../tests/follow/FollowTestSupport.h"
#include "../tests/follow/NamespaceRig.h"
#include "ProgramDriver.h"
#include "TestSupport.h"

using namespace zentara::test;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kSteadyFrom = 5 * kSecond; // after Play

struct Options {
    QString cache;
    int runs = 1;
    int local = 16;
    int netns = 16;
    int seconds = 20;
    int cpuRounds = 5;
    bool late = false; // the followers join a master that plays already
};

QString makeVideo(const QString &cache)
{
    // 90 s of 854x480.
    return makeBallVideo(cache, QStringLiteral("follow_480p.webm"), QSize(854, 480), 2700);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Run {
    FollowRig rig;
    quint16 port = freePort();
    const NamespaceRig *net = nullptr;
    std::unique_ptr<Program> master;
    // A second master on the same machine, playing the same file: with it the
    // followers load the machine alike whichever of the two they follow.
    std::unique_ptr<Program> other;
    quint16 otherPort = 0;
    std::vector<std::unique_ptr<Program>> followers;
    int local = 0; // the first `local` followers share the master's network
    QString masterCores; // the cores both masters run on (taskset's list); empty: any
    QString followerCores; // the cores the followers run on; empty: any

    QString host() const { return net ? net->masterAddress() : QStringLiteral("127.0.0.1"); }
    static QStringList pinned(const QString &cores, const QStringList &wrapper)
    {
        return cores.isEmpty() ? wrapper : QStringList{QStringLiteral("taskset"), QStringLiteral("-c"), cores} + wrapper;
    }
    QString log(int i) const { return rig.frameLog(i < 0 ? QStringLiteral("m") : QStringLiteral("f%1").arg(i)); }

    std::unique_ptr<Program> startMaster(const QString &name, quint16 on, const QString &video) const
    {
        auto p = std::make_unique<Program>(
            QStringLiteral("ZentaraMaster"),
            QStringList{QStringLiteral("--publish"), host() + QStringLiteral(":%1").arg(on),
                        QStringLiteral("--key-file"), rig.keyFile, video},
            rig.environment(name), pinned(masterCores, net ? net->masterWrapper() : QStringList{}));
        // The file opens as "Apri Video" would: OK, and No to playing it.
        if (!p->started() || !p->answerOpenBoxes(false) || !waitForFrames(rig.frameLog(name), 1))
            return {};
        return p;
    }

    // The followers follow the master, or with `followOther` the other one.
    bool start(const QString &video, int localCount, int netnsCount, bool withOther = false, bool followOther = false,
               bool playFirst = false)
    {
        local = localCount;
        master = startMaster(QStringLiteral("m"), port, video);
        if (!master)
            return false;
        if (withOther) {
            otherPort = freePort();
            other = startMaster(QStringLiteral("o"), otherPort, video);
            if (!other)
                return false;
        }
        if (playFirst && !play())
            return false;
        const quint16 followed = followOther ? otherPort : port;
        // Started all at once, then each waited for: as a room of screens
        // switched on together.
        for (int i = 0; i < localCount + netnsCount; ++i) {
            const QStringList wrapper = i < localCount ? (net ? net->masterWrapper() : QStringList{})
                                                       : net->followerWrapper(i - localCount);
            followers.push_back(std::make_unique<Program>(
                QStringLiteral("ZentaraSlave"),
                QStringList{QStringLiteral("--follow"), host() + QStringLiteral(":%1").arg(followed),
                            QStringLiteral("--key-file"), rig.keyFile, video},
                rig.environment(QStringLiteral("f%1").arg(i)), pinned(followerCores, wrapper), false));
        }
        bool all = true;
        for (int i = 0; i < int(followers.size()); ++i)
            all = followers[i]->findWindows() && waitForFrames(log(i), 1) && all;
        return all;
    }
    bool play()
    {
        if (other) {
            raise(other->player());
            if (!other->menuPlay())
                return false;
        }
        raise(master->player());
        return master->menuPlay();
    }
};

// One follower's frames against the master's, signed (follower minus
// master, ms), in the master's order of showing.
std::vector<std::pair<std::int64_t, double>> signedSkews(const Run &run, int i, std::int64_t from)
{
    std::vector<std::pair<std::int64_t, double>> out;
    const FrameSections m = readFrameLog(run.log(-1));
    const FrameSections f = readFrameLog(run.log(i));
    if (m.empty() || f.empty())
        return out;
    for (const auto &[pos, mono] : m.back()) {
        if (mono < from)
            continue;
        const auto it = f.back().find(pos);
        if (it != f.back().end())
            out.emplace_back(mono, double(it->second - mono) / 1e6);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Stretches where a follower was more than `ms` from the master.
QStringList episodes(const std::vector<std::pair<std::int64_t, double>> &skews, double ms, std::int64_t played)
{
    QStringList out;
    std::size_t i = 0;
    while (i < skews.size()) {
        if (std::abs(skews[i].second) <= ms) {
            ++i;
            continue;
        }
        std::size_t j = i;
        double peak = 0;
        while (j < skews.size() && std::abs(skews[j].second) > ms) {
            if (std::abs(skews[j].second) > std::abs(peak))
                peak = skews[j].second;
            ++j;
        }
        // Its way there: from the last frame within 0.5 ms before it.
        std::size_t k = i;
        while (k > 0 && std::abs(skews[k - 1].second) > 0.5)
            --k;
        const double slope = i > k ? (skews[i].second - skews[k].second) / double(i - k) : 0;
        out << QStringLiteral("%1 s after Play: %2 frames beyond %3 ms, peak %4 ms, %5 ms a frame on the way there")
                   .arg(double(skews[i].first - played) / 1e9, 0, 'f', 2)
                   .arg(j - i)
                   .arg(ms)
                   .arg(peak, 0, 'f', 2)
                   .arg(slope, 0, 'f', 3);
        i = j;
    }
    return out;
}

QString runText(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromLocal8Bit(p.readAll());
}

// The threads' stacks of a program and, for the master, where its CPU goes.
void keepEvidence(const QString &dir, const QString &name, qint64 pid, bool profile)
{
    QDir().mkpath(dir);
    QFile stacks(dir + QLatin1Char('/') + name + QStringLiteral(".stacks"));
    if (stacks.open(QIODevice::WriteOnly)) {
        stacks.write(runText(QStringLiteral("gdb"),
                             {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"), QStringLiteral("-ex"),
                              QStringLiteral("thread apply all bt")},
                             120000)
                         .toLocal8Bit());
    }
    if (!profile)
        return;
    const QString data = dir + QLatin1Char('/') + name + QStringLiteral(".perf");
    runText(QStringLiteral("perf"),
            {QStringLiteral("record"), QStringLiteral("-g"), QStringLiteral("-o"), data, QStringLiteral("-p"),
             QString::number(pid), QStringLiteral("--"), QStringLiteral("sleep"), QStringLiteral("3")},
            60000);
    QFile report(data + QStringLiteral(".txt"));
    if (report.open(QIODevice::WriteOnly)) {
        report.write(runText(QStringLiteral("perf"),
                             {QStringLiteral("report"), QStringLiteral("-i"), data, QStringLiteral("--stdio"),
                              QStringLiteral("--no-children"), QStringLiteral("--percent-limit"), QStringLiteral("1")},
                             120000)
                         .toLocal8Bit());
    }
}

struct Steady {
    std::vector<Skew> local, netns;
    double masterCpuShare = -1; // of one core, over the steady stretch
    int faults = 0;
};

Steady oneRun(const Options &o, const QString &video, const NamespaceRig *net, int index, double aloneShare)
{
    Steady out;
    Run run;
    run.net = net;
    if (!run.start(video, o.local, net ? o.netns : 0, false, false, o.late)) {
        std::printf("follow scale run %d: could not start the programs\n", index);
        for (auto &f : run.followers) {
            if (!f->started())
                std::printf("    a follower: %s\n", qPrintable(f->output().right(600)));
        }
        ++out.faults;
        return out;
    }
    // Late joiners count from when all of them are up.
    const std::int64_t played = monotonicNow();
    if (!o.late && !run.play()) {
        std::printf("follow scale run %d: Play did not work\n", index);
        ++out.faults;
        return out;
    }
    sleepFor(kSteadyFrom);
    const double cpu0 = cpuSeconds(run.master->pid());
    const std::int64_t t0 = monotonicNow();
    sleepFor(std::int64_t(o.seconds) * kSecond - kSteadyFrom);
    const std::int64_t t1 = monotonicNow();
    out.masterCpuShare = (cpuSeconds(run.master->pid()) - cpu0) / (double(t1 - t0) / 1e9);

    QStringList notes;
    std::vector<int> suspects, stuck;
    for (int i = 0; i < int(run.followers.size()); ++i) {
        const Skew s = lastSectionSkew(run.log(-1), run.log(i), t0, t1);
        (i < run.local ? out.local : out.netns).push_back(s);
        const QString who = QStringLiteral("follower %1 (%2)").arg(i).arg(i < run.local ? "local" : "namespaced");
        const FrameSections f = readFrameLog(run.log(i));
        if (s.frames < 30) {
            notes << QStringLiteral("%1 showed %2 of the master's frames (its log: %3 frames); its words: %4")
                         .arg(who)
                         .arg(s.frames)
                         .arg(f.empty() ? 0 : f.back().size())
                         .arg(run.followers[i]->output().trimmed().right(400).replace(QLatin1Char('\n'), QStringLiteral(" | ")));
            suspects.push_back(i);
            stuck.push_back(i);
            continue;
        }
        for (const QString &e : episodes(signedSkews(run, i, played + kSteadyFrom), 5.0, played)) {
            notes << who + QStringLiteral(": ") + e;
            if (std::find(suspects.begin(), suspects.end(), i) == suspects.end())
                suspects.push_back(i);
        }
    }
    // Several times what the master needs alone: someone makes it work.
    const bool busyMaster = aloneShare > 0 && out.masterCpuShare > 3 * aloneShare + 0.05;
    if (busyMaster)
        notes << QStringLiteral("the master used %1 % of a core (alone %2 %)")
                     .arg(out.masterCpuShare * 100, 0, 'f', 1)
                     .arg(aloneShare * 100, 0, 'f', 1);
    std::printf("follow scale run %d: %zu local, %zu namespaced; master %.1f %% of a core; %s\n", index,
                out.local.size(), out.netns.size(), out.masterCpuShare * 100,
                notes.isEmpty() ? "nothing out of place" : "OUT OF PLACE:");
    for (const QString &n : std::as_const(notes))
        std::printf("    %s\n", qPrintable(n));
    if (qEnvironmentVariableIsSet("ZENTARA_BENCH_KEEP")) {
        run.rig.dir.setAutoRemove(false);
        std::printf("    logs kept in %s\n", qPrintable(run.rig.dir.path()));
    }
    if (!notes.isEmpty()) {
        ++out.faults;
        const QString dir = o.cache + QStringLiteral("/follow_scale_run%1").arg(index);
        QDir().mkpath(dir);
        // Stacks tell of a program that hangs or spins; a drift they do not.
        if (busyMaster || !stuck.empty())
            keepEvidence(dir, QStringLiteral("master"), run.master->pid(), busyMaster);
        for (int i : stuck) {
            if (run.followers[i]->running())
                keepEvidence(dir, QStringLiteral("f%1").arg(i), run.followers[i]->pid(), false);
        }
        for (int i : suspects) {
            QFile::copy(run.log(i), dir + QStringLiteral("/f%1.frames").arg(i));
            QFile said(dir + QStringLiteral("/f%1.out").arg(i));
            if (said.open(QIODevice::WriteOnly))
                said.write(run.followers[i]->output().toLocal8Bit());
        }
        QFile::copy(run.log(-1), dir + QStringLiteral("/m.frames"));
        std::printf("    kept in %s\n", qPrintable(dir));
    }
    return out;
}

void printSkew(const char *what, const std::vector<Skew> &skews, double medianGoal, double p99Goal)
{
    std::vector<double> medians, p99s;
    double worst = 0;
    std::size_t frames = 0;
    std::vector<double> all;
    for (const Skew &s : skews) {
        if (s.frames == 0)
            continue;
        medians.push_back(s.medianMs);
        p99s.push_back(s.p99Ms);
        worst = std::max(worst, s.worstMs);
        frames += s.frames;
        all.insert(all.end(), s.sortedMs.begin(), s.sortedMs.end());
    }
    if (all.empty()) {
        std::printf("follow scale %-30s no frames to compare  %s\n", what, goalMark(false));
        return;
    }
    std::sort(all.begin(), all.end());
    const double med = all[all.size() / 2];
    const double p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    std::printf("follow scale %-30s skew median %.3f ms (worst follower %.3f)  goal <= %.1f ms  %s\n", what, med,
                *std::max_element(medians.begin(), medians.end()), medianGoal, goalMark(med <= medianGoal));
    std::printf("follow scale %-30s skew p99    %.3f ms (worst follower %.3f)  goal <= %.1f ms;  worst %.3f ms, "
                "%zu frames of %zu followers  %s\n",
                what, p99, *std::max_element(p99s.begin(), p99s.end()), p99Goal, worst, frames, skews.size(),
                goalMark(p99 <= p99Goal));
}

// The master's CPU over 10 s of play, alone and with every follower. Both
// with the same load on the machine: the followers follow either it or a
// second master beside it, so that what is counted is what serving them
// costs, not the slower cores of a busier machine.
void cpuRounds(const Options &o, const QString &video, const NamespaceRig *net, int followers)
{
    // The masters' two cores, and the rest for the followers.
    const int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
    QString masterCores = qEnvironmentVariable("ZENTARA_BENCH_CORES");
    if (masterCores.isEmpty() && cores >= 4)
        masterCores = QStringLiteral("%1,%2").arg(cores - 2).arg(cores - 1);
    QStringList rest;
    const QStringList taken = masterCores.split(QLatin1Char(','));
    for (int c = 0; c < cores && !masterCores.isEmpty(); ++c) {
        if (!taken.contains(QString::number(c)))
            rest << QString::number(c);
    }
    std::vector<double> alone, with;
    for (int round = 0; round < o.cpuRounds; ++round) {
        for (bool many : {false, true}) {
            Run run;
            run.net = net;
            run.masterCores = masterCores;
            run.followerCores = rest.join(QLatin1Char(','));
            if (!run.start(video, o.local, net ? o.netns : 0, true, !many) || !run.play())
                continue;
            sleepFor(3 * kSecond);
            const double before = cpuSeconds(run.master->pid());
            sleepFor(10 * kSecond);
            (many ? with : alone).push_back(cpuSeconds(run.master->pid()) - before);
        }
    }
    const double a = median(alone), b = median(with);
    if (a <= 0 || b < 0) {
        std::printf("follow scale master CPU: could not be measured  %s\n", goalMark(false));
        return;
    }
    std::printf("follow scale master CPU over 10 s of play: followed by none %.2f s, by %d followers %.2f s: %.3fx "
                "(median of %zu rounds; the followers of none follow a second master; masters on cores %s)  "
                "goal <= 1.1x  %s\n",
                a, followers, b, b / a, with.size(), masterCores.isEmpty() ? "any" : qPrintable(masterCores),
                goalMark(b / a <= 1.1));
}

Options parse(const QStringList &args)
{
    Options o;
    o.cache = args.value(1);
    for (int i = 2; i + 1 < args.size(); i += 2) {
        const int v = args[i + 1].toInt();
        if (args[i] == QLatin1String("--runs"))
            o.runs = v;
        else if (args[i] == QLatin1String("--local"))
            o.local = v;
        else if (args[i] == QLatin1String("--netns"))
            o.netns = v;
        else if (args[i] == QLatin1String("--seconds"))
            o.seconds = std::max(v, 8);
        else if (args[i] == QLatin1String("--cpu-rounds"))
            o.cpuRounds = v;
        else if (args[i] == QLatin1String("--late"))
            o.late = v != 0;
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options o = parse(app.arguments());
    if (o.cache.isEmpty()) {
        std::fprintf(stderr, "usage: follow_scale_bench CACHE_DIR [--runs N] [--local N] [--netns N] [--seconds N] "
                             "[--cpu-rounds N] [--late 1]\n");
        return 2;
    }
    qputenv("ZENTARA_BIN_DIR", QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/programs"))
                                   .absolutePath()
                                   .toLocal8Bit());
    const QString video = makeVideo(o.cache);
    if (video.isEmpty()) {
        std::fprintf(stderr, "follow_scale_bench: could not make the input video\n");
        return 1;
    }
    std::unique_ptr<NamespaceRig> net;
    if (o.netns > 0) {
        net = std::make_unique<NamespaceRig>(o.netns, 5, 2, 1);
        if (!net->failure().isEmpty()) {
            std::printf("follow scale: no namespaced followers (%s)\n", qPrintable(net->failure()));
            net.reset();
        }
    }
    const int followers = o.local + (net ? o.netns : 0);

    // What the master needs with no one following: the yardstick of a busy master.
    double aloneShare = -1;
    {
        Options alone = o;
        alone.local = 0;
        alone.netns = 0;
        alone.seconds = 10;
        std::printf("follow scale: the master alone first\n");
        aloneShare = oneRun(alone, video, net.get(), 0, -1).masterCpuShare;
    }
    std::vector<Skew> local, netns;
    int faults = 0;
    for (int r = 1; r <= o.runs; ++r) {
        const Steady s = oneRun(o, video, net.get(), r, aloneShare);
        local.insert(local.end(), s.local.begin(), s.local.end());
        netns.insert(netns.end(), s.netns.begin(), s.netns.end());
        faults += s.faults;
    }
    if (o.runs > 1)
        std::printf("follow scale: %d runs of %d followers, %d with something out of place\n", o.runs, followers, faults);
    if (o.runs > 0) {
    const QByteArray localWhat = QStringLiteral("%1 local, 480p:").arg(o.local).toUtf8();
    printSkew(localWhat.constData(), local, 0.1, 1.0);
    if (net) {
        const QByteArray what = QStringLiteral("%1 namespaced, 5+-2 ms:").arg(o.netns).toUtf8();
        printSkew(what.constData(), netns, 0.5, 2.0);
    }
    }
    if (o.cpuRounds > 0)
        cpuRounds(o, video, net.get(), followers);
    return 0;
}
