// Measures what the Running status view costs on the main thread per frame:
// a tick (elapsed, remaining, percentage) and a progress update (frame rate,
// speed, frame counter), each refreshed and painted, against a plain fill of
// a widget of the same size (the baseline, measured in the same run). Prints
// the best and median of several rounds in milliseconds per frame, as ratios
// to the fill, with the load average.
//
//     QT_QPA_PLATFORM=offscreen build/bin/status_view_bench

#include "Animations.h"
#include "AppState.h"
#include "ConsoleManager.h"
#include "DefaultsStore.h"
#include "DiscTitleInfo.h"
#include "InputFile.h"
#include "MainDispatcher.h"
#include "ProgressTracker.h"
#include "RunLog.h"
#include "RunningStatusView.h"
#include "SettingsManager.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace veltrine;

namespace {

class PlainFill : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(30, 60, 40));
    }
};

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

template <class F>
double msPerFrame(int frames, F&& frame)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < frames; ++i) {
        frame(i);
        QApplication::processEvents(); // layout and painting of what changed
    }
    return double(timer.nsecsElapsed()) / 1e6 / frames;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Animations::setEnabled(false);
    QTemporaryDir home;
    UserDefaults defaults(makeMemoryStore());
    SettingsManager settings(defaults);
    MainDispatcher dispatcher;
    ConsoleManager console(dispatcher);
    RunLog runLog(home.path() + QStringLiteral("/logs"));
    AppState::Services services;
    services.settings = &settings;
    services.console = &console;
    services.runLog = &runLog;
    AppState model(services);

    // A disc title needs no probe: Ready, then Running without a conversion.
    DiscTitleInfo disc;
    disc.title.name = QStringLiteral("the lord of the rings the fellowship of the ring");
    disc.source = MakeMKVSource::folder(home.path());
    model.setInputFiles({InputFile::fromDisc(disc, home.path(), settings)});
    model.setSelectedFile(0);
    AppState::RunHooks hooks;
    hooks.startRun = [] {};
    model.setRunHooks(hooks);
    model.start();
    if (model.currentStateName() != QLatin1String("Running")) {
        std::fprintf(stderr, "could not enter Running\n");
        return 1;
    }

    ProgressTracker& p = model.progress();
    p.setStepCount(5);
    p.setStep(2);
    p.setTotalFrames(200000);
    RunningStatusView view(model, p);
    view.resize(360, 437);
    view.show();
    PlainFill fill;
    fill.resize(360, 437);
    fill.show();
    QApplication::processEvents();

    const int frames = 400;
    const int rounds = 7;
    std::vector<double> ticks, updates, fills;
    for (int r = 0; r < rounds; ++r) {
        ticks.push_back(msPerFrame(frames, [&](int i) {
            p.setElapsedSeconds(1000 + r * frames + i);
            p.setSecondsRemaining(9000 - i);
            p.setPercentageCompleted((r * frames + i) / 40 % 100);
            view.refreshNow();
        }));
        updates.push_back(msPerFrame(frames, [&](int i) {
            p.setCurrentFps(40 + (i % 50) / 10.0);
            p.setCurrentSpeed(1.6 + (i % 7) / 100.0);
            p.setCurrentFrame(r * frames + i);
            view.refreshNow();
        }));
        fills.push_back(msPerFrame(frames, [&](int) { fill.update(); }));
    }
    auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("load average: %s\n", qPrintable(loadAverage()));
    std::printf("plain fill:      best %.3f ms/frame, median %.3f\n", best(fills), median(fills));
    std::printf("tick:            best %.3f ms/frame (%.1fx the fill), median %.3f (%.1fx)\n",
                best(ticks), best(ticks) / best(fills), median(ticks),
                median(ticks) / median(fills));
    std::printf("progress update: best %.3f ms/frame (%.1fx the fill), median %.3f (%.1fx)\n",
                best(updates), best(updates) / best(fills), median(updates),
                median(updates) / median(fills));
    std::printf("goal: under 2 ms per frame\n");
    return 0;
}
