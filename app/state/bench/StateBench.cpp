// Figures for the run's hot paths: the output parser, the console, the log
// fan-out under load and the run log.
//
//   veltrine_state_bench [--seconds N]   (fan-out duration per rate, default 10)
//
// Writes only to a temporary folder.

#include "ConsoleManager.h"
#include "ConsoleMirror.h"
#include "LogFanOut.h"
#include "MainDispatcher.h"
#include "OutputParser.h"
#include "ProgressTracker.h"
#include "RunLog.h"
#include "ScriptProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace veltrine;

namespace {

using Clock = std::chrono::steady_clock;

// Mean time per operation over the whole span; count must not be zero.
double nsSince(Clock::time_point start, long long count)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count()
           / static_cast<double>(count);
}

// No event loop runs in the parser, console and run log benchmarks, so queued console appends are
// delivered only here. processEvents also fires timers that are due, which is how the console's
// delayed refresh gets to run.
void drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Builds one chunk as a line feed and three updates that each end in a carriage return, for the
// frames frame to frame + 2. Numbers are padded to five places, so 7 becomes "frame=    7".
QString ffmpegStatsChunk(int frame)
{
    QString chunk = QStringLiteral("\n");
    for (int i = 0; i < 3; ++i) {
        chunk
            += QStringLiteral(
                   "frame=%1 fps= 48 q=28.0 size=   10240kB time=00:01:23.45 bitrate=1005.1kbits/s "
                   "speed=2.01x    \r")
                   .arg(frame + i, 5);
    }
    return chunk;
}

QString keywordFreeChunk(qsizetype size)
{
    // Words and line breaks, none of the parser's keywords.
    static const char* words[] = {"muxing", "overhead:", "unknown", "track",
                                  "video:", "audio:",    "0.42%",   "kB"};
    QString text;
    // The fixed seed gives the same text on every call, so the parser figure and the line
    // splitting figure refer to identical input.
    QRandomGenerator rng(42);
    while (text.size() < size) {
        text += QLatin1String(words[rng.bounded(8)]);
        text += rng.bounded(10) == 0 ? u'\n' : u' ';
    }
    // The last word usually runs past the requested size, so the text is cut to exactly that
    // length.
    text.truncate(size);
    return text;
}

// Passes the index to f so that callers can cycle through prepared inputs. The loop and call
// overhead is part of the result, for measured code and baseline alike.
template <class F>
double perCall(long long count, F&& f)
{
    const auto start = Clock::now();
    for (long long i = 0; i < count; ++i)
        f(i);
    return nsSince(start, count);
}

