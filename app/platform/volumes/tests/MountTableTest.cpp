/*
 * Checks the parsing and lookup of the mount table on made-up text, then the watcher on a plain
 * file and on the running system's own table. The text comes from one helper that writes lines in
 * the kernel's layout, so each test varies just the fields it is about. The watcher tests call
 * refresh() by hand, except the last, which needs only the read done on construction and therefore
 * a system that provides /proc.
 */
#include "MountTable.h"
#include "MountTableWatcher.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

namespace veltrine {
namespace {

QByteArray line(const char* id, const char* device, const char* mountPoint, const char* type,
                const char* source = "/dev/sda1", const char* optional = "shared:1")
{
    // An empty `optional` leaves two blanks in a row before the dash, which the parser must treat
    // as one gap. The dash is then field 6; with the default it is field 7, and with two optional
    // fields it is field 8.
    return QByteArray(id) + " 1 " + device + " / " + mountPoint + " rw,relatime " + optional + " - "
           + type + ' ' + source + " rw\n";
}

TEST(MountTableTest, ReadsTheKernelsLines)
{
    // One table of lines as /proc/self/mountinfo gives them.
    QByteArray text;
    text += line("20", "0:21", "/proc", "proc", "proc");
    text += line("21", "0:22", "/sys", "sysfs", "sysfs");
    text += line("22", "0:23", "/sys/fs/cgroup", "cgroup2", "cgroup2");
    text += line("23", "8:1", "/", "ext4");
    text += line("24", "0:25", "/run", "tmpfs", "tmpfs");
    text += line("25", "11:0", "/media/u/HARBOUR\\040LIGHTS", "udf", "/dev/sr0");
    text += line("26", "0:40", "/misc", "autofs", "systemd-1");
    text += line("27", "0:41", "/net/share", "nfs4", "nas:/export");
    text += line("28", "0:42", "/net/win", "cifs", "//nas/x");
    text += line("29", "0:43", "/home/u/remote", "fuse.sshfs", "u@host:");
    // The doubled backslashes put the escapes into the text undecoded, so the parser meets them as
    // the kernel writes them.
    text += line("30", "8:17", "/mnt/tab\\011new\\012back\\134slash", "vfat", "/dev/sdb1", "");
    text += line("31", "8:33", "/media/u/STICK", "exfat", "/dev/sdc1", "master:3 propagate_from:2");
    text += "not a mount line\n";
    text += "32 1 8:1 / /broken rw\n"; // no separator
    text += line("33", "0:44", "/media/u/HARBOUR\\040LIGHTS", "ext4",
                 "/dev/loop0"); // mounted over: last line counts
    text += line("34", "8:1", "/home", "ext4", "/dev/sda2", "");
    const MountTable table = MountTable::parse(text);

    // Sixteen lines go in; the one without the form and the one without a separator are dropped.
    // The covered disc still counts, as entries() does not reduce stacks.
    ASSERT_EQ(table.entries().size(), 14);
    const MountPoint& disc = table.entries().at(5);
    EXPECT_EQ(disc.path, "/media/u/HARBOUR LIGHTS");
    EXPECT_EQ(disc.type, "udf");
    EXPECT_EQ(disc.source, "/dev/sr0");
    EXPECT_EQ(disc.major, 11u);
    EXPECT_EQ(disc.minor, 0u);

    QStringList kept;
    for (const MountPoint& mount : table.volumes())
        kept << mount.path + u' ' + mount.type;
    // HARBOUR LIGHTS comes after STICK, at the place of its last line (33) and not its first (25),
    // and with the type of the mount on top.
    EXPECT_EQ(kept, (QStringList{"/ ext4", "/mnt/tab\tnew\nback\\slash vfat", "/media/u/STICK exfat",
                                 "/media/u/HARBOUR LIGHTS ext4", "/home ext4"}));
}

TEST(MountTableTest, DecodesOnlyTheKernelsEscapes)
{
    // The expected text is UTF-8 as well. "\303\251" are the bytes 195 and 169, which together
    // form one "é", so decoding each escape to a character by itself would fail here.
    const struct {
        const char* field;
        const char* decoded;
    } cases[] = {
        {"/media/u/HARBOUR\\040LIGHTS", "/media/u/HARBOUR LIGHTS"},
        {"a\\011b\\012c\\134d", "a\tb\nc\\d"},
        {"\\303\\251t\\303\\251", "été"}, // bytes of UTF-8
        {"trailing\\04", "trailing\\04"}, // too short to be an escape
        {"\\08", "\\08"},
        {"\\400", "\\400"}, // beyond one byte
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MountTable::decodeField(c.field), QString::fromUtf8(c.decoded)) << c.field;
}

TEST(MountTableTest, FindsTheMountThatHoldsAPath)
{
    QByteArray text;
    text += line("1", "8:1", "/", "ext4");
    text += line("2", "8:17", "/media/u/Disk", "ext4");
    text += line("3", "8:33", "/media/u/Disk", "vfat"); // on top
    text += line("4", "8:49", "/media/u/DiskTwo", "ext4");
    // The two mounts on Disk have paths of equal length, so only their order in the text makes
    // vfat the answer.
    const MountTable table = MountTable::parse(text);

    const auto typeOf = [&](const char* path) {
        const std::optional<MountPoint> mount = table.mountOf(QString::fromUtf8(path));
        return mount ? mount->path + u' ' + mount->type : QString();
    };
    EXPECT_EQ(typeOf("/media/u/Disk/x.mkv"), "/media/u/Disk vfat");
    EXPECT_EQ(typeOf("/media/u/Disk"), "/media/u/Disk vfat");
    EXPECT_EQ(typeOf("/media/u/DiskTwo/x"), "/media/u/DiskTwo ext4");
    // Shares the prefix "/media/u/Disk", but the next character is "2" and not a slash, so only
    // the root holds it.
    EXPECT_EQ(typeOf("/media/u/Disk2/x"), "/ ext4");
    // Cleaned to "/media/u/Other/x", which has left the disk.
    EXPECT_EQ(typeOf("/media/u/Disk/../Other/x"), "/ ext4");
    EXPECT_FALSE(MountTable().mountOf("/x"));
}

TEST(MountTableWatcherTest, ReadsItsFileAgainWhenAsked)
{
    const QString path = test::makeTempDir() + "/mountinfo";
    const auto write = [&](const QByteArray& text) {
        QFile file(path);
        // Truncates the file in place instead of replacing it: the watcher reads through the
        // descriptor it opened on construction and would not see a new file under the same name.
        // The file closes when the lambda ends, so its text is written out before the next read.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    write(line("1", "8:1", "/", "ext4"));
    MountTableWatcher watcher(path);
    QSignalSpy changed(&watcher, &MountTableWatcher::changed);
    ASSERT_EQ(watcher.table().entries().size(), 1);

    write(line("1", "8:1", "/", "ext4") + line("2", "11:0", "/media/u/DISC", "udf"));
    EXPECT_EQ(watcher.table().entries().size(), 1) << "read only when asked";
    watcher.refresh();
    EXPECT_EQ(changed.size(), 1);
    ASSERT_EQ(watcher.table().entries().size(), 2);
    EXPECT_EQ(watcher.table().entries().at(1).path, "/media/u/DISC");
    // A refresh by hand is not counted; the count rises only when the notifier fires.
    EXPECT_EQ(watcher.wakeCount(), 0);

    // With no descriptor there is nothing to read, and refreshing must leave the table empty
    // without failing.
    MountTableWatcher missing(path + ".missing");
    EXPECT_TRUE(missing.table().entries().isEmpty());
    missing.refresh();
    EXPECT_TRUE(missing.table().entries().isEmpty());
}

TEST(MountTableWatcherTest, ReadsTheKernelsTable)
{
    MountTableWatcher watcher;
    EXPECT_TRUE(watcher.table().mountOf("/")) << "every system has a root";
}

} // namespace
} // namespace veltrine
