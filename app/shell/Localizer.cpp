/*
 * Works out the interface language and turns English keys into texts of that language. L asks
 * lookupLanguage for the language and translate for the text, and translate falls back to the key
 * itself; formatKey fills placeholders in a text it is given. Overrides, loaded translators and
 * kept answers live in one LanguageState behind a mutex. That mutex is not recursive, so the
 * functions here release it before they call another function that locks it.
 */
#include "Localizer.h"

#include "HelpLinks.h"
#include "ProcessLauncher.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibraryInfo>
#include <QMap>
#include <QMutex>
#include <QTranslator>

#include <algorithm>

#include <memory>
#include <optional>

namespace veltrine {

namespace {

struct LanguageState {
    QMutex mutex;
    // Replaces the system's own list while set. An empty list counts as set too and leads to "en".
    std::optional<QStringList> systemLanguages;
    QString translationsFolder = QStringLiteral(":/i18n");
    QHash<QString, std::shared_ptr<QTranslator>> translators; // null: none shipped
    // Holds the sorted list from the first call on, so a later change of locale does not reorder
    // it.
    std::optional<QStringList> available;
    std::optional<QString> running;
};

LanguageState& state()
{
    static auto* s = new LanguageState; // immortal: lookups may come late at quit
    return *s;
}

// Brings both spellings to the hyphen form that the comparisons use: "zh_Hant" becomes "zh-Hant".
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

// Read from the defaults at each call, so a new choice counts from the next look-up on. No stored
// value means "system".
QString storedLanguageChoice()
{
    return UserDefaults::standard().string(QLatin1String(keys::language)).value_or(QStringLiteral("system"));
}

// The shared pointer keeps a translator alive for its caller even if setTranslationsFolder empties
// the cache meanwhile.
std::shared_ptr<QTranslator> translatorFor(const QString& code)
{
    LanguageState& s = state();
    QMutexLocker lock(&s.mutex);
    const auto it = s.translators.constFind(code);
    if (it != s.translators.constEnd())
        return *it;
    auto translator = std::make_shared<QTranslator>();
    // A code with a slash would point into another folder and is refused. The null result is
    // stored as well, so a missing file is tried only once per folder.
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

// The choice is not matched against the shipped translations. With a system language of "nl-NL"
// and no Dutch file, number formats stay Dutch while the texts come from another language.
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
    // Drops the ".qm" ending: "de.qm" gives "de".
    for (const QString& file : QDir(folder).entryList({QStringLiteral("*.qm")}, QDir::Files))
        codes << file.chopped(3);
    // English needs no file, because the keys are the English texts.
    if (!codes.contains(u"en"))
        codes << QStringLiteral("en");
    return codes;
}

// An explicit choice is returned without checking that it is shipped, which is why lookupLanguage
// tests it again. For "system" the match goes from exact to general: "zh-TW" is tried as it is,
// then as "zh-Hant", then as "zh", and "en" is the last resort.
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
    // Differs from the first subtag where Qt maps an older code to its current one, such as "iw"
    // to "he".
    if (available.contains(languageCode))
        return languageCode;
    return QStringLiteral("en");
}

QString translate(const QString& languageCode, const char* key)
{
    if (const auto translator = translatorFor(languageCode)) {
        const QString text = translator->translate(translationContext, key);
        // An empty answer means the file has no entry for this key.
        if (!text.isEmpty())
            return text;
    }
    return QString::fromUtf8(key);
}

// Does not touch a running language that was already worked out; resetRunningLanguage is needed
// for that.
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
    // Both caches were read from the previous folder and would otherwise keep serving it.
    state().translators.clear();
    state().available.reset();
}

// The next runningLanguage call matches the preferences afresh, which is also needed after a
// switch of folder because setTranslationsFolder leaves this value alone.
void resetRunningLanguage()
{
    QMutexLocker lock(&state().mutex);
    state().running.reset();
}

