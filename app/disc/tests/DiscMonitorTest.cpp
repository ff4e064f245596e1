/*
 * Checks how DiscMonitor turns a mount table into a list of disc volumes and when it announces a
 * change. One test writes a made-up table to a temporary file and rewrites it between refresh
 * calls, so the list and the signal count can be compared step by step. Another switches on a
 * pretend mode through launch arguments, and the last lets the monitor follow the kernel's own
 * table while a folder is mounted and unmounted.
 */
#include "DiscMonitor.h"
#include "SettingsManager.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace veltrine;

namespace {

// A mountinfo line for `path` (blanks escaped as the kernel does).
QByteArray mountLine(int id, const QString& path, const char* type = "ext4")
{
    // Blanks are the one thing escaped, so paths passed in must hold no tab, newline or backslash,
    // which the kernel escapes too.
    QByteArray escaped = path.toUtf8();
    escaped.replace(" ", "\\040");
    // The id doubles as the minor device number, so distinct ids give distinct devices: id 2
    // starts the line with "2 1 8:2 / ".
    return QByteArray::number(id) + " 1 8:" + QByteArray::number(id) + " / " + escaped
           + " rw,relatime shared:1 - " + type + " /dev/sdx rw\n";
}

// A failed ASSERT leaves just this helper, and the calling test runs on. Truncating lets a shorter
// table fully replace a longer one.
void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

class DiscMonitorTest : public ::testing::Test {
protected:
    // Must stay declared before `settings`, which is built from it.
    UserDefaults defaults{makeMemoryStore()};
    SettingsManager settings{defaults};
};

TEST_F(DiscMonitorTest, ListsTheVolumesHoldingBDMVInTableOrder)
{
    const QString root = test::makeTempDir("volumes");
    const QString folderDisc = root + "/HARBOUR LIGHTS";
    const QString fileDisc = root + "/FLAT";
    const QString stick = root + "/STICK";
    QDir().mkpath(folderDisc + "/BDMV");
    QDir().mkpath(fileDisc);
    QDir().mkpath(stick + "/Movies");
    // An empty plain file named BDMV marks a disc as well as a folder does.
    writeFile(fileDisc + "/BDMV", "");
    const QString table = root + "/mountinfo";
    const QByteArray base = mountLine(1, "/") + mountLine(2, fileDisc)
                            + mountLine(3, root + "/tmp", "tmpfs") + mountLine(4, folderDisc);
    writeFile(table, base);

    DiscMonitor monitor(settings, table);
    // The spy is attached after construction, so it counts changes made by refresh calls and not
    // the first reading.
    QSignalSpy changed(&monitor, &DiscMonitor::discsChanged);
    EXPECT_EQ(monitor.discs(), (QStringList{fileDisc, folderDisc}));
    EXPECT_EQ(monitor.firstDisc(), fileDisc);
    EXPECT_FALSE(monitor.isMakeMKVInstalled()) << "the test entry point hides any MakeMKV";

    monitor.refresh(); // the same list
    EXPECT_EQ(changed.size(), 0);
    writeFile(table, base + mountLine(5, stick)); // a stick holds no disc
    monitor.refresh();
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(monitor.discs().size(), 2);

    // FLAT still exists on disk with its BDMV; leaving the table is enough to drop it.
    writeFile(table, mountLine(1, "/") + mountLine(4, folderDisc) + mountLine(5, stick));
    monitor.refresh();
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(monitor.discs(), QStringList{folderDisc});

    writeFile(table, mountLine(1, "/") + mountLine(5, stick));
    monitor.refresh();
    EXPECT_EQ(changed.size(), 2);
    EXPECT_FALSE(monitor.firstDisc());
}

TEST_F(DiscMonitorTest, PretendModeFakesOneDisc)
{
    defaults.setArguments({"-UITestingDisc", "YES"});
    ASSERT_TRUE(settings.uiTestingDisc());
    // This table is never written, so the disc listed below can't come from one.
    DiscMonitor monitor(settings, test::makeTempDir() + "/no-table");
    QSignalSpy changed(&monitor, &DiscMonitor::discsChanged);
    EXPECT_EQ(monitor.discs(), QStringList{"/Volumes/UITEST_3D"});
    EXPECT_TRUE(monitor.isMakeMKVInstalled()) << "even without MakeMKV";
    monitor.refresh();
    monitor.refresh();
    EXPECT_EQ(changed.size(), 2) << "every refresh publishes";
    EXPECT_EQ(monitor.discs(), QStringList{"/Volumes/UITEST_3D"});
}

// A real mount, seen through the kernel's table without any call from the
// test. Root only; both folders lie in the build tree, on a disk file
// system (a bind mount keeps its source's type, and tmpfs is left out).
TEST_F(DiscMonitorTest, SeesABindMountComeAndGo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const QString base = test::binaryDir() + "/../disc-monitor-"
                         + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // cleanPath folds the "/../" away, because the monitor lists paths as the kernel reports them
    // and contains() compares plain strings.
    const QString source = QDir::cleanPath(base + "/source");
    const QString target = QDir::cleanPath(base + "/HARBOUR LIGHTS");
    QDir().mkpath(source + "/BDMV");
    QDir().mkpath(target);
    // Set up before the mount so that skips and failed asserts clean up too. The unmount comes
    // first, or the removal would reach through the bind mount into the source.
    const auto cleanUp = qScopeGuard([&] {
        ::umount2(QFile::encodeName(target).constData(), MNT_DETACH);
        QDir(base).removeRecursively();
    });

    DiscMonitor monitor(settings);
    ASSERT_FALSE(monitor.discs().contains(target));
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(),
                nullptr, MS_BIND, nullptr)
        != 0)
        GTEST_SKIP() << "mounting refused: " << std::strerror(errno);

    const auto waitFor = [&](bool present) {
        QDeadlineTimer deadline(test::patienceMs);
        // Running the event loop lets the monitor notice the change itself; the final comparison
        // decides, not the reason the loop ended.
        while (monitor.discs().contains(target) != present && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return monitor.discs().contains(target) == present;
    };
    EXPECT_TRUE(waitFor(true)) << "the mount shows up by itself";
    EXPECT_GT(monitor.wakeCount(), 0);
    // Without MNT_DETACH this fails with EBUSY if anything still holds a file open on the mount.
    ASSERT_EQ(::umount2(QFile::encodeName(target).constData(), 0), 0) << std::strerror(errno);
    EXPECT_TRUE(waitFor(false)) << "and goes away with the unmount";
}

} // namespace
