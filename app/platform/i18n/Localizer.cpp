/*
 * Turns an English key into text of the chosen language and fills its placeholders. L() picks the
 * language through lookupLanguage(), then translate() asks a QTranslator that is loaded on first
 * need and cached. The stored choice is read again at each lookup, while the running language is
 * kept once worked out. Shared state sits behind one non-recursive mutex, so it must be released
 * before calling another function that locks it.
 */
#include "Localizer.h"

#include "SettingsKeys.h"
#include "UserDefaults.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QTranslator>

#include <algorithm>

#include <memory>
#include <optional>

namespace veltrine {

namespace {

struct LanguageState {
    QMutex mutex;
    std::optional<QStringList> systemLanguages;
    QString translationsFolder = QStringLiteral(":/i18n");
    QHash<QString, std::shared_ptr<QTranslator>> translators; // null: none shipped
    std::optional<QString> running;
};

LanguageState& state()
{
    static auto* s = new LanguageState; // immortal: lookups may come late at quit
    return *s;
}

QString normalizedCode(QString code)
{
    code.replace(u'_', u'-');
    return code;
}

// A list set by setSystemLanguages() wins, even an empty one, for which systemLocaleIdentifier()
// then gives "en".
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

} // namespace

QString language::storedLanguageChoice()
{
    return UserDefaults::standard()
        .string(QLatin1String(keys::language))
        .value_or(QStringLiteral("system"));
}

namespace {

std::shared_ptr<QTranslator> translatorFor(const QString& code)
{
    LanguageState& s = state();
    // Held during the load as well, so two threads do not load the same language twice.
    QMutexLocker lock(&s.mutex);
    const auto it = s.translators.constFind(code);
    if (it != s.translators.constEnd())
        return *it;
    auto translator = std::make_shared<QTranslator>();
    // A code with "/" could lead out of the translations folder, so no load is tried for it.
    if (code.contains(u'/')
        || !translator->load(s.translationsFolder + u'/' + code + QStringLiteral(".qm")))
        translator.reset();
    // A failed load is cached as null, so the file is not tried again at every lookup.
    s.translators.insert(code, translator);
    return translator;
}

} // namespace

namespace language {

QString normalized(const QString& code) { return normalizedCode(code); }

QString systemLocaleIdentifier()
{
    const QStringList list = systemLanguageList();
    if (list.isEmpty() || list.front().isEmpty())
        return QStringLiteral("en");
    return normalizedCode(list.front());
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
    // Dropping three characters removes ".qm": "zh-Hans.qm" gives "zh-Hans".
    for (const QString& file : QDir(folder).entryList({QStringLiteral("*.qm")}, QDir::Files))
        codes << file.chopped(3);
    // English counts as shipped without a file, because the keys are the English text.
    if (!codes.contains(u"en"))
        codes << QStringLiteral("en");
    return codes;
}

QString effectiveLanguage()
{
    const QString choice = storedLanguageChoice();
    // An explicit choice is returned unchecked, even when it is not shipped; lookupLanguage()
    // handles that case.
    if (choice != u"system")
        return choice;
    const QString id = systemLocaleIdentifier();
    const QStringList available = shippedLocalizations();
    if (available.contains(id))
        return id;
    const QLocale locale(id);
    const QString languageCode = QLocale::languageToCode(locale.language());
    // Qt fills in the likely script: "zh-CN" gives "zh-Hans", which matches a translation named by
    // script rather than by country.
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
    // The shared pointer keeps the translator alive if another thread clears the cache during the
    // lookup.
    if (const auto translator = translatorFor(languageCode)) {
        const QString text = translator->translate(translationContext, key);
        // QTranslator gives an empty string for an unknown key, so a missing text falls back to
        // the English one.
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

QString translationsFolder()
{
    QMutexLocker lock(&state().mutex);
    return state().translationsFolder;
}

void setTranslationsFolder(const QString& resourceFolder)
{
    QMutexLocker lock(&state().mutex);
    state().translationsFolder = resourceFolder;
    // Cached translators and cached misses belong to the old folder. The running language is kept
    // until resetRunningLanguage().
    state().translators.clear();
}

void resetRunningLanguage()
{
    QMutexLocker lock(&state().mutex);
    state().running.reset();
}

// Tries all forms of one preference before the next: {"pt-BR", "de"} with "pt" and "de" shipped
// gives "pt", not "de".
QString bestLocalization(const QStringList& preferences, const QStringList& available)
{
    for (const QString& preference : preferences) {
        const QString id = normalizedCode(preference);
        if (id.isEmpty())
            continue;
        if (available.contains(id))
            return id;
        const QLocale locale(id);
        const QString languageCode = QLocale::languageToCode(locale.language());
        const QString withScript = languageCode + u'-' + QLocale::scriptToCode(locale.script());
        // Qt turns a code it does not know into the C locale, whose language and script say
        // nothing about the preference, so then only the first subtag is compared.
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

QString runningLanguage()
{
    LanguageState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.running)
            return *s.running;
    }
    QStringList preferences = UserDefaults::standard()
                                  .stringList(QLatin1String(keys::appleLanguages))
                                  .value_or(QStringList());
    if (preferences.isEmpty())
        preferences = systemLanguageList();
    const QString running = bestLocalization(preferences, shippedLocalizations());
    QMutexLocker lock(&s.mutex);
    // Worked out without the lock, since the helpers take it themselves. If another thread stored
    // its result meanwhile, that one stays and both return the same value.
    if (!s.running)
        s.running = running;
    return *s.running;
}

QString lookupLanguage()
{
    const QString effective = effectiveLanguage();
    // A chosen language without a translation file falls back to the running language rather than
    // straight to English.
    if (shippedLocalizations().contains(effective))
        return effective;
    return runningLanguage();
}

} // namespace language

QString L(const char* englishKey)
{
    return language::translate(language::lookupLanguage(), englishKey);
}

QString L(const QString& englishKey)
{
    const QByteArray utf8 = englishKey.toUtf8();
    return L(utf8.constData());
}

// Makes one pass from left to right. Argument text goes straight to `out` and is not scanned, so a
// "%" inside an argument is never taken for a placeholder.
QString formatKey(const QString& text, const QVariantList& arguments)
{
    QString out;
    out.reserve(text.size() + 16);
    qsizetype next = 0; // the argument the next unnumbered placeholder takes
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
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
        // Digits are a position only when "$" follows. "%2$@" gives position 1, counted from zero,
        // and moves j to "@"; in "%2@" j stays on the digit, so no kind matches.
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
            // Only the "%" is copied here; the characters after it follow as plain text in the
            // next turns, and no argument is used up.
            out += c; // not ours: keep the text as it stands
            continue;
        }
        // Numbered placeholders leave the counter alone: "%2$@ %@" takes the second argument, then
        // the first.
        if (position < 0)
            ++next;
        const QVariant& value = arguments[index];
        QLocale locale = language::currentLocale();
        // Keeps the locale's decimal sign but no thousands separator: 1234.5 in German gives
        // "1234,5".
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        switch (kind) {
        case Kind::integer:
            out += QString::number(value.toLongLong());
            break;
        case Kind::object:
            out += value.toString();
            break;
        case Kind::fraction1:
            out += locale.toString(value.toDouble(), 'f', 1);
            break;
        case Kind::fraction3:
            out += locale.toString(value.toDouble(), 'f', 3);
            break;
        case Kind::none:
            break;
        }
        // Leaves i on the placeholder's last character, as the loop adds one. For "%lld" at 0, j
        // is 1 and length 3, so i becomes 3.
        i = j + length - 1;
    }
    return out;
}

} // namespace veltrine
