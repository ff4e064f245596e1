#include "Localizer.h"

#include "SettingsKeys.h"
#include "UserDefaults.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QTranslator>

#include <memory>
#include <optional>

namespace veltrine {

namespace {

struct LanguageState {
    QMutex mutex;
    std::optional<QStringList> systemLanguages;
    QString translationsFolder = QStringLiteral(":/i18n");
    QHash<QString, std::shared_ptr<QTranslator>> translators; // null: none shipped
};

LanguageState& state()
{
    static auto* s = new LanguageState; // immortal: lookups may come late at quit
    return *s;
}

QString normalized(QString code)
{
    code.replace(u'_', u'-');
    return code;
}

QStringList systemLanguageList()
{
    LanguageState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.systemLanguages)
            return *s.systemLanguages;
    }
    return QLocale::system().uiLanguages();
}

QString storedLanguageChoice()
{
    return UserDefaults::standard().string(QLatin1String(keys::language)).value_or(QStringLiteral("system"));
}

std::shared_ptr<QTranslator> translatorFor(const QString& code)
{
    LanguageState& s = state();
    QMutexLocker lock(&s.mutex);
    const auto it = s.translators.constFind(code);
    if (it != s.translators.constEnd())
        return *it;
    auto translator = std::make_shared<QTranslator>();
    if (code.contains(u'/') || !translator->load(s.translationsFolder + u'/' + code + QStringLiteral(".qm")))
        translator.reset();
    s.translators.insert(code, translator);
    return translator;
}

} // namespace

namespace language {

QString systemLocaleIdentifier()
{
    const QStringList list = systemLanguageList();
    if (list.isEmpty() || list.front().isEmpty())
        return QStringLiteral("en");
    return normalized(list.front());
}

QLocale systemLocale() { return QLocale(systemLocaleIdentifier()); }

QString currentLocaleIdentifier()
{
    const QString choice = storedLanguageChoice();
    if (choice != u"system")
        return choice;
    return systemLocaleIdentifier();
}

QLocale currentLocale() { return QLocale(currentLocaleIdentifier()); }

QStringList shippedLocalizations()
{
    QString folder;
    {
        LanguageState& s = state();
        QMutexLocker lock(&s.mutex);
        folder = s.translationsFolder;
    }
    QStringList codes;
    for (const QString& file : QDir(folder).entryList({QStringLiteral("*.qm")}, QDir::Files))
        codes << file.chopped(3);
    if (!codes.contains(u"en"))
        codes << QStringLiteral("en");
    return codes;
}

QString effectiveLanguage()
{
    const QString choice = storedLanguageChoice();
    if (choice != u"system")
        return choice;
    const QString id = systemLocaleIdentifier();
    const QStringList available = shippedLocalizations();
    if (available.contains(id))
        return id;
    const QLocale locale(id);
    const QString languageCode = QLocale::languageToCode(locale.language());
    const QString withScript = languageCode + u'-' + QLocale::scriptToCode(locale.script());
    if (available.contains(withScript))
        return withScript;
    // The identifier's own first subtag, so codes Qt does not know still match.
    const QString firstSubtag = id.section(u'-', 0, 0);
    if (available.contains(firstSubtag))
        return firstSubtag;
    if (available.contains(languageCode))
        return languageCode;
    return QStringLiteral("en");
}

QString translate(const QString& languageCode, const char* key)
{
    if (const auto translator = translatorFor(languageCode)) {
        const QString text = translator->translate(translationContext, key);
        if (!text.isEmpty())
            return text;
    }
    return QString::fromUtf8(key);
}

void setSystemLanguages(const QStringList& identifiers)
{
    QMutexLocker lock(&state().mutex);
    state().systemLanguages = identifiers;
}

void resetSystemLanguages()
{
    QMutexLocker lock(&state().mutex);
    state().systemLanguages.reset();
}

void setTranslationsFolder(const QString& resourceFolder)
{
    QMutexLocker lock(&state().mutex);
    state().translationsFolder = resourceFolder;
    state().translators.clear();
}

} // namespace language

QString L(const char* englishKey) { return language::translate(language::effectiveLanguage(), englishKey); }

QString L(const QString& englishKey)
{
    const QByteArray utf8 = englishKey.toUtf8();
    return L(utf8.constData());
}

} // namespace veltrine
