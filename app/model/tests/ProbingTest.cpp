// Probing real files with the ffprobe beside the test programs, and the three
// ways a run can fail, with stand-in programs.

#include "AppPaths.h"
#include "ProbeTestSupport.h"
#include "TestEnvironment.h"
#include "WorkingFile.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace veltrine;

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(VELTRINE_PROBE_FIXTURES_DIR "/") + QLatin1String(name);
}

// The helper folder is static state of the whole process, so a test that swaps ffprobe would
// affect those after it.
class Probing : public ::testing::Test {
protected:
    // Runs after each test, also when an assertion has ended it early, so a fake ffprobe never
    // stays in place for the next one.
    void TearDown() override { AppPaths::setHelperFolder(QString()); }

    // Points the application at a folder with an "ffprobe" of the given
    // content (none when `script` is null).
    void useFakeFFProbe(const char* script, bool executable = true)
    {
        const QString folder = test::makeTempDir(QStringLiteral("fake-ffprobe"));
        // Set before the null check on purpose: without a script the application then searches a
        // folder that has no ffprobe in it.
        AppPaths::setHelperFolder(folder);
        if (!script)
            return;
        QFile file(folder + "/ffprobe");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script);
        // Closing writes out the buffered script. It also has to come before the run, because the
        // system may refuse to execute a file that is still open for writing.
        file.close();
        // Without the execute permission the file is found but cannot be started, which is a
        // different error from a missing one.
        file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                       : QFile::ReadOwner | QFile::WriteOwner);
    }
};

// The values each query falls back to when the probe text holds nothing usable. The duration text
// is then empty, while the stereo mode reads "n/a". EXPECT is used throughout so one run shows all
// deviations.
void expectNothingKnown(const WorkingFile& file)
{
    EXPECT_TRUE(file.mediaTracks().isEmpty());
    EXPECT_TRUE(file.audioTracks().isEmpty());
    EXPECT_TRUE(file.subtitleTracks().isEmpty());
    EXPECT_TRUE(file.mainVideoTracks().isEmpty());
    EXPECT_FALSE(file.hasAVCMVCTrack());
    EXPECT_EQ(file.stereoMode(), QString("n/a"));
    EXPECT_EQ(file.totalFrames(), 0);
    EXPECT_FALSE(file.title());
    EXPECT_EQ(file.durationText(), QString());
    EXPECT_EQ(file.durationSeconds(), 0.0);
}

} // namespace

TEST_F(Probing, RunsWhereTheLocaleSaysSo)
{
    // The second registration of these tests runs under a German locale, where
    // C formatting writes a decimal comma; make sure that run really has it.
    const char* lcAll = std::getenv("LC_ALL");
    // The comparison covers the prefix only, so "de_DE.UTF-8" counts as well.
    if (!lcAll || std::strncmp(lcAll, "de_DE", 5) != 0)
        GTEST_SKIP() << "not the German-locale run";
    char buf[16];
    // A C program starts in the "C" locale whatever the environment says, so the comma also proves
    // that the locale was really applied. Under it, the other tests show that texts such as "23.98
    // fps" keep their point.
    std::snprintf(buf, sizeof buf, "%.2f", 23.976);
    EXPECT_STREQ(buf, "23,98");
}

TEST_F(Probing, MakeMKVLikeFileThroughTheJSONReport)
{
    const WorkingFile file(fixture("ok.mkv"));
    // The leading brace shows that the JSON run was kept and the listing was not needed.
    EXPECT_TRUE(file.ffprobeOutput().startsWith(u'{'));
    EXPECT_EQ(file.filePath(), fixture("ok.mkv"));
    EXPECT_FALSE(file.disc());
    EXPECT_EQ(file.mediaTracks(), test::okTracksFromJSON());
    EXPECT_EQ(file.durationSeconds(), 2.0);
    EXPECT_EQ(file.durationText(), QString("00:00:02"));
    EXPECT_EQ(file.title(), QString("Main Feature"));
    EXPECT_EQ(file.totalFrames(), 24);
    EXPECT_TRUE(file.hasAVCMVCTrack());
    EXPECT_EQ(file.stereoMode(), QString("block_lr"));
    ASSERT_TRUE(file.decodedProbe() && file.decodedProbe()->format->tags);
    EXPECT_TRUE(file.decodedProbe()->format->tags->encoder->startsWith("libmakemkv"));

    // The first audio track is "eng", so forced PGS track 3 is chosen; the main list puts the
    // unforced track 4 in front of it.
    const auto forced = TrackInfo::forcedSubtitleTrack(file.audioTracks(), file.subtitleTracks());
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->streamIndex, 3);
    const auto main = TrackInfo::mainSubtitleTracks(file.audioTracks(), file.subtitleTracks());
    ASSERT_EQ(main.size(), 2);
    EXPECT_EQ(main[0].streamIndex, 4);
    EXPECT_EQ(main[1].streamIndex, 3);
}

