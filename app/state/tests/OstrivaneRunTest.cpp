// A whole conversion through the application model and the real conversion
// program (build/bin/Ostrivane), with the stand-in MVC decoder, on a small
// MakeMKV-like file: what the user sees and what is left on disk.

#include "ModelTestSupport.h"

#include "BatchRunner.h"
#include "ConversionScript.h"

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
    QProcess ffprobe;
    ffprobe.start(test::binaryDir() + QStringLiteral("/ffprobe"),
                  {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", "file:" + path});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return QStringLiteral("ffprobe failed: ") + QString::fromUtf8(ffprobe.readAllStandardError());
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

int audioStreams(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(test::binaryDir() + QStringLiteral("/ffprobe"),
                  {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0",
                   "file:" + path});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return -1;
    const QString lines = QString::fromUtf8(ffprobe.readAllStandardOutput());
    return static_cast<int>(lines.split(u'\n', Qt::SkipEmptyParts).size());
}

QStringList workFolders(const QString& temp)
{
    return QDir(temp).entryList({QStringLiteral("Veltrine-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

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
        if (runner) {
            model->stopByUser();
            test::waitUntil([this] { return !runner->isRunActive(); }, 20000);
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
    ASSERT_TRUE(test::waitUntil([this] { return model->isIn(StateId::ready); }, 10000))
        << model->currentStateName().toStdString();
    test::spin(150); // the list's delayed reselection
    model->setSelectedOutputFormat(VideoOutputSetting::halfSideBySide);
    model->setSelectedContainer(VideoContainerSetting::mp4);
    model->setSelectedQuality(VideoQualitySetting::low); // the fast preset

    // The working folder only lives while the program runs.
    std::set<QString> seenWorkFolders;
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
        if (!model->isIn(StateId::running))
            return;
        frames << progress.currentFrame();
        highestPercent = std::max(highestPercent, progress.percent());
    });

    entered.clear();
    model->start();
    ASSERT_TRUE(model->isIn(StateId::running)) << consoleText().toStdString();
    const QString output = model->outputFolder() + u'/' + model->outputName();
    ASSERT_TRUE(test::waitUntil([this] { return model->isConversionFinished() && !runner->isRunActive(); }, 60000))
        << consoleText().toStdString();
    QCoreApplication::processEvents();
    watch.stop();

    const QString console = consoleText();
    EXPECT_EQ(entered, (QStringList{"Running", "Ready"}));
    EXPECT_TRUE(QRegularExpression("^Total time: 00:00:\\d\\d$").match(model->processExitMessage()).hasMatch())
        << model->processExitMessage().toStdString() << "\n" << console.toStdString();
    EXPECT_TRUE(console.contains("Script executed successfully!")) << console.toStdString();
    EXPECT_FALSE(console.contains("ERROR")) << console.toStdString();
    EXPECT_TRUE(dialogs->alerts.isEmpty());

    // The program's own step and frame lines drove the figures to the end.
    EXPECT_GE(progress.stepCount(), 1);
    EXPECT_EQ(progress.step(), progress.stepCount());
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_LT(frames.front(), 24) << "the first frame line came before the end";
    EXPECT_EQ(frames.back(), 24);
    EXPECT_EQ(highestPercent, 100);
    EXPECT_EQ(progress.percentageCompleted(), 100.0);
    ASSERT_TRUE(progress.finishedRun().has_value());
    EXPECT_EQ(progress.finishedRun()->frames, 24);

    // Both eyes squeezed into the source's frame size, every frame kept.
    EXPECT_EQ(probeVideo(output), "hevc,64,36,24");
    EXPECT_EQ(audioStreams(output), 2);

    // Only the input and the output are left; the working folder existed and is gone.
    QStringList left =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{"Harbour - 3D.HSBS.mp4", "Harbour.mkv"}));
    EXPECT_EQ(QFileInfo(output).fileName(), "Harbour - 3D.HSBS.mp4");
    EXPECT_EQ(seenWorkFolders.size(), 1u);
    EXPECT_TRUE(workFolders(temp).isEmpty());
}

} // namespace
} // namespace veltrine
