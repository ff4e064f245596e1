/*
 * Checks what counts as an external volume, first with a fake that is told which devices are
 * removable, then with the real reader over a temporary folder laid out like sysfs. Both use the
 * same mount table, so the same paths can be judged from a given list and from flag files. The
 * paths themselves need not exist, as they are only matched against the mount points.
 */
#include "FakeMountedVolumes.h"
#include "ProcMountedVolumes.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace veltrine {
namespace {

// The lines have no optional fields, so the dash follows the options directly. The tmpfs on /media
// catches paths there that belong to no disk, such as "/media/u/USB DISKS/x.mkv".
const QByteArray table = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                         "2 1 8:33 / /media/u/USB\\040DISK rw - ext4 /dev/sdc1 rw\n"
                         "3 1 8:49 / /run/media/u/CARD rw - vfat /dev/sdd1 rw\n"
                         "4 1 8:17 / /mnt/stick rw - vfat /dev/sdb1 rw\n"
                         "5 1 8:2 / /mnt/data rw - ext4 /dev/sda2 rw\n"
                         "6 1 11:0 / /srv/disc rw - udf /dev/sr0 rw\n"
                         "7 1 0:50 / /media rw - tmpfs tmpfs rw\n";

TEST(MountedVolumesTest, ExternalMeansRemovableOrMountedForTheDesktop)
{
    // 8:33 and 8:49 are left out on purpose: those two volumes can be external only through where
    // they are mounted.
    const FakeMountedVolumes volumes(table, {"8:17", "11:0"});
    const struct {
        const char* path;
        bool external;
    } cases[] = {
        {"/media/u/USB DISK/Movies/x.mkv", true}, // not removable, but the desktop's mount
        {"/run/media/u/CARD/x.mkv", true},
        {"/mnt/stick/x.mkv", true}, // removable, mounted anywhere
        {"/srv/disc/BDMV", true},
        {"/mnt/data/x.mkv", false}, // a fixed disk under /mnt
        {"/mnt/x.mkv", false},
        {"/media/x.mkv", false}, // /media itself is no volume of the desktop's
        {"/media/u/USB DISKS/x.mkv", false},
        {"/home/u/media/x.mkv", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(volumes.isExternal(QString::fromUtf8(c.path)), c.external) << c.path;
    EXPECT_FALSE(FakeMountedVolumes("").isExternal("/media/u/X/x.mkv")) << "no table, no volume";
}

// The Linux side over a made-up sysfs: a partition's flag is its disk's.
TEST(MountedVolumesTest, ReadsTheRemovableFlagFromSysfs)
{
    const QString root = test::makeTempDir("sys");
    const auto write = [](const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    const QString devices = root + "/devices/pci0/usb1";
    write(devices + "/block/sdb/removable", "1\n");
    write(devices + "/block/sdb/sdb1/partition", "1\n");
    write(devices + "/block/sdb/sdb1/removable",
          "0\n"); // ignored: partitions carry no flag of their own
    write(devices + "/block/sda/removable", "0\n");
    write(devices + "/block/sda/sda2/partition", "2\n");
    write(devices + "/block/sr0/removable", "1\n");
    QDir().mkpath(root + "/dev/block");
    // The target comes first and the link's name second. The links lead out of dev/block into the
    // device tree, so the disk's flag is found only by resolving them.
    QFile::link(devices + "/block/sdb/sdb1", root + "/dev/block/8:17");
    QFile::link(devices + "/block/sda/sda2", root + "/dev/block/8:2");
    QFile::link(devices + "/block/sr0", root + "/dev/block/11:0");
    const QString mountinfo = root + "/mountinfo";
    write(mountinfo, table);

    const ProcMountedVolumes volumes(mountinfo, root);
    // 8:17 leads to sdb1, whose partition file sends the reader up to sdb and its flag "1"; the
    // "0" beside the partition must not win.
    EXPECT_TRUE(volumes.isExternal("/mnt/stick/x.mkv"));
    EXPECT_FALSE(volumes.isExternal("/mnt/data/x.mkv"));
    // sr0 has no partition file, so its own flag is read.
    EXPECT_TRUE(volumes.isExternal("/srv/disc"));
    EXPECT_FALSE(volumes.isRemovable({"/x", "ext4", "/dev/sde", 8, 64}))
        << "a device sysfs does not know";
    // Major number 0 ends the question before sysfs is looked at.
    EXPECT_FALSE(volumes.isRemovable({"/media", "tmpfs", "tmpfs", 0, 50}));
    EXPECT_FALSE(ProcMountedVolumes(root + "/missing", root).mountOf("/"));

    // The machine's own table answers for its root.
    EXPECT_TRUE(ProcMountedVolumes().mountOf(QDir::rootPath()));
}

} // namespace
} // namespace veltrine
