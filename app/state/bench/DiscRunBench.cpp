// Whether a disc title's conversion overlaps its extraction: in one run, with
// the real conversion program, the stand-in MVC decoder and the stand-in for
// makemkvcon writing a 1080p movie at a set rate, each measured through the
// application model:
//   - extraction alone (the stand-in writing the title),
//   - conversion alone (the finished MKV as a file entry),
//   - the disc title (extraction and conversion together),
// once with the extraction slower than the conversion and once faster. The
// goal: the disc title ends within 1.1 x the slower of the two alone. Also
// the time from the MKV passing 64 MiB to the program's start (goal: within
// one growth poll, 0.5 s). Best and median of several rounds, with the load.
//
//   veltrine_disc_bench [--rounds N] [--frames N]   (defaults 3 and 240)
//
// Needs Ostrivane, ffprobe and makemkvcon-standin beside it (build/bin), and
// ffmpeg, mkvmerge and mkvpropedit on PATH. Writes only to a temporary folder.

#include "AppDialogs.h"
#include "AppPaths.h"
#include "AppState.h"
#include "BatchRunner.h"
#include "ChildProcess.h"
#include "ConsoleManager.h"
#include "ConversionJob.h"
#include "DiscTitleRun.h"
#include "InputFile.h"
#include "MainDispatcher.h"
#include "MakeMKVExtraction.h"
#include "MakeMKVTool.h"
#include "OutputNaming.h"
#include "RobotOutput.h"
#include "RunLog.h"
#include "SettingsManager.h"
#include "UserDefaults.h"
#include "VolumeEjector.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace veltrine;