// Each preference goes through all its forms before the next one is tried. With "nl-BE", "de-AT"
// and the files "de" and "en", nothing fits the first; the second fails as "de-AT" and "de-Latn"
// and then matches "de".
QString bestLocalization(const QStringList& preferences, const QStringList& available)
{
    for (const QString& preference : preferences) {
        const QString id = normalized(preference);
        if (id.isEmpty())
            continue;
        if (available.contains(id))
            return id;
        const QLocale locale(id);
        const QString languageCode = QLocale::languageToCode(locale.language());
        const QString withScript = languageCode + u'-' + QLocale::scriptToCode(locale.script());
        // An unknown identifier gives the C locale, whose codes say nothing about the preference,
        // so derived names are tried only for languages Qt knows.
        if (locale.language() != QLocale::C && available.contains(withScript))
            return withScript;
        // The identifier's own first subtag, so codes Qt does not know still match.
        const QString firstSubtag = id.section(u'-', 0, 0);
        if (available.contains(firstSubtag))
            return firstSubtag;
        if (locale.language() != QLocale::C && available.contains(languageCode))
            return languageCode;
    }
    return QStringLiteral("en");
}

QStringList availableLanguages()
{
    LanguageState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.available)
            return *s.available;
    }
    // Sorting calls functions that take the same mutex, so the lock must not be held here.
    QStringList codes = shippedLocalizations();
    codes.removeAll(QStringLiteral("Base"));
    QCollator collator(currentLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(codes.begin(), codes.end(), [&](const QString& a, const QString& b) {
        return collator.compare(languageDisplayName(a), languageDisplayName(b)) < 0;
    });
    QMutexLocker lock(&s.mutex);
    if (!s.available)
        s.available = codes;
    return *s.available;
}

QString languageDisplayName(const QString& code)
{
    const QString id = normalized(code);
    const QLocale locale(id);
    QString name;
    if (locale.language() != QLocale::C) {
        name = locale.nativeLanguageName();
        if (!id.contains(u'-')) {
            // A bare language code: Qt names the variant of the language's
            // default territory ("American English"); take the name most of
            // the language's locales share instead ("English").
            QMap<QString, int> counts;
            for (const QLocale& other : QLocale::matchingLocales(locale.language(), locale.script(), QLocale::AnyTerritory))
                ++counts[other.nativeLanguageName()];
            // Starts from the count of Qt's own name, so that name wins a tie.
            int best = counts.value(name);
            for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
                if (it.value() > best && !it.key().isEmpty()) {
                    best = it.value();
                    name = it.key();
                }
            }
        }
    }
    if (name.isEmpty())
        name = code;
    if (name.isEmpty())
        return name;
    // The locale's own upper-casing is used because it can differ by language.
    return locale.toUpper(name.left(1)) + name.mid(1);
}

// Settled at the first call and then kept, so a preference stored later for the next launch does
// not change the language this process falls back to.
QString runningLanguage()
{
    LanguageState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.running)
            return *s.running;
    }
    QStringList preferences = UserDefaults::standard().stringList(QLatin1String(keys::appleLanguages)).value_or(QStringList());
    // A missing stored list and an empty one are treated alike: the system's languages decide.
    if (preferences.isEmpty())
        preferences = systemLanguageList();
    const QString running = bestLocalization(preferences, shippedLocalizations());
    QMutexLocker lock(&s.mutex);
    // Another thread may have stored its answer since the first check; that one stays, so all
    // callers see the same language.
    if (!s.running)
        s.running = running;
    return *s.running;
}

QString lookupLanguage()
{
    const QString effective = effectiveLanguage();
    // A choice without a shipped file, say "xx", would show bare English keys; the running
    // language is used instead.
    if (shippedLocalizations().contains(effective))
        return effective;
    return runningLanguage();
}

QUrl manualURL()
{
    // Takes the effective language, not the look-up language, so a choice without a shipped
    // translation still appears in the address.
    return QUrl(QString::fromLatin1(links::productSiteRoot) + effectiveLanguage() + QStringLiteral("/manual"));
}

void applyLanguagePreference()
{
    UserDefaults& defaults = UserDefaults::standard();
    if (defaults.argumentDomainContains(QLatin1String(keys::language)))
        return;
    const QString choice = storedLanguageChoice();
    // With the key removed, the next launch finds no list of its own and goes by the system's
    // languages; a list of one makes the choice its only preference.
    if (choice == u"system")
        defaults.remove(QLatin1String(keys::appleLanguages));
    else
        defaults.setValue(QLatin1String(keys::appleLanguages), QStringList{choice});
}

