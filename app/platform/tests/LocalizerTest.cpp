/*
 * Checks how the interface language is picked from a launch argument, a stored choice or the
 * system's language list, and which translation results. Each test gets a fresh in-memory
 * UserDefaults, installed as the process-wide instance. Tests change settings through m_defaults
 * and read the outcome through L() and the language functions.
 */
#include "Localizer.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

using namespace veltrine;

namespace {

class LocalizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The raw pointer stays usable after ownership moves on, because setStandard() releases
        // the instance and never deletes it.
        auto defaults = std::make_unique<UserDefaults>(makeMemoryStore());
        m_defaults = defaults.get();
        UserDefaults::setStandard(std::move(defaults));
        language::setTranslationsFolder(":/test-i18n");
        // An empty list keeps the languages of the machine running the tests out of the results.
        language::setSystemLanguages({});
    }
    void TearDown() override
    {
        language::resetSystemLanguages();
        language::setTranslationsFolder(":/i18n");
    }
    UserDefaults* m_defaults = nullptr;
};

constexpr char key[] = "Not an MKV file.";

} // namespace

TEST_F(LocalizerTest, ChosenLanguageSelectsItsTranslation)
{
    m_defaults->setValue(keys::language, "de");
    EXPECT_EQ(L(key), QString::fromUtf8("Keine MKV-Datei."));
    EXPECT_EQ(language::currentLocaleIdentifier(), "de");
    EXPECT_EQ(language::currentLocale().language(), QLocale::German);

    // A language without translations falls back to the English key, while
    // the locale still follows the choice.
    m_defaults->setValue(keys::language, "xx");
    EXPECT_EQ(L(key), QString::fromUtf8(key));
    EXPECT_EQ(language::currentLocaleIdentifier(), "xx");
    EXPECT_EQ(language::effectiveLanguage(), "xx");
}

TEST_F(LocalizerTest, LaunchArgumentBeatsTheStoredChoice)
{
    m_defaults->setValue(keys::language, "de");
    m_defaults->setArguments({"app", "-language", "en"});
    EXPECT_EQ(L(key), QString::fromUtf8(key));
    EXPECT_EQ(language::currentLocaleIdentifier(), "en");
}

TEST_F(LocalizerTest, SystemChoiceFollowsTheSystemLanguages)
{
    struct Case {
        QStringList system;
        const char* locale;
        const char* effective;
    };
    // The first system language decides: {"fr-FR", "de"} keeps the fr-FR locale but yields
    // English, although German has a translation. The region is dropped only for the translation,
    // as in de-AT to de, and pt_BR is normalised to pt-BR.
    const Case cases[] = {
        {{}, "en", "en"},
        {{"de-AT", "en-US"}, "de-AT", "de"},
        {{"de"}, "de", "de"},
        {{"zh-Hans-CN"}, "zh-Hans-CN", "zh-Hans"},
        {{"fr-FR", "de"}, "fr-FR", "en"},
        {{"pt_BR"}, "pt-BR", "en"},
    };
    for (const Case& c : cases) {
        language::setSystemLanguages(c.system);
        // A missing key and the stored word "system" must behave alike. The last pass leaves
        // "system" stored, which the L() check after the loop relies on.
        for (const char* choice : {"", "system"}) {
            if (*choice)
                m_defaults->setValue(keys::language, choice);
            else
                m_defaults->remove(keys::language);
            EXPECT_EQ(language::currentLocaleIdentifier(), c.locale)
                << c.system.join(",").toStdString();
            EXPECT_EQ(language::effectiveLanguage(), c.effective)
                << c.system.join(",").toStdString();
        }
    }
    language::setSystemLanguages({"zh-Hans-CN"});
    EXPECT_EQ(L(key), QString::fromUtf8("不是 MKV 文件。"));
}

TEST_F(LocalizerTest, ShippedLocalizationsComeFromTheTranslationFiles)
{
    QStringList codes = language::shippedLocalizations();
    // Sorted so that the order in which the files are listed does not matter.
    codes.sort();
    EXPECT_EQ(codes, QStringList({"de", "en", "zh-Hans"}));
}
