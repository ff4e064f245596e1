/*
 * Checks how SoundPlayer finds sound files by name and which path it hands to the output. The
 * fixture installs a recording output and builds a small folder tree; the tests list names or play
 * them, then compare the recorded paths. The output is set for the whole class, not per object, so
 * it is put in place before each test and removed after it.
 */
#include "SoundPlayer.h"
#include "FakeSoundOutput.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace veltrine;

namespace {

// Creates missing parent folders first, since opening a file for writing does not. The files stay
// empty because only their names matter here.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

class SoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        output = std::make_shared<FakeSoundOutput>();
        SoundPlayer::setOutput(output);
        root = test::makeTempDir("sounds");
        // The flag says whether subfolders are searched. The last folder is never created, so a
        // missing one must be passed over.
        folders = {{root + "/system", true}, {root + "/local", false}, {root + "/missing", false}};
        touch(root + "/system/freedesktop/stereo/Bell.oga");
        touch(root + "/system/Chime 10.wav");
        touch(root + "/system/chime 2.AIFF");
        touch(root + "/system/Glass.ogg");
        touch(root + "/system/readme.txt");
        touch(root + "/local/Bell.mp3");
        touch(root + "/local/alert.M4A");
        touch(root + "/local/nested/Hidden.wav"); // the local folder is not searched below its top
    }
    void TearDown() override { SoundPlayer::setOutput(nullptr); }

    std::shared_ptr<FakeSoundOutput> output;
    QString root;
    QList<SoundPlayer::Folder> folders;
};

} // namespace

TEST_F(SoundPlayerTest, NamesAreDistinctAndSortedLikeTheFileManager)
{
    // "Bell" exists in two folders but is listed once. Case is ignored and numbers compare by
    // value, so "chime 2" comes before "Chime 10"; readme.txt is left out for its extension.
    EXPECT_EQ(SoundPlayer::availableSoundNames(folders),
              QStringList({"alert", "Bell", "chime 2", "Chime 10", "Glass"}));
}

TEST_F(SoundPlayerTest, PlayLooksTheNameUpInFolderOrder)
{
    // None of these may reach the output: an empty name, an unknown one, a file that is no sound,
    // and a sound below the top of a non-recursive folder.
    SoundPlayer::play("", folders);
    SoundPlayer::play("No Such Sound", folders);
    SoundPlayer::play("readme", folders);
    SoundPlayer::play("Hidden", folders);
    EXPECT_TRUE(output->played().isEmpty());

    SoundPlayer::play("Bell", folders);
    SoundPlayer::play("alert", folders);
    EXPECT_EQ(output->played(), QStringList({root + "/system/freedesktop/stereo/Bell.oga",
                                             root + "/local/alert.M4A"}));
}

TEST_F(SoundPlayerTest, TheUserFolderIsTheDataHomeSoundsFolder)
{
    const QList<SoundPlayer::Folder> standard = SoundPlayer::soundFolders();
    ASSERT_EQ(standard.size(), 3);
    EXPECT_EQ(standard[0].path, "/usr/share/sounds");
    EXPECT_TRUE(standard[0].recursive);
    EXPECT_EQ(standard[2].path, test::isolatedHome() + "/data/sounds");

    // The name has to be one the system folders lack, because a match in an earlier folder would
    // be played instead.
    touch(test::isolatedHome() + "/data/sounds/Veltrine Test Chime 7q.wav");
    EXPECT_TRUE(SoundPlayer::availableSoundNames().contains("Veltrine Test Chime 7q"));
    SoundPlayer::play("Veltrine Test Chime 7q");
    EXPECT_EQ(output->played(),
              QStringList{test::isolatedHome() + "/data/sounds/Veltrine Test Chime 7q.wav"});
}