namespace {

using Clock = std::chrono::steady_clock;

// Keeps a run from waiting for a user: an alert is answered with 0 at once, and both panels return
// an empty result.
class AlwaysGoOn final : public AppDialogs {
public:
    int runAlert(const AlertRequest&) override { return 0; }
    std::optional<QStringList> runOpenPanel(const OpenPanelRequest&) override
    {
        return std::nullopt;
    }
    FolderPanelResult runFolderPanel(const FolderPanelRequest&) override { return {}; }
};

// Touches no drive. The callback runs before eject returns, so the caller must be ready for an
// answer within its own call.
class NoEject final : public VolumeEjector {
public:
    void eject(const QString&, Done done) override
    {
        if (done)
            done({true, QString(), 0});
    }
};

// Takes the earlier moment first; swapped arguments give a negative result.
double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Runs one helper program to its end, for at most 600000 ms (ten minutes). A program that cannot
// be started, takes longer or exits with a code other than 0 gives false, with its error output
// printed.
bool run(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// A 1080p file that passes for one MakeMKV wrote (3D tag, muxer, frame count).
bool makeMovie(const QString& folder, int frames)
{
    // 240 frames give 240 x 1001 / 24000 = 10.010 s. The length is needed as well as the frame
    // count, because the count limits only the video and the generated tone has no end of its own.
    const QString length = QString::number(frames * 1001.0 / 24000.0, 'f', 3);
    QFile tags(folder + "/frames.xml");
    if (!tags.open(QIODevice::WriteOnly))
        return false;
    tags.write(
        QStringLiteral(
            "<?xml version=\"1.0\"?><Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue>"
            "</Targets><Simple><Name>NUMBER_OF_FRAMES</Name><String>%1</String><TagLanguage>eng"
            "</TagLanguage></Simple></Tag></Tags>")
            .arg(frames)
            .toUtf8());
    // Closing writes the buffered text to disk, which must happen before mkvpropedit, a separate
    // process, reads the file.
    tags.close();
    // Three steps, each working on the file of the one before: base.mkv is encoded, remuxed into
    // movie.mkv, and that is edited in place. The first failure skips the rest. mkvmerge's own
    // statistics tags are turned off, so the frame count comes from frames.xml.
    return run("ffmpeg",
               {"-nostdin",
                "-hide_banner",
                "-loglevel",
                "error",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=1920x1080:rate=24000/1001",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=440:sample_rate=48000",
                "-frames:v",
                QString::number(frames),
                "-t",
                length,
                "-c:v",
                "libx264",
                "-preset",
                "veryfast",
                "-crf",
                "18",
                "-pix_fmt",
                "yuv420p",
                "-c:a",
                "ac3",
                "-ac",
                "6",
                "-fflags",
                "+bitexact",
                "-map_metadata",
                "-1",
                "base.mkv"},
               folder)
           && run("mkvmerge",
                  {"-q", "--no-global-tags", "--disable-track-statistics-tags", "-o", "movie.mkv",
                   "--stereo-mode", "0:13", "--cluster-length", "24", "base.mkv"},
                  folder)
           && run("mkvpropedit",
                  {"-q", "movie.mkv", "--edit", "info", "--set",
                   "muxing-application=libmakemkv v1.17.7 (1.3.10/1.5.2) linux(x64-release)",
                   "--tags", "track:v1:frames.xml"},
                  folder);
}

// The defaults describe a run that never got going. The start time stays at -1 for a file entry,
// and for a disc title when either of its two moments was not seen.
struct Figures {
    double seconds = 0;
    double startAfterThreshold = -1; // disc title: from 64 MiB to the program's start
    bool ok = false;
};

// One run through the model: a file entry of `movie`, or a disc title the
// stand-in writes from it.
class Harness {
public:
    // The services are pointers to this object's members, so the model must not outlive them. The
    // ejector is replaced before the first run can ask for one.
    explicit Harness(const QString& scratch) : m_scratch(scratch)
    {
        AppState::Services services;
        services.settings = &m_settings;
        services.console = &m_console;
        services.runLog = &m_runLog;
        services.dialogs = std::make_shared<AlwaysGoOn>();
        m_model = std::make_unique<AppState>(services);
        m_runner = std::make_unique<BatchRunner>(*m_model);
        m_runner->discTitleRun().setEjector(std::make_shared<NoEject>());
    }

    // Takes one entry from the input list through a whole run and back to idle, so that the next
    // call finds the model as this one did. Only the span from start() to the end of the run is
    // timed; loading the entry and cleaning up are not.
    Figures convert(const InputFilePtr& entry, const QString& workFolderParent)
    {
        Figures figures;
        // The same format, container and quality for files and disc titles, so that their times
        // can be compared.
        entry->settings.selectedOutputFormat = VideoOutputSetting::halfSideBySide;
        entry->settings.selectedContainer = VideoContainerSetting::mp4;
        entry->settings.selectedQuality = VideoQualitySetting::low;
        entry->outputName = makeOutputName(entry->outputFolder, entry->fileName,
                                           VideoOutputSetting::halfSideBySide,
                                           VideoContainerSetting::mp4);
        m_model->setInputFiles({entry});
        if (!waitFor([this] { return m_model->isIn(StateId::ready); }, 30000))
            return figures;
        // The condition is never true, so this simply keeps the event loop going for 200 ms.
        waitFor([] { return false; }, 200); // the list's delayed reselection

        // The moment the MKV passes 64 MiB, seen from a thread of its own.
        std::atomic<bool> watching{true};
        // The clock's raw tick count, as an atomic can carry it from the watcher to this thread; 0
        // means the file was not seen.
        std::atomic<Clock::rep> passed{0};
        std::thread watcher;
        // Only a disc title has a growing file to watch. The work folders' names begin with a dot,
        // hence the Hidden filter. Looking every 2 ms from its own thread keeps the moment sharper
        // than the main thread's loop could, with its event handling and 5 ms sleeps.
        if (entry->disc) {
            watcher = std::thread([&] {
                while (watching) {
                    for (const QString& folder :
                         QDir(workFolderParent).entryList({".Veltrine-*"}, QDir::Dirs | QDir::Hidden))
                        if (MakeMKVTool::findGrowingMKV(workFolderParent + '/' + folder)) {
                            passed = Clock::now().time_since_epoch().count();
                            return;
                        }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        }
        // The clock's zero point stands for "not started".
        Clock::time_point programStart{};
        // Connected before start(), so that the first job cannot be missed. The job exists only
        // once the runner announces it, which is why its own signal is connected inside the slot.
        QObject::connect(m_runner.get(), &BatchRunner::jobStarted, m_model.get(),
                         [&](ConversionJob* job) {
                             QObject::connect(job, &ConversionJob::scriptStarting, m_model.get(),
                                              [&] { programStart = Clock::now(); });
                         });
        const auto start = Clock::now();
        m_model->start();
        // Waits up to 1800000 ms (30 minutes) for both the model and the runner, so work the
        // runner does after the model reports its end is part of the time.
        const bool ended = waitFor(
            [this] { return m_model->isConversionFinished() && !m_runner->isRunActive(); }, 1800000);
        const auto end = Clock::now();
        // The flag ends the watcher's loop even when no file was found. The join must follow
        // before this method returns: the thread uses local variables by reference, and destroying
        // a joinable std::thread ends the program.
        watching = false;
        if (watcher.joinable())
            watcher.join();
        // The slot refers to local variables of this call, and the runner lives on to the next
        // round; left connected, it would write to variables that no longer exist.
        QObject::disconnect(m_runner.get(), &BatchRunner::jobStarted, m_model.get(), nullptr);
        figures.seconds = seconds(start, end);
        // Success is read from the model's closing message: one that does not begin with "Total
        // time" counts as a failed run.
        figures.ok = ended && m_model->processExitMessage().startsWith("Total time");
        if (!figures.ok) {
            // Lets queued work finish before the console is read. Then the last 30 lines are
            // printed, or all of them when there are fewer.
            QCoreApplication::processEvents();
            const QStringList lines = m_model->console().lines();
            std::fprintf(
                stderr, "run failed: %s\n%s\n", qPrintable(m_model->processExitMessage()),
                qPrintable(lines.mid(std::max<qsizetype>(0, lines.size() - 30)).join(u'\n')));
        }
        // Both moments must be known. They come from the same steady clock, so the stored ticks
        // can be turned back into a time point and subtracted.
        if (passed && programStart != Clock::time_point{})
            figures.startAfterThreshold = seconds(Clock::time_point(Clock::duration(passed.load())),
                                                  programStart);
        // Brings the model back to idle for the next round; the entry is ejected only if finishing
        // the disc source has not led there already.
        m_model->setIsConversionFinished(false);
        m_model->finishDiscSource();
        if (!m_model->isIn(StateId::idle))
            m_model->eject();
        return figures;
    }

    SettingsManager& settings() { return m_settings; }

private:
    // Polls the condition while keeping the main thread's event loop alive, which the model's and
    // runner's queued work needs. The condition is tested before the time, so one that already
    // holds returns true at once. An end is noticed with a delay of some milliseconds, small
    // against runs of seconds.
    template <class F>
    static bool waitFor(F done, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }

    QString m_scratch;
    // The order of the members matters: the console needs the dispatcher, the settings need the
    // defaults, the model uses them all and the runner refers to the model. Destruction goes the
    // other way, runner first.
    MainDispatcher m_dispatcher;
    ConsoleManager m_console{m_dispatcher};
    RunLog m_runLog{QDir::tempPath() + "/veltrine-disc-bench-logs"};
    UserDefaults m_defaults{makeMemoryStore()};
    SettingsManager m_settings{m_defaults};
    std::unique_ptr<AppState> m_model;
    std::unique_ptr<BatchRunner> m_runner;
};

// The stand-in writing the title alone.
double extractAlone(const QString& folder)
{
    // Starts from an empty folder each time, so no file of an earlier round is in the way.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const auto options = MakeMKVTool::makeProcess(
        MakeMKVExtraction::arguments(MakeMKVSource::disc(0), 0, folder));
    if (!options)
        return -1;
    const auto start = Clock::now();
    const std::shared_ptr<ChildProcess> process = ChildProcess::launch(*options);
    if (!process)
        return -1;
    process->readUntilExit({});
    return seconds(start, Clock::now());
}

// The load average over the last minute, or -1 when the system gives none.
double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct Summary {
    double best = 0, median = 0;
};
// Sorts its own copy. The best is the smallest value, the median the element at size / 2: the
// middle one of three, the upper middle one of four. No values give zeros.
Summary summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    return {values.front(), values[values.size() / 2]};
}

} // namespace

// Measures the conversion alone first, since its median sets the extraction rates, then runs both
// rate settings. Exits with 0 when the goals are met, 2 when a setting misses one, and 1 as soon
// as the movie cannot be made or a run fails.
int main(int argc, char** argv)
{
    // Must be set before the QApplication is made, which picks its platform then; no display is
    // needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Line buffering shows each result as it is printed, even when the output goes to a pipe or a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int rounds = 3;
    int frames = 240;
    // Stops one short of the end because a flag needs a value after it; a flag in last place is
    // ignored. Text that is no number reads as 0 and is raised to the minimum, 1 round or 24
    // frames.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(24, std::atoi(argv[i + 1]));
    }
    // Declared before the application and the harness, so it is destroyed after them and its
    // folder is removed only when nothing uses it any more.
    QTemporaryDir scratch;
    // Settings, logs and MakeMKV's private home stay in the scratch folder.
    qputenv("HOME", QFile::encodeName(scratch.path() + "/home"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.path() + "/data"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch.path() + "/state"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path() + "/config"));
    QApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    AppPaths::setHelperFolder(bin);
    qputenv(MakeMKVTool::overrideVariable, QFile::encodeName(bin + "/makemkvcon-standin"));
    const QString decoder = QStringLiteral(VELTRINE_MVC_DECODER_STANDIN);
    qputenv("VELTRINE_MVC_DECODER", QFile::encodeName(decoder));

    const QString root = scratch.path();
    if (!makeMovie(root, frames))
        return 1;
    const QString movie = root + "/movie.mkv";
    // Taken after the last edit of the movie, as both the listing and the write rate are worked
    // out from it.
    const qint64 size = QFileInfo(movie).size();
    qputenv("FAKE_MAKEMKVCON_MOVIE", QFile::encodeName(movie));
    std::printf("Disc title: %d frames of 1080p, %.1f MB, %d rounds, load %.1f\n", frames,
                size / 1e6, rounds, loadAverage());

    Harness harness(root);
    // The title as MakeMKV would list it: the movie's video, its MVC view and its audio.
    const QString listing
        = QStringLiteral(
              "TCOUNT:1\n"
              "TINFO:0,2,0,\"Bench\"\nTINFO:0,9,0,\"%1\"\nTINFO:0,11,0,\"%2\"\n"
              "TINFO:0,27,0,\"bench_t00.mkv\"\n"
              "SINFO:0,0,1,6201,\"Video\"\nSINFO:0,0,6,0,\"Mpeg4\"\nSINFO:0,0,19,0,\"1920x1080\"\n"
              "SINFO:0,0,21,0,\"23.976 (24000/1001)\"\n"
              "SINFO:0,1,1,6201,\"Video\"\nSINFO:0,1,6,0,\"Mpeg4-MVC-3D\"\n"
              "SINFO:0,2,1,6202,\"Audio\"\nSINFO:0,2,3,0,\"eng\"\nSINFO:0,2,6,0,\"DD\"\nSINFO:0,2,"
              "14,0,\"6\"\n")
              .arg(QString::asprintf("%d:%02d:%02d", (frames * 1001 / 24000 + 1) / 3600,
                                     (frames * 1001 / 24000 + 1) / 60 % 60,
                                     (frames * 1001 / 24000 + 1) % 60))
              .arg(size);
    DiscTitleInfo disc;
    // The length in the listing is rounded up: for 240 frames, 240 x 1001 / 24000 is 10 in whole
    // numbers, plus 1 gives 0:00:11.
    disc.title = MakeMKVTool::parseInfo(listing).titles.value(0);
    disc.source = MakeMKVSource::disc(0);
    disc.discName = QStringLiteral("BENCH");

    // The conversion alone sets the two extraction rates.
    std::vector<double> alone;
    // Each round writes to a folder of its own, so no output meets that of an earlier round. The
    // times are kept in round order, because the disc rounds look them up by number.
    for (int round = 0; round < rounds; ++round) {
        const QString out = root + QStringLiteral("/alone%1").arg(round);
        QDir().mkpath(out);
        const InputFilePtr file = InputFile::fromFileURL(QUrl::fromLocalFile(movie),
                                                         harness.settings());
        file->outputFolder = out;
        const Figures figures = harness.convert(file, out);
        if (!figures.ok)
            return 1;
        alone.push_back(figures.seconds);
    }
    const Summary conversion = summarise(alone);
    std::printf("  conversion alone   best %6.2f s  median %6.2f s\n", conversion.best,
                conversion.median);

    int failures = 0;
    for (const auto& [label, factor] :
         {std::pair{"extraction slower", 1.5}, std::pair{"extraction faster", 0.5}}) {
        // The first third is written at once; the rest at the rate.
        const double extractSeconds = conversion.median * factor;
        // With a 30 MB movie and a median of 10 s, factor 1.5 asks for 15 s: the remaining 20 MB
        // go out at about 1.33 MB/s. Factor 0.5 asks for 5 s and gives 4 MB/s. The lower bound
        // keeps the rate from becoming 0.
        const qint64 rate = std::max<qint64>(
            1, static_cast<qint64>(size * 2.0 / 3.0 / extractSeconds));
        qputenv("FAKE_MAKEMKVCON_BYTES_PER_SECOND", QByteArray::number(rate));
        std::vector<double> extraction, together, ratios, starts;
        for (int round = 0; round < rounds; ++round) {
            extraction.push_back(extractAlone(root + "/extract"));
            // A fresh folder for each factor and round also keeps the watcher from finding work
            // folders of an earlier run.
            const QString out = root + QStringLiteral("/disc-%1-%2").arg(factor).arg(round);
            QDir().mkpath(out);
            const Figures figures = harness.convert(
                InputFile::fromDisc(disc, out, harness.settings()), out);
            if (!figures.ok)
                return 1;
            together.push_back(figures.seconds);
            // Compared within the round: with 15 s of extraction, 10 s of conversion and 15.9 s
            // together, the ratio is 15.9 / 15 = 1.06. A ratio near 1 means that the two overlap
            // almost fully; one after the other would give 25 / 15 = 1.67.
            const double slower = std::max(extraction.back(),
                                           alone[static_cast<std::size_t>(round)]);
            ratios.push_back(figures.seconds / slower);
            starts.push_back(figures.startAfterThreshold);
        }
        const Summary e = summarise(extraction), t = summarise(together), r = summarise(ratios),
                      s = summarise(starts);
        std::printf("%s (%.1f MB/s), load %.1f\n", label, rate / 1e6, loadAverage());
        std::printf("  extraction alone   best %6.2f s  median %6.2f s\n", e.best, e.median);
        std::printf("  disc title         best %6.2f s  median %6.2f s\n", t.best, t.median);
        std::printf("  ratio to the slower alone  best %.2f  median %.2f  (goal <= 1.10)\n", r.best,
                    r.median);
        std::printf("  start after 64 MiB best %.3f s  median %.3f s  (goal <= 0.5)\n", s.best,
                    s.median);
        // Judged by the medians, so a single slow round out of three does not fail the goal. A
        // setting that misses both goals still counts once.
        if (r.median > 1.10 || s.median > 0.5)
            ++failures;
    }
    return failures ? 2 : 0;
}
