// How soon the disc monitor sees a disc mounted, and how often it wakes with
// nothing mounted by it. Root only (it bind-mounts a folder in a fresh folder
// beside the program); prints "skipped" otherwise.
//
//   veltrine_disc_monitor_bench [--rounds N] [--idle-seconds S]

#include "DiscMonitor.h"
#include "SettingsManager.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

using namespace veltrine;

namespace {

double loadAverage()
{
    // -1 marks a system that gives no sample; it is printed as it is.
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Milliseconds until the monitor's list holds (or lost) `path`; -1 after 5 s.
double waitFor(DiscMonitor& monitor, const QString& path, bool present, const QElapsedTimer& since)
{
    QEventLoop loop;
    // The loop is the receiver of both connections, so they end with it and a late timer cannot
    // reach a finished wait.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    QObject::connect(&monitor, &DiscMonitor::discsChanged, &loop, [&] {
        if (monitor.discs().contains(path) == present)
            loop.quit();
    });
    // The list may already be in the wanted state; waiting then would depend on a signal that need
    // not come and could last the full 5 s.
    if (monitor.discs().contains(path) != present)
        loop.exec();
    // Both the timer and the signal end the loop, so the list decides which it was.
    return monitor.discs().contains(path) == present ? since.nsecsElapsed() / 1e6 : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 20;
    int idleSeconds = 10;
    const QStringList args = app.arguments();
    // The bound leaves a last option without a value ignored. toInt gives 0 for text that is no
    // number, which max raises to 1; report needs at least one round for its median and last
    // element.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--idle-seconds"))
            idleSeconds = std::max(1, args[i + 1].toInt());
    }
    if (::geteuid() != 0) {
        std::printf("disc monitor: skipped (mounting needs root)\n");
        return 0;
    }

    const QString base = QCoreApplication::applicationDirPath()
                         + QStringLiteral("/disc-monitor-bench-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString source = base + QStringLiteral("/source");
    const QString target = base + QStringLiteral("/BENCH DISC");
    // The bind mount makes the BDMV folder appear below the target, which is empty while nothing
    // is mounted on it.
    QDir().mkpath(source + QStringLiteral("/BDMV"));
    QDir().mkpath(target);
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray targetPath = QFile::encodeName(target);

    UserDefaults defaults(makeMemoryStore());
    SettingsManager settings(defaults);
    DiscMonitor monitor(settings);

    std::printf("load average before: %.2f\n", loadAverage());
    std::vector<double> appear;
    std::vector<double> vanish;
    for (int round = 0; round < rounds; ++round) {
        if (::mount(sourcePath.constData(), targetPath.constData(), nullptr, MS_BIND, nullptr)
            != 0) {
            // Root may still lack the right to mount, as in a container; that counts as skipped,
            // not failed.
            std::printf("disc monitor: skipped (mounting refused: %s)\n", std::strerror(errno));
            QDir(base).removeRecursively();
            return 0;
        }
        // Started after mount returns, so the time of the call itself is not in the delay.
        QElapsedTimer mounted;
        mounted.start();
        appear.push_back(waitFor(monitor, target, true, mounted));
        ::umount2(targetPath.constData(), 0);
        QElapsedTimer unmounted;
        unmounted.start();
        vanish.push_back(waitFor(monitor, target, false, unmounted));
    }

    // Takes a copy because it sorts. With 20 rounds the median is element 10, the upper of the two
    // middle ones. Missed rounds are -1 and sort to the front, so the suffix tells the reader that
    // the figures include them.
    const auto report = [](const char* what, std::vector<double> delays) {
        const bool missed = std::any_of(delays.begin(), delays.end(),
                                        [](double d) { return d < 0; });
        std::sort(delays.begin(), delays.end());
        std::printf("%s: median %.1f ms, largest %.1f ms over %zu rounds%s\n", what,
                    delays[delays.size() / 2], delays.back(), delays.size(),
                    missed ? " (some never seen within 5 s)" : "");
    };
    report("mount to discsChanged", appear);
    report("unmount to discsChanged", vanish);
    // A mount and an unmount per round: 40 with the default 20 rounds.
    std::printf("wake-ups during the rounds: %d (two per round expected)\n", monitor.wakeCount());

    const int before = monitor.wakeCount();
    // The idle time is spent in an event loop so that this thread's events are still handled; a
    // sleep would hold them back.
    QEventLoop idle;
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    std::printf("wake-ups in %d s with nothing mounted by the benchmark: %d (other mounts of the "
                "machine count)\n",
                idleSeconds, monitor.wakeCount() - before);
    std::printf("load average after: %.2f\n", loadAverage());
    QDir(base).removeRecursively();
    return 0;
}
