#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>

namespace veltrine {

// Looks up the application's user-visible texts. The English text is the key
// and also the text shown when no translation exists. Every call reads the
// "language" default again, so a change applies at the next lookup.
// Safe to call from any thread.
QString L(const char* englishKey);
QString L(const QString& englishKey);

// Fills the placeholders of a looked-up text: %lld (whole number), %@ (text),
// %.1f and %.3f (fractions in the current locale's notation), their
// positional forms (%1$@, %2$lld, ...) and %% for a percent sign.
// A placeholder without a matching argument is left as it stands.
QString formatKey(const QString& text, const QVariantList& arguments);

namespace detail {
inline QVariant formatArgument(const QString& text) { return text; }
inline QVariant formatArgument(const char* text) { return QString::fromUtf8(text); }
template <class T>
QVariant formatArgument(const T& value)
{
    return QVariant::fromValue(value);
}
} // namespace detail

// Looks a key up and fills its placeholders: Lf("Version %@", version).
template <class... Args>
QString Lf(const char* englishKey, const Args&... arguments)
{
    return formatKey(L(englishKey), QVariantList{detail::formatArgument(arguments)...});
}

namespace language {

// Translation context shared by every text of the application.
inline constexpr char translationContext[] = "Veltrine";

// The stored "language" choice: a language code, or "system" when absent.
QString storedLanguageChoice();
// A language code with "-" between its subtags ("zh_Hans" → "zh-Hans").
QString normalized(const QString& code);

// Identifier of the locale texts are looked up and formatted with: the
// "language" default unless absent or "system"; for "system" the system's
// first preferred language, "en" when there is none.
QString currentLocaleIdentifier();
QLocale currentLocale();

// The system's first preferred language as a locale identifier ("en" when none).
QString systemLocaleIdentifier();
QLocale systemLocale();

// The language whose translations are used: the "language" default unless
// absent or "system"; for "system" the shipped localisation that best matches
// the system's language (exact, then language and script, then language),
// "en" when none matches.
QString effectiveLanguage();

// Codes of the shipped translations (from the embedded .qm files), plus "en",
// in no particular order.
QStringList shippedLocalizations();

// Looks `key` up in the translations of `languageCode`; the key itself when
// there is no such translation.
QString translate(const QString& languageCode, const char* key);

// The shipped localisation that best matches a list of preferred languages:
// the first preference that matches exactly, by language and script, or by
// language alone; "en" when none matches.
QString bestLocalization(const QStringList& preferences, const QStringList& available);

// The language the process started in: the application's "AppleLanguages"
// preference when stored, else the system's languages, matched against the
// shipped translations. Worked out once, at the first call.
QString runningLanguage();

// The language whose translations L() uses: effectiveLanguage() when it is
// shipped, else the running language.
QString lookupLanguage();

// Tests: replace the system's preferred languages (default: the desktop's,
// from QLocale::system()) and the resource folder holding "<code>.qm" files.
void setSystemLanguages(const QStringList& identifiers);
void resetSystemLanguages();
void setTranslationsFolder(const QString& resourceFolder);
QString translationsFolder();
// Forgets the running language so the next call works it out again.
void resetRunningLanguage();

} // namespace language
} // namespace veltrine
