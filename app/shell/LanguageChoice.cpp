/*
 * Turns the user's language choice into what depends on it: the sorted list to offer, display
 * names, the manual's address, the language list for the next launch, Qt's own translations and a
 * restart. The offered list is kept in a state guarded by a mutex; the rest is worked out at each
 * call. The next launch's list has to be stored before relaunchApp for the new process to find it.
 */
#include "LanguageChoice.h"

#include "HelpLinks.h"
#include "ProcessLauncher.h"
#include "SettingsManager.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMap>
#include <QMutex>
#include <QTranslator>

#include <algorithm>
#include <optional>

namespace veltrine::language {

namespace {

// The offered languages with the translations folder they were read from.
struct Offered {
    QMutex mutex;
    QString folder;
    std::optional<QStringList> languages;
};

Offered& offered()
{
    static auto* o = new Offered; // immortal, as the look-up's own state
    return *o;
}

} // namespace

QStringList availableLanguages()
{
    Offered& o = offered();
    const QString folder = translationsFolder();
    {
        QMutexLocker lock(&o.mutex);
        // The kept list counts only for the folder it was read from; after a switch of folder it
        // is built again.
        if (o.languages && o.folder == folder)
            return *o.languages;
    }
    // The list is built without holding the lock, so two threads may both get here. The second
    // check below keeps the result that was stored first.
    QStringList codes = shippedLocalizations();
    codes.removeAll(QStringLiteral("Base"));
    QCollator collator(currentLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(codes.begin(), codes.end(), [&](const QString& a, const QString& b) {
        return collator.compare(languageDisplayName(a), languageDisplayName(b)) < 0;
    });
    QMutexLocker lock(&o.mutex);
    if (!o.languages || o.folder != folder) {
        o.languages = codes;
        o.folder = folder;
    }
    return *o.languages;
}

QString languageDisplayName(const QString& code)
{
    const QString id = normalized(code);
    const QLocale locale(id);
    QString name;
    // Qt answers a code it does not know with the C locale; the name then stays empty and the code
    // itself is used.
    if (locale.language() != QLocale::C) {
        name = locale.nativeLanguageName();
        // A code with a script or territory, such as "pt-BR", asks for that variant, so Qt's name
        // for it is kept.
        if (!id.contains(u'-')) {
            // A bare language code: Qt names the variant of the language's
            // default territory ("American English"); take the name most of
            // the language's locales share instead ("English").
            QMap<QString, int> counts;
            for (const QLocale& other : QLocale::matchingLocales(locale.language(), locale.script(),
                                                                 QLocale::AnyTerritory))
                ++counts[other.nativeLanguageName()];
            int best = counts.value(name);
            // Only a strictly higher count replaces the name. With counts A 1, B 5 and C 5,
            // starting from A, the result is B, because the map runs in key order.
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
    return locale.toUpper(name.left(1)) + name.mid(1);
}

QUrl manualURL()
{
    return QUrl(QString::fromLatin1(links::productSiteRoot) + effectiveLanguage()
                + QStringLiteral("/manual"));
}

void applyLanguagePreference()
{
    SettingsManager& settings = SettingsManager::shared();
    // A language given on the command line is meant for this process, so it is not carried over to
    // the next launch.
    if (settings.languageGivenAtLaunch())
        return;
    const QString choice = settings.language();
    if (choice == u"system")
        settings.setNextLaunchLanguages(std::nullopt);
    else
        settings.setNextLaunchLanguages(QStringList{choice});
}

bool installPlatformTranslations(const QString& languageCode)
{
    auto* app = QCoreApplication::instance();
    if (!app || languageCode.isEmpty() || languageCode == u"en")
        return false;
    // Installing does not pass ownership to Qt, so the application is made the parent and keeps
    // the translator alive.
    auto* translator = new QTranslator(app);
    if (!translator->load(QLocale(normalized(languageCode)), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

ProcessCommand relaunchCommand(const QString& applicationPath, qint64 processId)
{
    // With -c, the shell takes the first argument after the script as $0 and the next as $1, so
    // the order path, id matters. kill -0 sends no signal and only tests whether the process
    // exists.
    return {QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$0\""),
             applicationPath, QString::number(processId)}};
}

void relaunchApp()
{
    const ProcessCommand command = relaunchCommand(QCoreApplication::applicationFilePath(),
                                                   QCoreApplication::applicationPid());
    (void)ProcessLauncher::startDetached(command.program,
                                         command.arguments); // a failure still quits
    // Queued, so the caller finishes its work before the quit begins.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace veltrine::language
