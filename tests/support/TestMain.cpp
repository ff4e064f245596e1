// GoogleTest entry point for tests that use Qt.
//
// The environment is isolated before the Qt application object exists, so
// QSettings, QStandardPaths and the run logs only ever see temporary folders.

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#ifdef VELTRINE_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
std::string g_home;
}

namespace veltrine::test {

QString isolatedHome() { return QString::fromStdString(g_home); }

QString binaryDir() { return QStringLiteral(VELTRINE_TEST_BINARY_DIR); }

QString sharedFixturesDir()
{
    return QStringLiteral(VELTRINE_TEST_SOURCE_DIR "/tests/fixtures/external");
}

QString makeTempDir(const QString& prefix)
{
    const QString path = isolatedHome() + "/tmp/" + prefix + "-"
                         + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(path);
    return path;
}

} // namespace veltrine::test

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/veltrine-test-XXXXXX";
    if (const char* base = std::getenv("TMPDIR"); base && *base) {
        std::string t = std::string(base) + "/veltrine-test-XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            return 2;
        g_home = buf.data();
    } else {
        if (!mkdtemp(tmpl))
            return 2;
        g_home = tmpl;
    }
    for (const char* sub : {"/config", "/state", "/data", "/cache", "/tmp", "/runtime"})
        std::filesystem::create_directories(g_home + sub);
    std::filesystem::permissions(g_home + "/runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("HOME", g_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (g_home + "/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_home + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_home + "/runtime").c_str(), 1);
    setenv("TMPDIR", (g_home + "/tmp").c_str(), 1);
    // The interface follows the system's languages when none is stored; tests
    // compare English texts whatever the machine's locale (tests of the
    // language choice set their own list).
    setenv("LANGUAGE", "en", 1);
    // No test reaches a real makemkvcon: unless the test's environment names
    // a program, the lookup is pinned to one that does not exist.
    if (const char* program = std::getenv("VELTRINE_MAKEMKVCON"); !program || !*program)
        setenv("VELTRINE_MAKEMKVCON", (g_home + "/no-makemkvcon").c_str(), 1);
#ifdef VELTRINE_TEST_GUI
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif

    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    TestApplication::setOrganizationName(QStringLiteral("Veltrine"));
    TestApplication::setApplicationName(QStringLiteral("VeltrineTests"));
    const int result = RUN_ALL_TESTS();

    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
    return result;
}