void benchParser()
{
    std::printf(
        "== Output parser (ns per chunk; baseline: one substring search over the same chunk)\n");
    ProgressTracker progress;
    std::atomic<bool> ranOut{false};
    // Each reading of the clock moves time on by 0.02 s, so the tracker sees a steady pace however
    // fast the loop runs. The lambda holds this variable by reference, and it is not reset between
    // kinds, so time never runs backwards.
    double fakeNow = 0;
    // The qualified name is needed because plain Clock means the steady_clock alias here.
    const veltrine::Clock clock = [&fakeNow] {
        return Date::fromSecondsSinceEpoch(1.7e9 + (fakeNow += 0.02));
    };

    struct Kind {
        const char* name;
        std::vector<QString> chunks;
        long long count;
    };
    std::vector<QString> stats, frames, protocolLines;
    // Stats chunks start at frames 1, 4, 7 and so on, three apart, so their updates join up
    // without gaps or repeats. The finish values reach 4,096,000,000, which is why the product is
    // computed as long long.
    for (int i = 0; i < 4096; ++i) {
        stats.push_back(ffmpegStatsChunk(i * 3 + 1));
        frames.push_back(QStringLiteral("\nframe=%1\n").arg(i + 1));
        protocolLines.push_back(QStringLiteral("\nFINISH_PROGRESS %1\n").arg(1000000LL * (i + 1)));
    }
    Kind kinds[] = {
        {"ffmpeg stats chunk (3 CR-separated updates)", stats, 400000},
        {"frame=N line", frames, 400000},
        {"FINISH_PROGRESS line", protocolLines, 400000},
        {"64 KiB chunk without keywords", {keywordFreeChunk(64 * 1024)}, 4000},
    };
    // No chunk contains this text, so the baseline search has to scan each one to its end.
    const QLatin1StringView needle("No space left on device");
    for (Kind& k : kinds) {
        progress.reset();
        // Finish progress is preceded by its announcing line, stamped with the same second from
        // which the fake clock starts counting.
        if (std::string_view(k.name).starts_with("FINISH"))
            progress.handleFinishLine(u"FINISHING 3 7200", Date::fromSecondsSinceEpoch(1.7e9));
        const size_t n = k.chunks.size();
        // Frame counts must keep advancing: restart the tracker per lap.
        const double parse = perCall(k.count, [&](long long i) {
            // With 4096 chunks this happens at calls 0, 4096, 8192 and so on. The keyword-free
            // kind has a single chunk, so there it happens on every call.
            if (i % static_cast<long long>(n) == 0)
                progress.setCurrentFrame(0);
            parseOutputLine(k.chunks[static_cast<size_t>(i) % n], progress, ranOut, clock);
        });
        // Being volatile, the sink keeps the compiler from dropping searches whose result nobody
        // uses.
        volatile bool sink = false;
        const double base = perCall(k.count, [&](long long i) {
            sink = sink ^ k.chunks[static_cast<size_t>(i) % n].contains(needle);
        });
        std::printf("  %-46s %10.0f ns  (x%.1f of baseline %.0f ns)\n", k.name, parse, parse / base,
                    base);
    }
    // What splitting the big chunk into lines would cost, for comparison.
    const QString big = keywordFreeChunk(64 * 1024);
    volatile qsizetype lineSink = 0;
    const double split = perCall(
        2000, [&](long long) { lineSink = lineSink + protocol::lines(big).size(); });
    std::printf("  (splitting that 64 KiB chunk into lines alone: %.0f ns)\n", split);
}

void benchConsole()
{
    std::printf("== Console\n");
    const QString line = QString(119, u'x') + u'\n';
    for (bool open : {false, true}) {
        MainDispatcher dispatcher;
        ConsoleManager console(dispatcher);
        if (open) {
            // Opening the window queues a refresh. Draining here keeps that one out of the timed
            // span.
            console.setIsConsoleWindowOpen(true);
            drain();
        }
        const long long n = 200000;
        const auto start = Clock::now();
        for (long long i = 0; i < n; ++i) {
            console.append(line);
            // Delivers after every 64 appends, so the queue stays short and the figure includes
            // delivery as well as posting.
            if (i % 64 == 63)
                drain();
        }
        drain();
        const double ns = nsSince(start, n);
        std::printf("  appends, window %-6s  %10.0f /s (%.0f ns each, queue hop included)\n",
                    open ? "open" : "closed", 1e9 / ns, ns);
    }

    {
        MainDispatcher dispatcher;
        ConsoleManager console(dispatcher);
        for (int i = 0; i < 1000; ++i)
            console.append(line);
        drain();
        // Only the first call can store a new text. The others build the joined text, find it
        // equal and return without a signal. The window is closed, so no timer refresh interferes.
        const double unchanged = perCall(2000, [&](long long) { console.refresh(); });
        // The "y" has no line feed, so it only lengthens the unfinished last line: the text
        // differs each time while the number of lines stays the same. The append and its queue hop
        // are included in this figure.
        const double changed = perCall(2000, [&](long long) {
            console.append(QStringLiteral("y"));
            drain();
            console.refresh();
        });
        std::printf("  refresh at 1000 lines x 120 chars: %.0f us unchanged (join + compare), %.0f "
                    "us changed\n",
                    unchanged / 1000, changed / 1000);
    }

    {
        MainDispatcher dispatcher;
        ConsoleManager console(dispatcher);
        console.setIsConsoleWindowOpen(true);
        int publishes = 0;
        QObject::connect(&console, &ConsoleManager::consoleOutputChanged,
                         [&publishes] { ++publishes; });
        drain();
        // The refresh queued by opening the window may already have published, so counting starts
        // again from zero.
        publishes = 0;
        QElapsedTimer timer;
        timer.start();
        long long appended = 0;
        // Distinct lines, so every refresh finds a changed text.
        std::vector<QString> numbered;
        // Six digits, a space and the last 113 characters of the template make 120 characters,
        // line feed included, the same length as in the other measurements.
        for (int i = 0; i < 4096; ++i)
            numbered.push_back(QStringLiteral("%1 ").arg(i, 6) + line.right(113));
        while (timer.elapsed() < 2000) {
            for (int i = 0; i < 100; ++i, ++appended)
                console.append(numbered[static_cast<size_t>(appended) % numbered.size()]);
            // Draining inside the timed loop lets the refresh timer fire between batches of 100
            // appends; otherwise nothing would be published.
            drain();
        }
        const double seconds = static_cast<double>(timer.elapsed()) / 1000;
        // Counts the unfinished last line and all kept lines, without the line feeds that were
        // removed when splitting.
        qsizetype chars = console.tail().size();
        for (const QString& l : console.lines())
            chars += l.size();
        std::printf("  flood: %.0f appends/s, %.1f publishes/s (goal: at most 4), %lld lines kept, "
                    "%lld chars held\n",
                    static_cast<double>(appended) / seconds, publishes / seconds,
                    static_cast<long long>(console.lineCount()), static_cast<long long>(chars));
    }
}

