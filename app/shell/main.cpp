// The application's entry point.

#include "AppDelegate.h"
#include "AppMenus.h"
#include "ColorScheme.h"
#include "LanguageChoice.h"
#include "LocalSocketAppInstance.h"
#include "MediaSoundOutput.h"
#include "QuitSignalHandler.h"
#include "SettingsManager.h"
#include "SoundPlayer.h"
#include "TextStyle.h"
#include "VeltrineApp.h"
#include "WindowRegistry.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyleFactory>
#include <QUrl>

#include <cstdio>

using namespace veltrine;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // One look everywhere: Fusion with explicit palettes.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(schemePalette(ColorScheme::dark));
    QApplication::setFont(textFont(TextStyle::body));
    QApplication::setOrganizationName(QStringLiteral("Veltrine"));
    QApplication::setApplicationName(QStringLiteral("Veltrine"));
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrine"));
    QApplication::setApplicationVersion(QStringLiteral(VELTRINE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.veltrine.Veltrine"));

    // The defaults, with "-Key value" launch arguments as their argument domain.
    QStringList positional = SettingsManager::shared().setLaunchArguments(
        QCoreApplication::arguments());
    if (!positional.isEmpty())
        positional.removeFirst(); // the program itself
    // Files named on the command line: the desktop passes the documents it
    // opens this way.
    QStringList documents;
    for (const QString& path : positional)
        documents << QFileInfo(path).absoluteFilePath();

    // One application per user: a later launch hands only its files to the
    // running one and ends (its other launch arguments are ignored).
    LocalSocketAppInstance instance;
    switch (instance.claim(documents)) {
    case AppInstance::Claim::first:
        break;
    case AppInstance::Claim::handedOver:
        return 0;
    case AppInstance::Claim::refused:
        std::fprintf(stderr, "Veltrine: %s\n", qPrintable(instance.errorText()));
        return 1;
    case AppInstance::Claim::alone:
        std::fprintf(stderr, "Veltrine: later launches will start their own application: %s\n",
                     qPrintable(instance.errorText()));
        break;
    }

    // The language of this run: Qt's own dialogs follow it until a relaunch.
    language::installPlatformTranslations(language::runningLanguage());

    // The finishing sounds go through Qt Multimedia.
    SoundPlayer::setOutput(std::make_shared<MediaSoundOutput>());

    QuitSignalHandler quitOnSignal;

    VeltrineApp veltrine;
    veltrine.receiveLaterLaunches(instance);

    // The files wait until the main window's model exists.
    QList<QUrl> urls;
    for (const QString& path : documents)
        urls << QUrl::fromLocalFile(path);
    if (!urls.isEmpty())
        veltrine.delegate().applicationOpen(urls);

    veltrine.windows().open(QLatin1String(scene::mainWindow));

    QApplication::exec();
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
// libdbus keeps its connection buffers until the process ends; a build under
// the sanitizers (the asan preset) tells the leak checker so, naming only
// that system library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
