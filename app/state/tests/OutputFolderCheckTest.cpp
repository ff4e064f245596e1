/*
 * Tests how an output folder is judged: whether it lies on an external volume, whether it can be
 * written, and where the default movies folder is. Volumes come from a fake mount table, so the
 * result does not depend on the machine's drives. Write access is tried on real temporary folders,
 * with a look afterwards for leftover probe files. As root passes permission checks, the read-only
 * test then asks a child process with an unprivileged user instead.
 */
#include "OutputFolderCheck.h"

#include "FakeMountedVolumes.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltrine {
namespace {

// "External" comes from the mount table behind the volume source, not from
// the path's look.
TEST(OutputFolderCheckTest, ExternalVolumesComeFromTheMountTable)
{
    // The set names device 8:49, the one mounted at /mnt/stick, as removable. That is what makes
    // it external, since its path is outside the usual media folders.
    const auto volumes = DiskSpace::systemVolumes(std::make_shared<FakeMountedVolumes>(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:17 / /media/u/Drive rw - ext4 /dev/sdb1 rw\n"
        "3 1 8:33 / /run/media/u/Drive rw - vfat /dev/sdc1 rw\n"
        "4 1 8:49 / /mnt/stick rw - vfat /dev/sdd1 rw\n"
        "5 1 0:60 / /mnt/nas rw - nfs4 nas:/export rw\n",
        QSet<QString>{"8:49"}));
    const struct {
        const char* path;
        bool external;
    } cases[] = {
        {"/media/u/Drive/x.mkv", true},
        {"/run/media/u/Drive/x.mkv", true},
        {"/mnt/stick/x.mkv", true}, // removable
        {"/mnt/nas/Movies/x.mkv", false},
        {"/media/u/Other/x.mkv", false}, // not mounted: on the root volume
        {"/home/u/Videos/x.mkv", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isOnExternalVolume(QString::fromLatin1(c.path), *volumes), c.external) << c.path;
}

QStringList probeFiles(const QString& folder)
{
    // The probe's name starts with a dot, so without QDir::Hidden a leftover would go unseen.
    return QDir(folder).entryList({QStringLiteral(".veltrine_probe_*")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

TEST(OutputFolderCheckTest, WritableFolderPassesAndKeepsNoProbe)
{
    const QString folder = test::makeTempDir();
    QFile keep(folder + "/movie.mkv");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("x");
    keep.close();

    EXPECT_TRUE(canWrite(folder));
    EXPECT_TRUE(canWrite(folder + "/"));
    EXPECT_TRUE(probeFiles(folder).isEmpty());
    // The one entry is movie.mkv: the check neither removed it nor added a file.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);

    EXPECT_FALSE(canWrite(QString()));
    EXPECT_FALSE(canWrite(folder + "/missing"));
    EXPECT_FALSE(canWrite(folder + "/movie.mkv")) << "a file is no folder";
}

// Runs canWrite as an unprivileged user, so permission bits count also
// when the tests run as root.
int canWriteAsNobody(const QString& folder)
{
    // The child changes its user for good, which the test process itself must not do.
    const pid_t pid = fork();
    if (pid == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        // _exit ends the child without running the exit handlers it inherited from the test
        // process. Codes: 1 writable, 0 not writable, 3 the user could not be changed, 4 (below)
        // no normal exit.
        _exit(canWrite(folder) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST(OutputFolderCheckTest, ReadOnlyFolderFails)
{
    const QString folder = test::makeTempDir(QStringLiteral("ro"));
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    if (geteuid() != 0) {
        EXPECT_FALSE(canWrite(folder));
    } else {
        // Let the unprivileged user reach the folder, which it then cannot write.
        for (QDir d(folder); d.cdUp() && d.absolutePath().startsWith(test::isolatedHome());)
            chmod(QFile::encodeName(d.absolutePath()).constData(), 0755);
        const QString writable = test::makeTempDir(QStringLiteral("rw"));
        chmod(QFile::encodeName(writable).constData(), 0777);
        // Proves that the child can reach and write a folder at all; otherwise the 0 expected next
        // could have another cause than the missing write permission.
        ASSERT_EQ(canWriteAsNobody(writable), 1)
            << "the unprivileged user can write an open folder";
        EXPECT_EQ(canWriteAsNobody(folder), 0);
        EXPECT_TRUE(probeFiles(writable).isEmpty());
    }
    EXPECT_TRUE(probeFiles(folder).isEmpty());
}

TEST(OutputFolderCheckTest, MoviesFolderIsTheVideosFolderOfTheHome)
{
    const std::optional<QString> movies = moviesFolder();
    ASSERT_TRUE(movies);
    // The home is the isolated one of the test environment, so the user's real folder is not
    // involved.
    EXPECT_TRUE(movies->startsWith(test::isolatedHome())) << movies->toStdString();
    EXPECT_TRUE(QFileInfo(*movies).isDir());
}

} // namespace
} // namespace veltrine
