// Measures what the main window's panels cost on the main thread with 100
// entries in the list: a keystroke in the Name field (the model stores the
// name and announces it; neither the Sources rows nor the track lists are
// rebuilt) and a status-bar update (the tracker's figures changed, as ten
// times a second during a run). Each is printed beside a plain repaint of
// the same window measured in the same run: best and median of 5 rounds.
//
//     QT_QPA_PLATFORM=offscreen build/bin/bottom_panel_bench

#include "Animations.h"
#include "AppDialogs.h"
#include "AppState.h"
#include "ColorScheme.h"
#include "ConsoleManager.h"
#include "ContentView.h"
#include "DefaultsStore.h"
#include "DiscTitleInfo.h"
#include "InputFile.h"
#include "MainDispatcher.h"
#include "ProgressTracker.h"
#include "RightPanelView.h"
#include "RunLog.h"
#include "SettingsManager.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace veltrine;

namespace {

constexpr int rounds = 5;
constexpr int perRound = 40;

struct Figures {
    double best;
    double median;
};

// Milliseconds per call of `step` (each followed by the event loop drawing it).
Figures measure(const std::function<void(int)>& step)
{
    std::vector<double> perCall;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < perRound; ++i) {
            step(r * perRound + i);
            QApplication::processEvents();
        }
        perCall.push_back(double(timer.nsecsElapsed()) / 1e6 / perRound);
    }
    std::sort(perCall.begin(), perCall.end());
    return {perCall.front(), perCall[perCall.size() / 2]};
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

void print(const char* what, const Figures& figures, const Figures& baseline)
{
    std::printf("%-28s best %.3f ms, median %.3f ms (%.2fx / %.2fx a plain repaint)\n", what,
                figures.best, figures.median, figures.best / baseline.best,
                figures.median / baseline.median);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Animations::setEnabled(false);
    QTemporaryDir home;
    // A store of its own: the bench reads and writes no real settings.
    UserDefaults defaults(makeMemoryStore());
    SettingsManager settings(defaults);
    MainDispatcher dispatcher;
    ConsoleManager console(dispatcher);
    RunLog runLog(home.path());
    AppState::Services services;
    services.settings = &settings;
    services.console = &console;
    services.runLog = &runLog;
    AppState model(services);

    // 100 disc titles: accepted entries that need no probe.
    QList<InputFilePtr> entries;
    for (int i = 0; i < 100; ++i) {
        DiscTitleInfo title;
        title.discName = QStringLiteral("Disc %1").arg(i);
        entries << InputFile::fromDisc(title, home.path(), settings);
    }
    model.setInputFiles(entries);

    QWidget window;
    applyColorScheme(&window, ColorScheme::dark);
    auto* content = new ContentView(model, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window.resize(1100, 800);
    window.show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();

    QLineEdit* name = content->findChild<RightPanelView*>()->nameField();
    name->setFocus();
    ProgressTracker& progress = model.progress();
    progress.setTotalFrames(100000);

    const Figures repaint = measure([&](int) { window.update(); });
    const Figures keystroke = measure([&](int i) {
        const QString text = QString(QChar(u'a' + i % 26));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, text);
        QApplication::sendEvent(name, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, text);
        QApplication::sendEvent(name, &release);
    });
    const Figures status = measure([&](int i) {
        progress.setCurrentFrame(i * 10);
        progress.setCurrentFps(24 + i % 7);
        progress.setCurrentSpeed(1.0 + (i % 13) / 100.0);
        progress.setElapsedSeconds(i);
        progress.setSecondsRemaining(1000 - i);
    });

    std::printf("bottom_panel_bench: 100 entries, %d rounds of %d, load average %s\n", rounds,
                perRound, qPrintable(loadAverage()));
    print("plain repaint:", repaint, repaint);
    print("keystroke in the Name field:", keystroke, repaint);
    print("status-bar update:", status, repaint);
    return 0;
}
