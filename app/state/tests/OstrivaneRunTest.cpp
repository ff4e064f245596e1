// A whole conversion through the application model and the real conversion
// program (build/bin/Ostrivane), with the stand-in MVC decoder, on a small
// MakeMKV-like file: what the user sees and what is left on disk.

#include "ModelTestSupport.h"

#include "BatchRunner.h"
#include "ConversionScript.h"
#include "DiscTitleRun.h"
#include "FakeVolumeEjector.h"
#include "MakeMKVTool.h"
#include "OutputNaming.h"
#include "RobotOutput.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <set>

namespace veltrine {
namespace {

using test::AppModel;

// What ffprobe reports of the first video stream, frames counted by decoding.
QString probeVideo(const QString& path)
{
    // Gives codec, width, height and frame count as one comma-separated line. On failure it
    // returns the error text instead, which then shows up in the failed comparison.
    QProcess ffprobe;
    ffprobe.start(test::binaryDir() + QStringLiteral("/ffprobe"),
                  {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0",
                   "file:" + path});
    if (!ffprobe.waitForFinished(test::patienceMs) || ffprobe.exitCode() != 0)
        return QStringLiteral("ffprobe failed: ")
               + QString::fromUtf8(ffprobe.readAllStandardError());
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

int audioStreams(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(test::binaryDir() + QStringLiteral("/ffprobe"),
                  {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of",
                   "csv=p=0", "file:" + path});
    // -1 cannot be mistaken for a file without audio, which gives 0.
    if (!ffprobe.waitForFinished(test::patienceMs) || ffprobe.exitCode() != 0)
        return -1;
    const QString lines = QString::fromUtf8(ffprobe.readAllStandardOutput());
    // ffprobe prints one index per line, so the non-empty lines are the streams.
    return static_cast<int>(lines.split(u'\n', Qt::SkipEmptyParts).size());
}

QStringList workFolders(const QString& temp)
{
    return QDir(temp).entryList({QStringLiteral("Veltrine-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Runs each conversion with its own TMPDIR, so the working folders found there belong to this test
// alone. The variables are set before the model and the runner are made. The runner refers to the
// model and therefore goes first in TearDown.
class OstrivaneRun : public AppModel {
protected:
    void SetUp() override
    {
        // The build's own folder: Ostrivane, the tools and the ffprobe link.
        AppPaths::setHelperFolder(test::binaryDir());
        ASSERT_FALSE(ConversionScript::path().isEmpty()) << "Ostrivane is not built";
        savedTemp = qgetenv("TMPDIR");
        temp = test::makeTempDir(QStringLiteral("tmp"));
        qputenv("TMPDIR", QFile::encodeName(temp));
        qputenv("VELTRINE_MVC_DECODER", VELTRINE_MVC_DECODER_STANDIN);
        AppModel::SetUp();
        runner = std::make_unique<BatchRunner>(*model);
    }

    void TearDown() override
    {
        // No runner exists if SetUp failed early, but TearDown is still called. Otherwise a run
        // left over from a failed test must end before the model is deleted.
        if (runner) {
            model->stopByUser();
            test::waitUntil([this] { return !runner->isRunActive(); });
        }
        runner.reset();
        AppModel::TearDown();
        qunsetenv("VELTRINE_MVC_DECODER");
        if (savedTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemp);
    }

    QString consoleText()
    {
        // Lets queued console output arrive before the text is read.
        QCoreApplication::processEvents();
        return model->console().lines().join(u'\n') + u'\n' + model->console().tail();
    }

    QByteArray savedTemp;
    QString temp;
    std::unique_ptr<BatchRunner> runner;
};

TEST_F(OstrivaneRun, HalfSideBySideFromAMakeMkvFile)
{
    const QString folder = test::makeTempDir(QStringLiteral("movie"));
    const QString input = test::copyFixture("ok.mkv", folder, QStringLiteral("Harbour.mkv"));
    add({input});
    ASSERT_TRUE(test::waitUntil([this] { return model->isIn(StateId::ready); }))
        << model->currentStateName().toStdString();
    // Waits for the delayed re-selection, so that it cannot fall between the settings below and
    // the start.
    ASSERT_TRUE(test::waitForReselection(*model));
    model->setSelectedOutputFormat(VideoOutputSetting::halfSideBySide);
    model->setSelectedContainer(VideoContainerSetting::mp4);
    model->setSelectedQuality(VideoQualitySetting::low); // the fast preset

    // The working folder only lives while the program runs.
    std::set<QString> seenWorkFolders;
    // Polls every 5 ms from the event loop that waitUntil runs. A set is used because the same
    // folder is seen many times.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (const QString& name : workFolders(temp))
            seenWorkFolders.insert(name);
    });
    watch.start(5);

    // Ready clears the live figures, so they are taken while the run lasts.
    QList<qint64> frames;
    int highestPercent = 0;
    ProgressTracker& progress = model->progress();
    QObject::connect(&progress, &ProgressTracker::currentFrameChanged, [&] {
        // The signal also fires when the figures are cleared on the way to Ready; those values
        // would spoil the last frame and the highest percentage.
        if (!model->isIn(StateId::running))
            return;
        frames << progress.currentFrame();
        highestPercent = std::max(highestPercent, progress.percent());
    });

    // Drops the states passed through while the file was added, so only those of the run remain.
    entered.clear();
    model->start();
    ASSERT_TRUE(model->isIn(StateId::running)) << consoleText().toStdString();
    // Read while the run is on, before the model goes back to Ready.
    const QString output = model->outputFolder() + u'/' + model->outputName();
    ASSERT_TRUE(test::waitUntil([this] {
        return model->isConversionFinished() && !runner->isRunActive();
    })) << consoleText().toStdString();
    QCoreApplication::processEvents();
    watch.stop();

    const QString console = consoleText();
    // Exactly these two: no error state and no second run in between.
    EXPECT_EQ(entered, (QStringList{"Running", "Ready"}));
    EXPECT_TRUE(QRegularExpression("^Total time: \\d\\d:\\d\\d:\\d\\d$")
                    .match(model->processExitMessage())
                    .hasMatch())
        << model->processExitMessage().toStdString() << "\n"
        << console.toStdString();
    EXPECT_TRUE(console.contains("Script executed successfully!")) << console.toStdString();
    EXPECT_FALSE(console.contains("ERROR")) << console.toStdString();
    EXPECT_TRUE(dialogs->alerts.isEmpty());

    // The program's own step and frame lines drove the figures to the end.
    EXPECT_GE(progress.stepCount(), 1);
    // The last announced step was reached, so no step was left out.
    EXPECT_EQ(progress.step(), progress.stepCount());
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_LT(frames.front(), 24) << "the first frame line came before the end";
    EXPECT_EQ(frames.back(), 24);
    // The highest value seen during the run is used, because the live figure is cleared
    // afterwards.
    EXPECT_EQ(highestPercent, 100);
    EXPECT_EQ(progress.percentageCompleted(), 100.0);
    ASSERT_TRUE(progress.finishedRun().has_value());
    EXPECT_EQ(progress.finishedRun()->frames, 24);

    // Both eyes squeezed into the source's frame size, every frame kept.
    EXPECT_EQ(probeVideo(output), "hevc,64,36,24");
    EXPECT_EQ(audioStreams(output), 2);

    // Only the input and the output are left; the working folder existed and is gone.
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                              | QDir::NoDotAndDotDot);
    // A space sorts before a full stop, so the output name comes before the input name.
    left.sort();
    EXPECT_EQ(left, (QStringList{"Harbour - 3D.HSBS.mp4", "Harbour.mkv"}));
    EXPECT_EQ(QFileInfo(output).fileName(), "Harbour - 3D.HSBS.mp4");
    // One folder for the whole run. An empty set would mean that the check below proves nothing.
    EXPECT_EQ(seenWorkFolders.size(), 1u);
    EXPECT_TRUE(workFolders(temp).isEmpty());
}

// A disc title: the stand-in for makemkvcon writes a real movie in
// MakeMKV's in-progress form, slowly, and the conversion program follows it
// to its end.
TEST_F(OstrivaneRun, DiscTitleConvertsWhileMakeMKVWritesIt)
{
    // Two seconds (48 frames) in clusters of six frames, so that most of it
    // is written while the conversion already runs.
    const QString media = test::makeTempDir(QStringLiteral("media"));
    // 2.002 s at 24000/1001 frames per second is exactly 48 frames, the count expected of the
    // output. A key frame comes at least every six frames.
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(media);
    ffmpeg.start("ffmpeg", {"-nostdin",
                            "-hide_banner",
                            "-loglevel",
                            "error",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc=size=64x36:rate=24000/1001",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=sample_rate=48000",
                            "-t",
                            "2.002",
                            "-c:v",
                            "libx264",
                            "-g",
                            "6",
                            "-pix_fmt",
                            "yuv420p",
                            "-c:a",
                            "ac3",
                            "-fflags",
                            "+bitexact",
                            "-map_metadata",
                            "-1",
                            "base.mkv"});
    ASSERT_TRUE(ffmpeg.waitForFinished(test::patienceMs) && ffmpeg.exitCode() == 0)
        << ffmpeg.readAllStandardError().data();
    QProcess mkvmerge;
    mkvmerge.setWorkingDirectory(media);
    // Writes the stereo mode into the video track, so the made-up movie is marked as 3D, and keeps
    // the clusters short.
    mkvmerge.start("mkvmerge", {"-q", "-o", "movie.mkv", "--stereo-mode", "0:13",
                                "--cluster-length", "6", "base.mkv"});
    // mkvmerge also ends with a non-zero code on mere warnings, so those fail here too. It prints
    // its messages to standard output.
    ASSERT_TRUE(mkvmerge.waitForFinished(test::patienceMs) && mkvmerge.exitCode() == 0)
        << mkvmerge.readAllStandardOutput().data();

    qputenv(MakeMKVTool::overrideVariable, VELTRINE_MAKEMKVCON_STANDIN);
    qputenv("FAKE_MAKEMKVCON_MOVIE", QFile::encodeName(media + "/movie.mkv"));
    qputenv("FAKE_MAKEMKVCON_BYTES_PER_SECOND", "10000");
    // Records eject requests instead of touching a drive; its list is checked at the end.
    auto ejector = std::make_shared<FakeVolumeEjector>();
    runner->discTitleRun().setEjector(ejector);
    // Room for the title whatever the machine's disk holds: no question asked.
    class Roomy final : public DiskSpace::VolumeSource {
    public:
        // The same answer for any path. The cast is needed because 1 << 50 does not fit an int.
        std::optional<DiskSpace::Volume> volume(const QString&) const override
        {
            return DiskSpace::Volume{QStringLiteral("/test"), QStringLiteral("Test"),
                                     std::int64_t(1) << 50};
        }
    };
    runner->setVolumeSource(std::make_shared<Roomy>());

    QFile listing(QStringLiteral(VELTRINE_DISC_TEST_DATA "/harbour/titles.txt"));
    ASSERT_TRUE(listing.open(QIODevice::ReadOnly));
    DiscTitleInfo title;
    // value(0) gives an empty title rather than reading out of range if the listing holds none.
    title.title = MakeMKVTool::parseInfo(QString::fromUtf8(listing.readAll())).titles.value(0);
    title.source = MakeMKVSource::disc(0);
    title.discName = QStringLiteral("HARBOUR_LIGHTS_3D");
    const QString folder = test::makeTempDir(QStringLiteral("disc-out"));
    // A disc title has no file to add yet, so the entry is built by hand and its settings are
    // written into it directly instead of through the model's selection.
    const InputFilePtr entry = InputFile::fromDisc(title, folder, settings);
    entry->settings.selectedOutputFormat = VideoOutputSetting::halfSideBySide;
    entry->settings.selectedContainer = VideoContainerSetting::mp4;
    entry->settings.selectedQuality = VideoQualitySetting::low;
    // The name depends on format and container, so both must match the settings above.
    entry->outputName = makeOutputName(folder, entry->fileName, VideoOutputSetting::halfSideBySide,
                                       VideoContainerSetting::mp4);
    model->setInputFiles({entry});
    ASSERT_TRUE(test::waitUntil([this] { return model->isIn(StateId::ready); }));
    ASSERT_TRUE(test::waitForReselection(*model));

    entered.clear();
    model->start();
    const QString output = model->outputFolder() + u'/' + model->outputName();
    // The result is kept and checked only after the variables are unset: a failed ASSERT leaves
    // the test at once and would pass them on to later tests.
    const bool ended = test::waitUntil(
        [this] { return model->isConversionFinished() && !runner->isRunActive(); });
    qunsetenv(MakeMKVTool::overrideVariable);
    qunsetenv("FAKE_MAKEMKVCON_MOVIE");
    qunsetenv("FAKE_MAKEMKVCON_BYTES_PER_SECOND");
    ASSERT_TRUE(ended) << consoleText().toStdString();
    QCoreApplication::processEvents();

    const QString console = consoleText();
    EXPECT_EQ(entered, (QStringList{"Running", "Ready"}));
    EXPECT_TRUE(model->processExitMessage().startsWith("Total time: ")) << console.toStdString();
    // Shows that the conversion really followed a file still being written, and did not simply
    // start after the copy was complete.
    EXPECT_TRUE(console.contains("Converting while MakeMKV writes Harbour_Lights_3D_t00.mkv."))
        << console.toStdString();
    EXPECT_FALSE(console.contains("ERROR")) << console.toStdString();
    // All 48 frames arrived, so the end of the growing file was not mistaken for an earlier pause
    // in writing.
    EXPECT_EQ(probeVideo(output), "hevc,64,36,48");
    // The folder name begins with a dot, so it is listed only with QDir::Hidden; without that flag
    // a leftover would go unnoticed.
    EXPECT_TRUE(
        QDir(folder).entryList({QStringLiteral(".Veltrine-*")}, QDir::Dirs | QDir::Hidden).isEmpty());
    EXPECT_TRUE(ejector->calls().isEmpty()) << "no mounted volume behind this title";
}

} // namespace
} // namespace veltrine
