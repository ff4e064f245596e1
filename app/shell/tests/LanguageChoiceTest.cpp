/*
 * Checks how the language choice is stored, resolved and used. The choice sits under one key, and
 * applyLanguagePreference() copies it to a mirror key, from which the running language is worked
 * out once and then kept until it is reset. Texts, number formats and the manual link follow the
 * choice in effect, while Qt's own translations take the language they are given. The last part
 * covers relaunching, first with a recording handler and then with a real shell.
 */
#include "LanguageChoice.h"
#include "ProcessLauncher.h"
#include "SettingsKeys.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTimer>

using namespace veltrine;

namespace {

// Gives each test empty in-memory defaults, no system languages and an undecided running language.
// These are process-wide settings, so TearDown() puts back all but the defaults, which the next
// SetUp() replaces.
class LanguageChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The raw pointer is taken before the move because setStandard() receives the ownership;
        // the tests keep using it to write values.
        auto defaults = std::make_unique<UserDefaults>(makeMemoryStore());
        m_defaults = defaults.get();
        UserDefaults::setStandard(std::move(defaults));
        language::setTranslationsFolder(":/offered-i18n");
        language::setSystemLanguages({});
        // Comes last: a running language kept from an earlier test would hide the new defaults and
        // system list.
        language::resetRunningLanguage();
    }
    void TearDown() override
    {
        // A handler set by a test captures that test's locals by reference, so it must not outlive
        // the test.
        ProcessLauncher::resetHandler();
        language::resetSystemLanguages();
        language::resetRunningLanguage();
        language::setTranslationsFolder(":/i18n");
    }
    UserDefaults* m_defaults = nullptr;
};

} // namespace