TEST_F(Probing, StereoVariants)
{
    const WorkingFile rl(fixture("ok_rl.mkv"));
    EXPECT_EQ(rl.stereoMode(), QString("block_rl"));
    EXPECT_TRUE(rl.hasAVCMVCTrack());

    const WorkingFile untagged(fixture("no_mvc.mkv"));
    // All six tracks are still found, so the two answers below come from the missing stereo mode
    // and not from a failed probe.
    EXPECT_EQ(untagged.mediaTracks().size(), 6);
    EXPECT_FALSE(untagged.hasAVCMVCTrack());
    EXPECT_EQ(untagged.stereoMode(), QString("n/a"));

    // Shell characters and a leading "-" in the name reach ffprobe as one argument.
    const QString odd = test::makeTempDir(QStringLiteral("odd name $(x)"))
                        + "/-v quiet 'it''s'; x.mkv";
    ASSERT_TRUE(QFile::copy(fixture("ok.mkv"), odd));
    const WorkingFile copy(odd);
    EXPECT_EQ(copy.mediaTracks(), test::okTracksFromJSON());
}

// The JSON report of this file gives no track, so ffprobe runs a second time and the text of that
// run is the one kept. The queries then have to find their values in plain lines.
TEST_F(Probing, UnreadableJSONFallsBackToTheListing)
{
    const WorkingFile file(fixture("listing.mkv"));
    EXPECT_TRUE(file.ffprobeOutput().contains("Stream #0:0(eng)"));
    EXPECT_EQ(file.mediaTracks(), test::listingTracks());
    // The listing supplies the duration as text only; the number of seconds stays 0.
    EXPECT_EQ(file.durationSeconds(), 0.0);
    EXPECT_EQ(file.durationText(), QString("00:00:02"));
    EXPECT_EQ(file.title(), QString("Main Feature"));
    EXPECT_EQ(file.totalFrames(), 24);
    EXPECT_TRUE(file.hasAVCMVCTrack());
    EXPECT_EQ(file.stereoMode(), QString("block_lr"));
    EXPECT_EQ(file.textValue("encoder"),
              QString("libmakemkv v1.17.7 (1.3.10/1.5.2) linux(x64-release)"));
}

// Here ffprobe does start, and its own complaint becomes the probe text. That text has no tracks
// in it, so the queries answer as they do for a failed run.
TEST_F(Probing, FileFFProbeCannotRead)
{
    const WorkingFile file(fixture("garbage.mkv"));
    EXPECT_TRUE(file.ffprobeOutput().contains("Invalid data found"));
    expectNothingKnown(file);

    const WorkingFile missing(test::makeTempDir() + "/missing.mkv");
    EXPECT_TRUE(missing.ffprobeOutput().contains("No such file or directory"));
    expectNothingKnown(missing);
}

TEST_F(Probing, ExecutableMissing)
{
    useFakeFFProbe(nullptr);
    const WorkingFile file(fixture("ok.mkv"));
    EXPECT_EQ(file.ffprobeOutput(), QString("ERROR: ffprobe executable not found in app bundle"));
    expectNothingKnown(file);
    // std::get throws if the run returned text instead of an error, which fails the test as well.
    EXPECT_EQ(std::get<FFProbeError>(WorkingFile::runFFProbe(fixture("ok.mkv"), "json")).kind,
              FFProbeError::Kind::executableNotFound);
}

TEST_F(Probing, ExecutableCannotBeStarted)
{
    useFakeFFProbe("#!/bin/sh\necho never\n", false);
    const WorkingFile file(fixture("ok.mkv"));
    const QString prefix = "ERROR: Failed to run ffprobe: ";
    EXPECT_TRUE(file.ffprobeOutput().startsWith(prefix)) << file.ffprobeOutput().toStdString();
    // The wording comes from the system and may differ, so only the presence of something after
    // the prefix is checked.
    EXPECT_GT(file.ffprobeOutput().size(), prefix.size()) << "the system's description follows";
    expectNothingKnown(file);
}

TEST_F(Probing, OutputThatIsNotUTF8)
{
    // Octal 377 is the byte 0xFF, which cannot occur in valid UTF-8.
    useFakeFFProbe("#!/bin/sh\nprintf '\\377\\n'\n");
    const WorkingFile file(fixture("ok.mkv"));
    EXPECT_EQ(file.ffprobeOutput(), QString("ERROR: Failed to read ffprobe output"));
    expectNothingKnown(file);
}

TEST_F(Probing, WholeOutputWhateverTheExitStatus)
{
    // Merged channels, in order, also when the program fails; no JSON, so the
    // listing run's text is kept.
    useFakeFFProbe(
        "#!/bin/sh\necho \"args: $*\"\necho 'to stderr' >&2\nprintf 'caf\\303\\251\\n'\nexit 3\n");
    // The path need not exist, as the script only echoes its arguments. The kept text shows that
    // the listing run passes nothing but the path.
    const WorkingFile file("/movies/a b.mkv");
    EXPECT_EQ(file.ffprobeOutput(),
              QString::fromUtf8("args: /movies/a b.mkv\nto stderr\ncaf\u00e9\n"));
    // A direct call gets the JSON run's text, which the constructor above dropped, and with it the
    // exact options. Exit status 3 still yields text, not an error.
    EXPECT_EQ(std::get<QString>(WorkingFile::runFFProbe("/x.mkv", "json")),
              QString::fromUtf8(
                  "args: -v quiet -print_format json -show_format -show_streams /x.mkv\nto stderr\n"
                  "caf\u00e9\n"));
}
