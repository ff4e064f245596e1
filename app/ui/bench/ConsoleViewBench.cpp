// Measures what the console window costs per published text: replacing 1000
// lines of script output, against appending the new end of the text (the
// baseline, measured in the same run). Prints milliseconds per update.
//
//     QT_QPA_PLATFORM=offscreen build/bin/console_view_bench

#include "Animations.h"
#include "ConsoleManager.h"
#include "ConsoleView.h"
#include "MainDispatcher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <cstdio>

using namespace veltrine;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Animations::setEnabled(false);
    MainDispatcher dispatcher;
    ConsoleManager console(dispatcher);
    console.setIsConsoleWindowOpen(true);
    ConsoleView view(console);
    view.resize(800, 600);
    view.show();

    const QString line = QStringLiteral("frame= 1234 fps= 48 q=28.0 size=   10240kB "
                                        "time=00:00:51.42 bitrate=1631.2kbits/s speed=2.01x\n");
    const int updates = 40;

    auto run = [&](bool scrollOut) {
        // Fill to the 1000-line cap, then time updates of 10 new lines each.
        for (int i = 0; i < (scrollOut ? 1000 : 100); ++i)
            console.append(line);
        QApplication::processEvents();
        console.refresh();
        QElapsedTimer timer;
        timer.start();
        for (int u = 0; u < updates; ++u) {
            for (int i = 0; i < 10; ++i)
                console.append(QString::number(u) + line);
            QApplication::processEvents(); // the appends
            console.refresh();             // one publication
            QApplication::processEvents(); // layout and painting
        }
        return double(timer.nsecsElapsed()) / 1e6 / updates;
    };
    const double appendMs = run(false); // the text only grows: the end is appended
    const double replaceMs = run(true); // old lines fall out: the text is replaced
    std::printf("append new end: %.2f ms/update\n", appendMs);
    std::printf("replace 1000 lines: %.2f ms/update (%.1fx the append)\n", replaceMs,
                replaceMs / appendMs);
    std::printf("share of the 250 ms refresh interval: %.1f %%\n", replaceMs / 250.0 * 100.0);
    return 0;
}