TEST_F(LanguageChoiceTest, OffersTheShippedLanguagesByTheirOwnNames)
{
    EXPECT_EQ(language::availableLanguages(),
              QStringList({"de", "en", "fr"})); // Deutsch, English, Français; no Base

    struct Case {
        const char* code;
        const char* name;
    };
    // Names are also given for languages that are not offered, such as es. A code without a known
    // name is shown with a capital first letter: xx becomes Xx.
    const Case cases[] = {
        {"de", "Deutsch"},       {"en", "English"},      {"fr", "Français"}, {"es", "Español"},
        {"zh-Hans", "简体中文"}, {"pt-BR", "Português"}, {"xx", "Xx"},       {"qqq", "Qqq"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(language::languageDisplayName(c.code), QString::fromUtf8(c.name)) << c.code;
}

TEST_F(LanguageChoiceTest, PreferenceMirrorFollowsTheChoiceUnlessGivenAtLaunch)
{
    m_defaults->setValue(keys::language, "de");
    language::applyLanguagePreference();
    EXPECT_EQ(m_defaults->persistentValue(keys::appleLanguages).toStringList(), QStringList{"de"});

    m_defaults->setValue(keys::language, "system");
    language::applyLanguagePreference();
    // Choosing "system" removes the mirror instead of storing a value in it, which leaves the
    // system's own list to decide.
    EXPECT_FALSE(m_defaults->persistentValue(keys::appleLanguages).isValid());

    // A launch argument wins for this run and writes nothing, whatever is stored.
    m_defaults->setArguments({"Veltrine", "-language", "fr"});
    m_defaults->setValue(keys::language, "de");
    language::applyLanguagePreference();
    EXPECT_FALSE(m_defaults->persistentValue(keys::appleLanguages).isValid());
    EXPECT_EQ(language::effectiveLanguage(), "fr");
    // The text lookup follows the argument as well, although the stored choice is de.
    EXPECT_EQ(L("Not an MKV file."), "Pas un fichier MKV.");
}

TEST_F(LanguageChoiceTest, RunningLanguageComesFromTheMirrorElseTheSystem)
{
    struct Case {
        QStringList mirror;
        QStringList system;
        const char* running;
    };
    // Regional tags match their base language, so de-AT gives de. A mirror that matches nothing
    // ends at en and does not fall through to the system list: xx with de-DE gives en, not de.
    const Case cases[] = {
        {{}, {}, "en"},
        {{}, {"de-AT", "fr"}, "de"},
        {{}, {"it-IT", "fr-CA"}, "fr"}, // the first preference that matches
        {{"fr"}, {"de-DE"}, "fr"},
        {{"xx"}, {"de-DE"}, "en"},
    };
    for (const Case& c : cases) {
        // An empty mirror stands for a missing key, so the value of the previous row has to be
        // removed.
        if (c.mirror.isEmpty())
            m_defaults->remove(keys::appleLanguages);
        else
            m_defaults->setValue(keys::appleLanguages, c.mirror);
        language::setSystemLanguages(c.system);
        // Without this the first row's result would be kept for the rows after it.
        language::resetRunningLanguage();
        EXPECT_EQ(language::runningLanguage(), c.running)
            << c.mirror.join(",").toStdString() << " / " << c.system.join(",").toStdString();
    }

    // Fixed once worked out: a new choice does not change it until a relaunch.
    m_defaults->setValue(keys::appleLanguages, QStringList{"de"});
    language::resetRunningLanguage();
    ASSERT_EQ(language::runningLanguage(), "de");
    m_defaults->setValue(keys::language, "fr");
    // Writes fr to the mirror, yet the running language stays de because it was already worked out
    // above; the difference between the two is what calls for a relaunch.
    language::applyLanguagePreference();
    EXPECT_EQ(language::runningLanguage(), "de");
    EXPECT_NE(language::effectiveLanguage(), language::runningLanguage()) << "a relaunch is due";

    // A chosen language without translations reads in the running language.
    m_defaults->setValue(keys::language, "xx");
    EXPECT_EQ(language::lookupLanguage(), "de");
    EXPECT_EQ(L("Not an MKV file."), "Keine MKV-Datei.");
}

TEST_F(LanguageChoiceTest, ManualLinkUsesTheLanguageInEffect)
{
    m_defaults->setValue(keys::language, "de");
    EXPECT_TRUE(language::manualURL().toString().endsWith("/de/manual"));
    EXPECT_TRUE(language::manualURL().isValid());
    m_defaults->setValue(keys::language, "system");
    // With "system" chosen and no mirror stored, the system list decides, and fr-CH leads to the
    // fr page.
    language::setSystemLanguages({"fr-CH"});
    EXPECT_TRUE(language::manualURL().path().endsWith("/fr/manual"));
}

TEST_F(LanguageChoiceTest, FormatKeyFillsPlaceholdersAfterTheLookup)
{
    struct Case {
        const char* language;
        const char* text;
        QVariantList args;
        const char* expected;
    };
    // Rounding and the decimal sign come from the format and the language: 23.976 with one decimal
    // reads 24.0 in English and 24,0 in German. Numbered placeholders pick their argument by
    // position, %% gives one percent sign, and %d is left as written even when an argument is
    // there.
    const Case cases[] = {
        {"en", "%lld files", {qint64(3)}, "3 files"},
        {"en", "Version %@", {QString()}, "Version "},
        {"en", "%.1f fps at %.3fx", {23.976, 1.5}, "24.0 fps at 1.500x"},
        {"de", "%.1f fps at %.3fx", {23.976, 1.5}, "24,0 fps at 1,500x"},
        {"en", "%lld%% done", {qint64(50)}, "50% done"},
        {"en", "%2$@ before %1$@", {QString("a"), QString("b")}, "b before a"},
        {"en", "%@ and %@", {QString("one")}, "one and %@"}, // no argument left: kept as written
        {"en", "100% sure %d", {qint64(1)}, "100% sure %d"},
        {"en", "%lld", {qint64(12345678)}, "12345678"}, // whole numbers have no grouping
        {"en", "ends with %", {}, "ends with %"},
    };
    for (const Case& c : cases) {
        m_defaults->setValue(keys::language, c.language);
        EXPECT_EQ(formatKey(c.text, c.args), QString::fromUtf8(c.expected)) << c.text;
    }
    m_defaults->setValue(keys::language, "en");
    EXPECT_EQ(Lf("Version %@", "1.0.0"), "Version 1.0.0");
}

TEST_F(LanguageChoiceTest, RelaunchPassesThePathAsAnArgumentAndQuits)
{
    QString program;
    QStringList arguments;
    // Records the command instead of starting anything.
    ProcessLauncher::setHandler([&](const QString& p, const QStringList& a) {
        program = p;
        arguments = a;
        return false; // a failed start still quits
    });
    bool quit = false;
    QTimer guard;
    guard.setSingleShot(true);
    // Ends the loop with 1 if no quit arrives, so a result of 0 can only come from the relaunch.
    QObject::connect(&guard, &QTimer::timeout, [&] { QCoreApplication::exit(1); });
    // Called before exec(), where a direct quit would have no effect; the request has to wait in
    // the event queue until the loop runs.
    language::relaunchApp();
    guard.start(test::patienceMs);
    quit = QCoreApplication::exec() == 0;
    EXPECT_TRUE(quit) << "relaunch asks the application to quit";
    EXPECT_EQ(program, "/bin/sh");
    ASSERT_EQ(arguments.size(), 4);
    EXPECT_EQ(arguments[0], "-c");
    // After -c and the script, the shell takes the next arguments as $0 and $1, here the program's
    // path and the process to wait for. The quotes around them keep a path with spaces in one
    // piece.
    EXPECT_EQ(arguments[1], "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$0\"");
    EXPECT_EQ(arguments[2], QCoreApplication::applicationFilePath());
    EXPECT_EQ(arguments[3], QString::number(QCoreApplication::applicationPid()));
}

TEST_F(LanguageChoiceTest, RelaunchShellStartsAProgramWhosePathHasSpacesAndQuotes)
{
    // Each special character here would break or change the command if the path were pasted into
    // the script text.
    const QString folder = test::makeTempDir("relaunch") + "/it's a \"new\" $HOME; folder";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString standIn = folder + "/Veltrine stand-in";
    const QString marker = test::makeTempDir("marker") + "/started";
    {
        QFile script(standIn);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Writes its own path and its argument count; the marker's place comes through the
        // environment because the relaunch passes no arguments.
        script.write("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > \"$RELAUNCH_MARKER\"\n");
    }
    QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("RELAUNCH_MARKER", marker.toUtf8());

    // The application that asks for the relaunch, still quitting.
    QProcess quitting;
    // With its input left open, cat waits until it is killed, so the test decides when the process
    // ends.
    quitting.start("cat", {});
    ASSERT_TRUE(quitting.waitForStarted());
    const language::ProcessCommand command = language::relaunchCommand(standIn,
                                                                       quitting.processId());
    ASSERT_TRUE(ProcessLauncher::startDetached(command.program, command.arguments));
    // Long enough for several of the shell's 0.1 second checks, which must all find the process
    // alive.
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(marker)) << "started while the application still ran";
    quitting.kill();
    // Also collects the ended child. Until then its process number still exists, kill -0 succeeds
    // and the shell goes on waiting.
    ASSERT_TRUE(quitting.waitForFinished());

    // Until the stand-in has written its whole line (it ends with the count).
    const auto written = [&] {
        QFile result(marker);
        return result.open(QIODevice::ReadOnly) ? QString::fromUtf8(result.readAll()) : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return written().contains(u'|'); }, test::patienceMs))
        << "the stand-in never started";
    // The wait above is met by the bar alone; this leaves time for the count after it.
    QTest::qWait(50);
    EXPECT_EQ(written(), standIn + "|0") << "started with no file arguments";
}

TEST_F(LanguageChoiceTest, QtsOwnTranslationsFollowTheRunningLanguage)
{
    // False means nothing was installed: neither en nor the unknown xx has a translation to load,
    // while de does.
    EXPECT_FALSE(language::installPlatformTranslations("en"));
    EXPECT_FALSE(language::installPlatformTranslations("xx"));
    ASSERT_TRUE(language::installPlatformTranslations("de"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
}