bool installPlatformTranslations(const QString& languageCode)
{
    auto* app = QCoreApplication::instance();
    if (!app || languageCode.isEmpty() || languageCode == u"en")
        return false;
    auto* translator = new QTranslator(app);
    // Qt tries the most specific file name first and then shorter ones, so "de-AT" can be served
    // by the file for "de".
    if (!translator->load(QLocale(normalized(languageCode)), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

ProcessCommand relaunchCommand(const QString& applicationPath)
{
    // The shell pauses for half a second before it starts the program, while the caller quits. The
    // path becomes $0 and is never parsed as script text.
    return {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.5; exec \"$0\""), applicationPath}};
}

void relaunchApp()
{
    const ProcessCommand command = relaunchCommand(QCoreApplication::applicationFilePath());
    (void)ProcessLauncher::startDetached(command.program, command.arguments); // a failure still quits
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace language

QString L(const char* englishKey) { return language::translate(language::lookupLanguage(), englishKey); }

QString L(const QString& englishKey)
{
    // The bytes need a named owner, because the pointer passed on must stay valid during the
    // look-up.
    const QByteArray utf8 = englishKey.toUtf8();
    return L(utf8.constData());
}

// Replaces %lld, %@, %.1f and %.3f, each also in a numbered form such as %2$@, in one pass, so
// inserted values are not scanned again. Numbered placeholders do not move the running position:
// "%2$@ of %lld" with the arguments 3 and "x" gives "x of 3".
QString formatKey(const QString& text, const QVariantList& arguments)
{
    QString out;
    out.reserve(text.size() + 16);
    qsizetype next = 0; // the argument the next unnumbered placeholder takes
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // A percent sign at the very end has nothing after it to form a placeholder and is copied.
        if (c != u'%' || i + 1 >= n) {
            out += c;
            continue;
        }
        if (text[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        qsizetype position = -1;
        qsizetype digits = j;
        while (digits < n && text[digits].isDigit())
            ++digits;
        // Digits are a position only when a dollar sign follows. In "%2$@" the position becomes 1,
        // counted from zero, and j moves on to the "@". In "%5lld" the digits stay in front, no
        // kind matches and the text is kept.
        if (digits > j && digits < n && text[digits] == u'$') {
            position = text.mid(j, digits - j).toLongLong() - 1;
            j = digits + 1;
        }
        enum class Kind { none, integer, object, fraction1, fraction3 };
        Kind kind = Kind::none;
        qsizetype length = 0;
        const QStringView rest = QStringView(text).mid(j);
        if (rest.startsWith(u"lld")) {
            kind = Kind::integer;
            length = 3;
        } else if (rest.startsWith(u"@")) {
            kind = Kind::object;
            length = 1;
        } else if (rest.startsWith(u".1f")) {
            kind = Kind::fraction1;
            length = 3;
        } else if (rest.startsWith(u".3f")) {
            kind = Kind::fraction3;
            length = 3;
        }
        const qsizetype index = position >= 0 ? position : next;
        if (kind == Kind::none || index < 0 || index >= arguments.size()) {
            // Only the percent sign is copied; the loop then copies the characters after it as
            // plain text. The running position stays, so an unknown "%d" uses up no argument.
            out += c; // not ours: keep the text as it stands
            continue;
        }
        if (position < 0)
            ++next;
        const QVariant& value = arguments[index];
        QLocale locale = language::currentLocale();
        // The fractions take the locale's decimal sign but no grouping: 1234.5 with one decimal is
        // "1234,5" in German. Integers bypass the locale altogether.
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        switch (kind) {
        case Kind::integer: out += QString::number(value.toLongLong()); break;
        case Kind::object: out += value.toString(); break;
        case Kind::fraction1: out += locale.toString(value.toDouble(), 'f', 1); break;
        case Kind::fraction3: out += locale.toString(value.toDouble(), 'f', 3); break;
        case Kind::none: break;
        }
        // Stops on the placeholder's last character, since the loop adds one. For "%2$@" at 0, j
        // is 3 and the length 1, so i becomes 3 and the scan goes on at 4.
        i = j + length - 1;
    }
    return out;
}

} // namespace veltrine
