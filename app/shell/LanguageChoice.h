#pragma once

#include "Localizer.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace veltrine::language {

// The interface language the user chooses, and what follows from the choice:
// the language of the next launch, Qt's own translations, the manual's
// address and starting the application again. Looking texts up is the
// platform's (Localizer.h).

// The language codes offered in the language choice: the shipped
// translations plus "en", sorted by their display names (case-insensitive,
// by the collation of the locale in use when first asked). Fixed for the
// life of the process.
QStringList availableLanguages();

// A language's name in that language itself, first letter upper-cased
// ("de" → "Deutsch", "fr" → "Français"); the code itself, capitalised, when
// Qt knows no such language ("xx" → "Xx").
QString languageDisplayName(const QString& code);

// The manual on the product site in the language in effect:
// <site root><effectiveLanguage>/manual.
QUrl manualURL();

// Mirrors the "language" choice into the application's "AppleLanguages"
// preference, which decides the language of the next launch: "system"
// removes it, any other code stores a one-element list. Does nothing when
// "language" was given as a launch argument.
void applyLanguagePreference();

// Installs Qt's own translations (stock dialogs and buttons) for `languageCode`
// into the application; false when Qt ships none for it.
bool installPlatformTranslations(const QString& languageCode);

// The command that starts the application again once the process that asks
// for it has ended (while it runs, a new launch would only hand its files
// over to it): /bin/sh -c 'while kill -0 "$1" …; do sleep 0.1; done; exec
// "$0"' <application path> <process id>. The path and the id travel as
// arguments, never inside the script text.
struct ProcessCommand {
    QString program;
    QStringList arguments;
};
ProcessCommand relaunchCommand(const QString& applicationPath, qint64 processId);

// Starts the relaunch command for this program (a failure is ignored) and
// asks the application to quit, through its normal quit path.
void relaunchApp();

} // namespace veltrine::language
