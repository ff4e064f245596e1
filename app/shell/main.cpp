// The application's entry point.

#include "ColorScheme.h"
#include "Localizer.h"
#include "QuitSignalHandler.h"
#include "TextStyle.h"
#include "UserDefaults.h"
#include "VeltrineApp.h"
#include "WindowRegistry.h"
#include "AppMenus.h"

#include <QApplication>
#include <QStyleFactory>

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
    QStringList positional = UserDefaults::standard().setArguments(QCoreApplication::arguments());
    if (!positional.isEmpty())
        positional.removeFirst(); // the program itself

    // The language of this run: Qt's own dialogs follow it until a relaunch.
    language::installPlatformTranslations(language::runningLanguage());

    QuitSignalHandler quitOnSignal;

    VeltrineApp veltrine;
    veltrine.windows().open(QLatin1String(scene::mainWindow));

    QApplication::exec();
    return 0;
}