// A worker thread logs at a fixed rate while this thread runs a real event loop. How late a 16 ms
// timer fires shows how long the log traffic holds up the main thread.
void benchFanOut(const QString& folder, int seconds)
{
    std::printf("== Log fan-out from a worker (console open, run log open, parse), %d s per rate\n",
                seconds);
    for (int rate : {1000, 10000}) {
        MainDispatcher dispatcher;
        ConsoleManager console(dispatcher);
        console.setIsConsoleWindowOpen(true);
        RunLog runLog(folder + QStringLiteral("/fanout-%1").arg(rate));
        runLog.begin(QStringLiteral("Fan-out"), Date::now());
        // Supplies no target, so mirroring adds no output of its own to the measurement.
        ConsoleMirror noMirror([] { return std::optional<QString>(); });
        ProgressTracker progress;
        std::atomic<bool> ranOut{false};
        std::atomic<long long> posted{0}, parsed{0};
        QObject parseContext;
        LogFanOut fanOut(
            console, runLog, noMirror, dispatcher,
            [&](const QString& text) {
                parseOutputLine(text, progress, ranOut);
                parsed.fetch_add(1, std::memory_order_relaxed);
            },
            &parseContext);

        std::vector<QString> chunks;
        for (int i = 0; i < 1000; ++i)
            chunks.push_back(i % 2 ? QStringLiteral("\nframe=%1\n").arg(i) : ffmpegStatsChunk(i));

        std::atomic<bool> stop{false};
        std::thread worker([&] {
            const auto period = std::chrono::nanoseconds(1'000'000'000LL / rate);
            auto next = Clock::now();
            for (long long i = 0; !stop.load(); ++i) {
                // Counted before the call, so the backlog includes a chunk that is still being
                // handed over.
                posted.fetch_add(1, std::memory_order_relaxed);
                fanOut.log(chunks[static_cast<size_t>(i) % chunks.size()]);
                // The next time is derived from the planned one, not from now. After a late
                // wake-up the following sleeps get shorter, and the average rate holds. The period
                // is 1 ms at 1000/s and 0.1 ms at 10000/s.
                next += period;
                std::this_thread::sleep_until(next);
            }
        });

        std::vector<double> lateness;
        long long maxBacklog = 0;
        QEventLoop loop;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(16);
        auto last = Clock::now();
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            // Measures the gap since the previous tick: 21 ms gives 5 ms late. A tick that comes
            // soon after a late one can give a negative value.
            lateness.push_back(std::chrono::duration<double, std::milli>(now - last).count() - 16);
            last = now;
            maxBacklog = std::max(maxBacklog, posted.load() - parsed.load());
        });
        probe.start();
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        probe.stop();
        // The worker must be joined before the drain, so that nothing new is queued behind it, and
        // before the loop body ends, because it uses these locals by reference.
        stop = true;
        worker.join();
        drain();
        runLog.waitForIdle(60000);

        std::sort(lateness.begin(), lateness.end());
        // Takes the sample at the rounded-down position of the sorted list. With 625 samples, p99
        // is index 617, from 0.99 * 624 = 617.76.
        auto pct = [&](double p) {
            return lateness.empty()
                       ? 0.0
                       : lateness[static_cast<size_t>(p * static_cast<double>(lateness.size() - 1))];
        };
        std::printf(
            "  %5d chunks/s: %lld logged, probe late p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
            "max backlog %lld chunks (goal: never late by more than 16 ms at 1000/s)\n",
            rate, posted.load(), pct(0.5), pct(0.99), lateness.empty() ? 0.0 : lateness.back(),
            maxBacklog);
    }
}

