#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace veltrine {

// Looks up the application's user-visible texts. The English text is the key
// and also the text shown when no translation exists. Every call reads the
// "language" default again, so a change applies at the next lookup.
// Safe to call from any thread.
QString L(const char* englishKey);
QString L(const QString& englishKey);

namespace language {

// Translation context shared by every text of the application.
inline constexpr char translationContext[] = "Veltrine";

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

// Tests: replace the system's preferred languages (default: the desktop's,
// from QLocale::system()) and the resource folder holding "<code>.qm" files.
void setSystemLanguages(const QStringList& identifiers);
void resetSystemLanguages();
void setTranslationsFolder(const QString& resourceFolder);

} // namespace language
} // namespace veltrine
