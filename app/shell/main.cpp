// The application's entry point.

#include "AppDelegate.h"
#include "AppMenus.h"
#include "ColorScheme.h"
#include "LanguageChoice.h"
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

    // The language of this run: Qt's own dialogs follow it until a relaunch.
    language::installPlatformTranslations(language::runningLanguage());

    // The finishing sounds go through Qt Multimedia.
    SoundPlayer::setOutput(std::make_shared<MediaSoundOutput>());

    QuitSignalHandler quitOnSignal;

    VeltrineApp veltrine;

    // Files named on the command line (the desktop passes the documents it
    // opens this way) wait until the main window's model exists.
    QList<QUrl> documents;
    for (const QString& path : positional)
        documents << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (!documents.isEmpty())
        veltrine.delegate().applicationOpen(documents);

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