void benchRunLog(const QString& folder)
{
    std::printf("== Run log (ns per append including the log thread's work)\n");
    const QString text = QString(99, u'r') + u'\n';
    const QByteArray bytes = text.toUtf8();
    const long long n = 200000;

    double baseline = 0;
    {
        const QByteArray path = (folder + QStringLiteral("/baseline.txt")).toLocal8Bit();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // One plain write() per text, with the same 100 bytes that the log receives. A failed
        // write aborts, since it would otherwise pass as a very fast one.
        baseline = perCall(n, [&](long long) {
            if (::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) < 0)
                std::abort();
        });
        ::close(fd);
    }
    {
        RunLog log(folder + QStringLiteral("/open"));
        log.begin(QStringLiteral("Open"), Date::now());
        // Finishes the work of begin before the clock starts.
        log.waitForIdle();
        const auto start = Clock::now();
        for (long long i = 0; i < n; ++i)
            log.append(text);
        // Waiting inside the timed span charges the log thread's work to the appends; without it
        // only the hand-over would be measured.
        log.waitForIdle(60000);
        const double ns = nsSince(start, n);
        std::printf(
            "  append with a log open:        %8.0f ns  (x%.1f of a plain write() of %.0f ns)\n",
            ns, ns / baseline, baseline);
    }
    {
        RunLog log(folder + QStringLiteral("/pending"));
        // Past the cap first, so every further append lands in the trimmed regime.
        for (int i = 0; i < 3000; ++i)
            log.append(text);
        // The 3000 texts, 300,000 characters in total, are dealt with before timing starts.
        log.waitForIdle();
        const auto start = Clock::now();
        for (long long i = 0; i < n; ++i)
            log.append(text);
        log.waitForIdle(60000);
        const double ns = nsSince(start, n);
        std::printf("  append at the cap, no log open: %8.0f ns  (x%.1f of a plain write(); "
                    "grapheme trim amortised)\n",
                    ns, ns / baseline);

        // The appends above have left the pending text full, so this times opening a log that must
        // take it over, up to the moment the log thread is idle.
        const auto beginStart = Clock::now();
        log.begin(QStringLiteral("Full pending"), Date::now());
        log.waitForIdle(60000);
        std::printf("  begin with a full pending:     %8.2f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - beginStart).count());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    const QStringList args = app.arguments();
    // A missing option gives -1, and an option without a value is ignored; both leave 10 s. Text
    // that is not a number converts to 0 and is raised to 1.
    const qsizetype at = args.indexOf(QStringLiteral("--seconds"));
    if (at >= 0 && at + 1 < args.size())
        seconds = std::max(1, args[at + 1].toInt());

    QTemporaryDir temp;
    // The run log and fan-out benchmarks write below this folder, so nothing is measured if it
    // could not be created.
    if (!temp.isValid())
        return 1;
    benchParser();
    benchConsole();
    benchRunLog(temp.path());
    benchFanOut(temp.path(), seconds);
    return 0;
}
