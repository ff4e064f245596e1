// A real 3D movie through the application model, the real conversion program
// and the real MVC decoder (build/bin/mvc-decoder, found beside Ostrivane): the
// MVC fixture in Matroska form, tagged at test time as MakeMKV would have
// written it, converted to full side-by-side MKV; each eye against its view.

#include "ModelTestSupport.h"

#include "BatchRunner.h"
#include "ConversionScript.h"
#include "Mvc3dViews.h"

#include <QProcess>

namespace veltrine {
namespace {

using test::AppModel;

// Prepares the environment before the model and the runner exist, and undoes it in reverse. The
// runner holds a reference to the model, so it must be destroyed before AppModel::TearDown deletes
// the model.
class Mvc3dRun : public AppModel {
protected:
    void SetUp() override
    {
        AppPaths::setHelperFolder(test::binaryDir());
        ASSERT_FALSE(ConversionScript::path().isEmpty()) << "Ostrivane is not built";
        savedTemp = qgetenv("TMPDIR");
        temp = test::makeTempDir(QStringLiteral("tmp"));
        qputenv("TMPDIR", QFile::encodeName(temp));
        // No stand-in: the lookup finds the build's mvc-decoder beside Ostrivane.
        savedDecoder = qgetenv("VELTRINE_MVC_DECODER");
        qunsetenv("VELTRINE_MVC_DECODER");
        AppModel::SetUp();
        runner = std::make_unique<BatchRunner>(*model);
    }

    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, when there may be neither a runner
        // nor a model to stop.
        if (runner) {
            // A test that failed halfway can leave a conversion going; it is stopped and waited
            // for before its objects disappear.
            model->stopByUser();
            test::waitUntil([this] { return !runner->isRunActive(); });
        }
        runner.reset();
        AppModel::TearDown();
        // A null value means the variable was not set before. SetUp has removed it, so nothing
        // needs doing then.
        if (!savedDecoder.isNull())
            qputenv("VELTRINE_MVC_DECODER", savedDecoder);
        if (savedTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemp);
    }

    QString consoleText()
    {
        // Delivers output that is still queued, so the text is complete up to this moment.
        QCoreApplication::processEvents();
        return model->console().lines().join(u'\n') + u'\n' + model->console().tail();
    }

    QByteArray savedTemp, savedDecoder;
    QString temp;
    std::unique_ptr<BatchRunner> runner;
};

TEST_F(Mvc3dRun, FullSideBySideFromARealMvcMovie)
{
    tool_test::TempDir scratch;
    const mvc3d_test::ReferenceViews ref = mvc3d_test::referenceViews(scratch);
    ASSERT_TRUE(ref.ok) << ref.error;

    // The model takes only MakeMKV files: the fixture tagged as one, stereo mode left first.
    const QString folder = test::makeTempDir(QStringLiteral("movie"));
    const QString input = folder + QStringLiteral("/Lighthouse.mkv");
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(mvc3d_test::fixturePath("mvc_cavlc_ipp.mkv")), input));
    // QFile::copy also copies the permissions. A read-only fixture would give a read-only copy,
    // and mkvpropedit edits the file in place.
    QFile::setPermissions(input, QFile::ReadOwner | QFile::WriteOwner);
    QProcess tag;
    tag.start(QStringLiteral("mkvpropedit"),
              {"-q", input, "--tags", "all:", "--edit", "info", "--set",
               "muxing-application=libmakemkv v1.17.7 (1.3.10/1.5.2) linux(x64-release)", "--edit",
               "track:v1", "--set", "stereo-mode=13"});
    // Also false when mkvpropedit cannot be started.
    ASSERT_TRUE(tag.waitForFinished(test::patienceMs));
    ASSERT_EQ(tag.exitCode(), 0) << tag.readAllStandardError().toStdString();

    add({input});
    ASSERT_TRUE(test::waitUntil([this] { return model->isIn(StateId::ready); }))
        << model->currentStateName().toStdString();
    // The delayed re-selection has to be over first, so that it cannot come between the settings
    // below and the start.
    ASSERT_TRUE(test::waitForReselection(*model));
    model->setSelectedOutputFormat(VideoOutputSetting::sideBySide);
    model->setSelectedContainer(VideoContainerSetting::mkv);
    model->setSelectedQuality(VideoQualitySetting::maximum);

    model->start();
    ASSERT_TRUE(model->isIn(StateId::running)) << consoleText().toStdString();
    const QString output = model->outputFolder() + u'/' + model->outputName();
    // The model's finished state alone is not enough; the runner must have let go of the run as
    // well.
    ASSERT_TRUE(test::waitUntil([this] {
        return model->isConversionFinished() && !runner->isRunActive();
    })) << consoleText().toStdString();
    QCoreApplication::processEvents();

    const QString console = consoleText();
    EXPECT_TRUE(console.contains("Script executed successfully!")) << console.toStdString();
    EXPECT_FALSE(console.contains("ERROR")) << console.toStdString();
    // All ten pairs must come from real decoding, with none filled in.
    EXPECT_TRUE(console.contains("decoded 10 frame pairs, 0 concealed")) << console.toStdString();
    ASSERT_TRUE(QFileInfo::exists(output)) << output.toStdString();

    const std::string decoded = mvc3d_test::decodeToI420(scratch, output.toStdString());
    // The width passed is that of one eye, so each decoded frame is cut into two full-size
    // pictures. The left must match view 0 and the right view 1; swapped eyes would fail.
    const auto [left, right] = mvc3d_test::splitSideBySide(decoded, ref.width, ref.height);
    mvc3d_test::expectEye(left, ref, 0);
    mvc3d_test::expectEye(right, ref, 1);
}

} // namespace
} // namespace veltrine
