/*
 * Drives the shell's windows, menus, toolbar and shortcuts through real widgets and checks what
 * becomes visible, enabled or stored. Some tests build a single part alone; others build a
 * VeltrineApp on modelFactory() and reach the same test model through model(). Preference changes
 * go in through m_defaults, and opened links come back in m_openedUrls. Deletion, layout and
 * window activation happen later than the call that causes them, so the tests send deferred
 * deletes, process events or wait up to test::patienceMs before they look.
 */
#include "AboutView.h"
#include "AcknowledgementsView.h"
#include "AppMenus.h"
#include "ColorScheme.h"
#include "ConsoleManager.h"
#include "ContentView.h"
#include "FakeUpdateTransport.h"
#include "LanguageOverride.h"
#include "MainWindowShortcuts.h"
#include "SceneWindow.h"
#include "SettingsKeys.h"
#include "ShellTestSupport.h"
#include "ToolbarButton.h"
#include "ToolbarView.h"
#include "UpdateController.h"
#include "VeltrineApp.h"
#include "WindowRegistry.h"
#include <QSplitter>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace veltrine;

namespace {

class ShellWindowsTest : public test::ShellTest {};

// Reads the texts of the bar's top-level entries afresh at each call, so a second call after a
// language change sees the new ones.
QStringList titles(const QMenuBar* bar)
{
    QStringList list;
    for (QAction* a : bar->actions())
        list << a->text();
    return list;
}

} // namespace

TEST_F(ShellWindowsTest, RegistryKeepsOneWindowPerSceneAndRebuildsAfterClose)
{
    WindowRegistry registry;
    int built = 0;
    // The counter tells building from showing: it stays 1 through the second open() and becomes 2
    // only after the window was closed and opened again.
    registry.registerScene("about", [&] {
        ++built;
        return new SceneWindow;
    });
    registry.registerScene("SettingsWindow", [] { return new SceneWindow; });
    // An id without a registered scene yields null, not an empty window.
    EXPECT_EQ(registry.open("unknown"), nullptr);

    QWidget* about = registry.open("about");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->objectName(), "about");
    EXPECT_EQ(registry.open("about"), about) << "single instance";
    EXPECT_EQ(built, 1);
    QWidget* settings = registry.open("SettingsWindow");
    // The list is in the order of opening. After the close below, "about" loses its place and
    // comes back behind the settings window.
    EXPECT_EQ(registry.windows(), (QList<QWidget*>{about, settings}));
    // Matches part of an id: "Settings" is found inside "SettingsWindow".
    EXPECT_EQ(registry.findContaining("Settings"), settings);
    EXPECT_TRUE(SceneWindow::isOnScreen(about));

    about->showMinimized();
    EXPECT_EQ(registry.open("about"), about);
    EXPECT_TRUE(SceneWindow::isOnScreen(about)) << "opening restores a minimised window";

    registry.close("about");
    // Closing only queues the deletion, and no event loop runs here to carry it out, so it is
    // delivered before find() is asked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(registry.find("about"), nullptr) << "closing deletes the window";
    EXPECT_EQ(registry.windows(), QList<QWidget*>{settings});
    QWidget* again = registry.open("about");
    // The count is compared and not the pointer, because a new window may be given the address of
    // the deleted one.
    EXPECT_EQ(built, 2) << "reopening builds fresh content";
    EXPECT_EQ(registry.windows(), (QList<QWidget*>{settings, again}));
}

TEST_F(ShellWindowsTest, SceneWindowReportsComingOnAndLeavingTheScreen)
{
    SceneWindow window;
    QStringList events;
    QObject::connect(&window, &SceneWindow::appeared, [&] { events << "appeared"; });
    QObject::connect(&window, &SceneWindow::disappeared, [&] { events << "disappeared"; });
    window.show();
    // Showing a visible window again must not report anything: the five calls here give four
    // events.
    window.show();
    window.hide();
    window.show();
    window.close();
    EXPECT_EQ(events, QStringList({"appeared", "disappeared", "appeared", "disappeared"}));
}

TEST_F(ShellWindowsTest, MenusFollowTheInAppLanguageAndTheUpdater)
{
    WindowRegistry registry;
    UpdateController::Environment env;
    // Stands in for the network, so that the updater cannot reach a real server from this test.
    env.transport = std::make_shared<FakeUpdateTransport>();
    env.defaultFeedURL = QString();
    UpdateController updater(false, nullptr, nullptr, env);
    AppMenus menus(registry, updater);
    QWidget window;
    QMenuBar* bar = menus.createMenuBar(&window);
    EXPECT_EQ(titles(bar), QStringList({"Veltrine", "Window", "Help"}));
    EXPECT_EQ(menus.aboutAction()->text(), "About Veltrine");
    EXPECT_FALSE(menus.aboutAction()->icon().isNull()) << "info.circle";
    EXPECT_FALSE(menus.checkForUpdatesAction()->icon().isNull()) << "arrow.triangle.2.circlepath";
    EXPECT_EQ(menus.settingsAction()->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(menus.quitAction()->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(menus.mainWindowAction()->shortcut(), QKeySequence("Ctrl+M"));
    EXPECT_EQ(menus.consoleWindowAction()->shortcut(), QKeySequence("Ctrl+."));

    // Without a feed the updater offers no check; with one it does.
    EXPECT_FALSE(menus.checkForUpdatesAction()->isEnabled());
    // The feed has to be in the defaults before the updater starts. The action then becomes
    // enabled without any call to the menus.
    m_defaults->setValue(keys::updateFeedURL, "http://127.0.0.1/feed.xml");
    updater.startUpdater();
    EXPECT_TRUE(menus.checkForUpdatesAction()->isEnabled());

    // Changing the language rebuilds the texts at once, without a relaunch.
    m_defaults->setValue(keys::language, "de");
    // The bar is still the one returned by createMenuBar(), so a language change has to refill the
    // existing bar; a new one would leave this pointer with the old texts.
    EXPECT_EQ(titles(bar), QStringList({"Veltrine", "Fenster", "Hilfe"}));
    EXPECT_EQ(menus.aboutAction()->text(), "Über Veltrine");
    EXPECT_EQ(menus.consoleWindowAction()->text(), "Konsolenausgabe");

    // Help links go to the desktop's browser; the manual is in the language in effect.
    menus.websiteAction()->trigger();
    // The order of the three triggers fixes the indexes below: 0 is the website, 1 the manual, 2
    // the tutorial.
    menus.manualAction()->trigger();
    menus.tutorialAction()->trigger();
    // Stops the test here if a link is missing, since the lines below index the list.
    ASSERT_EQ(m_openedUrls.size(), 3);
    EXPECT_EQ(m_openedUrls[0].scheme(), "https");
    EXPECT_TRUE(m_openedUrls[1].path().endsWith("/de/manual"));
    EXPECT_EQ(m_openedUrls[2].path(), "/veltrine-howto");
    EXPECT_NE(m_openedUrls[2].host(), m_openedUrls[0].host()) << "the tutorial is on a second site";
}

TEST_F(ShellWindowsTest, SceneShortcutsOpenWindowsFromAnyWindow)
{
    VeltrineApp app(modelFactory());
    QWidget* about = app.windows().open("about");
    // Shortcuts are matched against the active window, so a key sent before activation could be
    // lost. About is the only window open at this point, which shows that the main window's
    // shortcut does not depend on the main window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(about, test::patienceMs));
    QTest::keyClick(about, Qt::Key_M, Qt::ControlModifier);
    QWidget* main = app.windows().find("mainWindow");
    ASSERT_NE(main, nullptr) << "Ctrl+M opens the main window";
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, test::patienceMs));
    QTest::keyClick(main, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_NE(app.windows().find("consoleWindow"), nullptr) << "Ctrl+. opens the console window";
    app.menus().aboutAction()->trigger();
    // About is still open, so its menu action must lead to the same window and not build a second.
    EXPECT_EQ(app.windows().find("about"), about);
    app.menus().settingsAction()->trigger();
    EXPECT_NE(app.windows().findContaining("Settings"), nullptr);
}

// Runs twice, with the main window dark and then light. The other windows must stay dark both
// times, so the preference is shown to affect the main window alone.
TEST_F(ShellWindowsTest, ScenesHaveTheirSchemesSizesAndMenuBars)
{
    for (const bool light : {false, true}) {
        // Set before the application is built, so that the windows open with the scheme already
        // chosen.
        m_defaults->setValue(keys::uiTestingLightMain, light);
        VeltrineApp app(modelFactory());
        QWidget* main = app.windows().open("mainWindow");
        QWidget* console = app.windows().open("consoleWindow");
        QWidget* about = app.windows().open("about");
        QWidget* acknowledgements = app.windows().open("acknowledgements");
        EXPECT_EQ(colorSchemeOf(main), light ? ColorScheme::light : ColorScheme::dark);
        for (QWidget* w : {console, about, acknowledgements})
            EXPECT_EQ(colorSchemeOf(w), ColorScheme::dark) << w->objectName().toStdString();
        EXPECT_GE(main->width(), 1100);
        EXPECT_GE(main->height(), 800);
        // The minimum frames the content; the menu bar comes on top of it.
        QWidget* content = static_cast<SceneWindow*>(main)->content();
        EXPECT_EQ(content->minimumSize(), QSize(1100, 800));
        // The menu bar's height is added to the content's minimum. With a bar 24 pixels high, for
        // example, the window needs at least 824; a minimum of 800 for the whole window would
        // squeeze the content to 776.
        EXPECT_GE(main->minimumSizeHint().height(),
                  800 + main->findChild<QMenuBar*>()->sizeHint().height());
        // At the window's minimum size, toolbar and panes still fit.
        main->resize(main->minimumSizeHint());
        // Lets the layouts take up the new size; the pane sizes read below would otherwise be
        // those from before the resize.
        QApplication::processEvents();
        auto* view = static_cast<ContentView*>(content);
        EXPECT_LE(view->toolbarPane()->height(), 80);
        EXPECT_GE(view->leftPane()->width(), ContentView::leftPanelMinimumWidth);
        EXPECT_GE(view->horizontalSplitter()->height(), ContentView::upperPaneMinimumHeight);
        EXPECT_GE(view->bottomPane()->height(), ContentView::bottomPanelMinimumHeight);
        EXPECT_NE(main->findChild<QMenuBar*>(), nullptr);
        EXPECT_NE(console->findChild<QMenuBar*>(), nullptr);
        // The main window's menus drop down in its scheme, the console's in dark.
        for (QWidget* w : {main, console}) {
            const QList<QAction*> menus = w->findChild<QMenuBar*>()->actions();
            // An assertion that stops the test, so that the loop below runs over the three
            // expected menus and cannot pass by having nothing to check.
            ASSERT_EQ(menus.size(), 3);
            for (QAction* menu : menus)
                EXPECT_EQ(colorSchemeOf(menu->menu()), colorSchemeOf(w))
                    << menu->menu()->objectName().toStdString();
        }
        EXPECT_EQ(static_cast<SceneWindow*>(console)->content()->minimumSize(), QSize(600, 400));
        EXPECT_EQ(main->windowTitle(), "Veltrine");
        EXPECT_EQ(console->windowTitle(), "Veltrine Console");
        EXPECT_EQ(about->windowTitle(), "About Veltrine");
        EXPECT_EQ(acknowledgements->windowTitle(), "Acknowledgements");
        EXPECT_FALSE(about->windowFlags() & Qt::WindowMinimizeButtonHint)
            << "About cannot be minimised";
        // Closes and deletes this round's windows while their application still exists; it goes
        // out of scope at the end of the round.
        app.windows().closeAll();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The defaults outlive both applications of the loop, so what was written at start-up can
    // still be read here.
    EXPECT_TRUE(m_defaults->boolValue(keys::migratedFromSandbox))
        << "preferences migrated once at start-up";
}

TEST_F(ShellWindowsTest, AboutShowsTheVersionAtAFixedSizeAndOpensOneAcknowledgementsWindow)
{
    // The texts differ widely in length, yet the view must keep 420 by 180 and the name its 26
    // pixels: neither grows nor shrinks with the version.
    for (const char* version : {"1.2.3", "", "10.20.30-beta with a long suffix"}) {
        QCoreApplication::setApplicationVersion(version);
        AboutView view(nullptr);
        EXPECT_EQ(view.size(), QSize(420, 180));
        EXPECT_EQ(view.findChild<QLabel*>("aboutVersion")->text(), QString("Version ") + version);
        EXPECT_EQ(view.findChild<QLabel*>("aboutName")->font().pixelSize(), 26);
    }
    // The version is global to the process and the loop leaves its last text behind, so a plain
    // one is set before the real window opens.
    QCoreApplication::setApplicationVersion("1.0.0");

    VeltrineApp app(modelFactory());
    QWidget* about = app.windows().open("about");
    EXPECT_EQ(about->size(), QSize(420, 180));
    auto* button = about->findChild<QPushButton*>("acknowledgementsButton");
    ASSERT_NE(button, nullptr);
    button->click();
    QWidget* acknowledgements = app.windows().find("acknowledgements");
    ASSERT_NE(acknowledgements, nullptr);
    // The second press must find the open window. The total of two below is About plus one
    // acknowledgements window.
    button->click();
    EXPECT_EQ(app.windows().find("acknowledgements"), acknowledgements) << "the same window";
    EXPECT_EQ(app.windows().windows().size(), 2);
    EXPECT_TRUE(about->isVisible()) << "About stays open";
}

// Checks the section data first, then the laid-out view at its fixed size, and last that a
// language change reaches the heading and introduction but not the notices.
TEST_F(ShellWindowsTest, AcknowledgementsWrapScrollToTheEndAndStayUntranslated)
{
    // FFmpeg, then the libraries the installed programs link, each with its
    // whole notice; no decoder of others (ours is our own).
    const QList<AcknowledgementSection> sections = AcknowledgementsView::sections();
    // One section for FFmpeg plus the three in the table below. The test stops on another count
    // because the sections are indexed up to 3.
    ASSERT_EQ(sections.size(), 4);
    EXPECT_EQ(sections[0].title, "FFmpeg & FFprobe");
    EXPECT_TRUE(sections[0].copyright.contains("FFmpeg"));
    // Paragraphs are parted by a blank line, so two such breaks give three pieces.
    EXPECT_EQ(sections[0].license.split("\n\n").size(), 3) << "three paragraphs";
    EXPECT_TRUE(sections[0].license.startsWith("FFmpeg is licensed under the GNU Lesser General "
                                               "Public License (LGPL) version 2.1 or later."));
    const struct {
        const char* title;
        const char* holder;
        const char* license;
    } libraries[] = {
        {"libx265 (HEVC encoder)", "MulticoreWare",
         "GNU General Public License as published by "
         "the Free Software Foundation; either version 2"},
        {"Qt 6 (application framework)", "The Qt Company",
         "GNU Lesser General Public License version 3"},
        {"libudfread (disc image reader)", "VideoLAN", "either version 2.1 of the License"},
    };
    for (std::size_t i = 0; i < std::size(libraries); ++i) {
        // The table leaves out FFmpeg, which was checked above, so entry 0 belongs to section 1
        // and entry 2 to section 3.
        const AcknowledgementSection& section = sections[qsizetype(i) + 1];
        EXPECT_EQ(section.title, libraries[i].title);
        EXPECT_TRUE(section.copyright.startsWith("Copyright (c) ")) << section.title.toStdString();
        EXPECT_FALSE(section.copyright.contains(u'\n')) << "one line";
        EXPECT_TRUE(section.copyright.contains(libraries[i].holder));
        EXPECT_TRUE(section.license.contains(libraries[i].license)) << section.title.toStdString();
    }
    for (const AcknowledgementSection& section : sections) {
        EXPECT_FALSE(section.title.contains("MVC") || section.license.contains("edge264"));
        // A notice that speaks of "the above copyright notice" has one above it.
        const QString text = section.copyright + "\n" + section.license;
        for (qsizetype at = text.indexOf("above copyright notice"); at >= 0;
             at = text.indexOf("above copyright notice", at + 1))
            EXPECT_GE(text.lastIndexOf("Copyright (c) ", at), 0) << section.title.toStdString();
    }

    AcknowledgementsView view;
    view.show();
    // Lets the layout settle, as the label sizes below are only meaningful afterwards.
    QApplication::processEvents();
    EXPECT_EQ(view.size(), QSize(600, 500));
    const QList<QLabel*> licenses = view.findChildren<QLabel*>("license");
    ASSERT_EQ(licenses.size(), 4);
    for (QLabel* license : licenses) {
        EXPECT_TRUE(license->wordWrap());
        // With 20 pixels at either side, a label may be at most 560 wide.
        EXPECT_LE(license->width(), 600 - 2 * 20) << "wraps within the insets";
        // heightForWidth() is the height the wrapped text needs at the label's actual width; a
        // smaller label would cut off its last lines.
        EXPECT_GE(license->height(), license->heightForWidth(license->width()))
            << "never cut short";
        EXPECT_EQ(license->font().pixelSize(), 10);
    }
    QScrollBar* bar = view.verticalScrollBar();
    // If everything fitted without scrolling, the check of the last licence below would prove
    // nothing about scrolling.
    ASSERT_GT(bar->maximum(), 0) << "the content is taller than the window";
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    QLabel* last = licenses.back();
    // The lower edge of the last label in the viewport's coordinates. A value above the viewport's
    // height would mean that the scroll range ends too early.
    const QPoint bottom = last->mapTo(view.viewport(), QPoint(0, last->height()));
    EXPECT_LE(bottom.y(), view.viewport()->height())
        << "the end of the last licence comes into view";

    m_defaults->setValue(keys::language, "de");
    view.retranslate();
    EXPECT_EQ(view.findChild<QLabel*>("acknowledgementsHeading")->text(), "Danksagungen");
    EXPECT_EQ(view.findChild<QLabel*>("acknowledgementsIntro")->text(),
              "Veltrine enthält die folgende Open-Source-Software:");
    // The sections were fetched before the switch to German, so finding their exact texts among
    // the labels now shows that they were not translated.
    QStringList shown;
    for (QLabel* l : view.findChildren<QLabel*>())
        shown << l->text();
    for (const AcknowledgementSection& section : sections) {
        EXPECT_TRUE(shown.contains(section.title));
        EXPECT_TRUE(shown.contains(section.copyright));
        EXPECT_TRUE(shown.contains(section.license));
    }
}

// Follows the language through three stages: set before the window is shown, changed while it is
// on screen, and given on the command line.
TEST_F(ShellWindowsTest, LanguageOverrideMirrorsTheChoiceAndRetranslates)
{
    m_defaults->setValue(keys::language, "de");
    SceneWindow window;
    int retranslated = 0;
    new LanguageOverride(&window, [&] { ++retranslated; });
    EXPECT_EQ(window.locale().language(), QLocale::German);
    // Construction sets the window's locale but leaves the stored mirror alone until the window is
    // shown.
    EXPECT_FALSE(m_defaults->persistentValue(keys::appleLanguages).isValid());
    window.show();
    EXPECT_EQ(m_defaults->persistentValue(keys::appleLanguages).toStringList(), QStringList{"de"})
        << "coming on screen writes the mirror";
    EXPECT_EQ(retranslated, 0) << "not for the initial value";

    m_defaults->setValue(keys::language, "fr");
    EXPECT_EQ(retranslated, 1);
    EXPECT_EQ(window.locale().language(), QLocale::French);
    EXPECT_EQ(m_defaults->persistentValue(keys::appleLanguages).toStringList(), QStringList{"fr"});
    m_defaults->setValue(keys::language, "system");
    // Following the system means having no mirror at all: the entry is removed, not set to the
    // system's language.
    EXPECT_FALSE(m_defaults->persistentValue(keys::appleLanguages).isValid());

    // Given at launch, the language is this run's only: nothing is written.
    m_defaults->setArguments({"Veltrine", "-language", "de"});
    SceneWindow other;
    new LanguageOverride(&other, nullptr);
    other.show();
    // The first window is still on screen as well, so neither of the two overrides may write the
    // mirror.
    m_defaults->setValue(keys::language, "fr");
    EXPECT_FALSE(m_defaults->persistentValue(keys::appleLanguages).isValid());
}

// The same key, Ctrl+A, starts everything in one case and selects text in the other; only the
// focus differs.
TEST_F(ShellWindowsTest, MainWindowShortcutsFireUnlessATextFieldHasFocus)
{
    QStringList fired;
    MainWindowShortcuts shortcuts;
    shortcuts.open = [&] { fired << "open"; };
    shortcuts.returnToIdle = [&] { fired << "idle"; };
    shortcuts.start = [&] { fired << "start"; };
    shortcuts.startAll = [&] { fired << "startAll"; };
    shortcuts.stop = [&] { fired << "stop"; };
    QWidget window;
    auto* field = new QLineEdit("Name", &window);
    auto* button = new QPushButton("x", &window);
    // Moves the button below the field so that the two do not overlap.
    button->move(0, 40);
    shortcuts.install(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, test::patienceMs));
    // Takes the focus off the text field, which comes first in the tab order and would otherwise
    // receive the keys.
    button->setFocus();
    // Pressed in the order in which the list below expects the actions: O opens, E returns to
    // idle, S starts, A starts all and C stops.
    for (const Qt::Key key : {Qt::Key_O, Qt::Key_E, Qt::Key_S, Qt::Key_A, Qt::Key_C})
        QTest::keyClick(&window, key, Qt::ControlModifier);
    EXPECT_EQ(fired, QStringList({"open", "idle", "start", "startAll", "stop"}));

    fired.clear();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(fired.isEmpty()) << "the text field selects and copies";
    // Shows that the keys did reach the field. An empty list of fired actions alone would also
    // result from keys that went nowhere.
    EXPECT_EQ(field->selectedText(), "Name");
}

// The flag decides whether appended text is published. The test follows it from before the window
// opens until after it has closed.
TEST_F(ShellWindowsTest, ConsoleFlagFollowsTheConsoleWindow)
{
    VeltrineApp app(modelFactory());
    ConsoleManager& console = model().console;
    EXPECT_FALSE(console.isConsoleWindowOpen());
    bool openAtRefresh = false;
    // Samples the flag at the moment the text is published; a look afterwards could not tell which
    // of the two came first.
    auto watch = QObject::connect(&console, &ConsoleManager::consoleOutputChanged,
                                  [&] { openAtRefresh = console.isConsoleWindowOpen(); });
    console.append("before the window\n");
    QWidget* window = app.windows().open("consoleWindow");
    EXPECT_TRUE(console.isConsoleWindowOpen());
    // The refresh may come some time after open() returns, so the text is waited for. The widget's
    // own text is read only after that.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return console.consoleOutput().contains("before the window"); }, test::patienceMs))
        << "opening refreshes the text";
    EXPECT_TRUE(openAtRefresh) << "the flag is set before the first refresh";
    auto* text = window->findChild<QPlainTextEdit*>("ConsoleOutput");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().contains("before the window"));
    EXPECT_EQ(window->windowTitle(), "Veltrine Console");

    // (A refresh planned while the window was open still runs after it closed.)
    ASSERT_TRUE(QTest::qWaitFor([&] { return !console.refreshScheduled(); }, test::patienceMs));
    window->close();
    EXPECT_FALSE(console.isConsoleWindowOpen());
    const QString shown = console.consoleOutput();
    console.append("while closed\n");
    // Leaves time for a refresh to arrive if one had been planned; comparing at once would pass
    // even if the text were published a moment later.
    QTest::qWait(400);
    EXPECT_EQ(console.consoleOutput(), shown) << "buffered, not published";
    // The lambda writes to a local variable, while the console belongs to the model and lives on
    // until TearDown().
    QObject::disconnect(watch);
}

// Closes windows in several ways, by the toolbar, by the window itself and by hiding, and checks
// that the next press acts on what is really on screen.
TEST_F(ShellWindowsTest, ToolbarTogglesTheConsoleAndSettingsWindows)
{
    VeltrineApp app(modelFactory());
    auto* main = static_cast<SceneWindow*>(app.windows().open("mainWindow"));
    ToolbarView* toolbar = static_cast<ContentView*>(main->content())->toolbarView();
    ConsoleManager& console = model().console;
    // Looks the window up by id at each call, because closing deletes it and a pointer kept from
    // before would dangle.
    auto onScreen = [&](const char* id) { return SceneWindow::isOnScreen(app.windows().find(id)); };

    toolbar->consoleButton()->click();
    EXPECT_TRUE(onScreen("consoleWindow"));
    EXPECT_TRUE(console.isConsoleWindowOpen());
    toolbar->consoleButton()->click();
    EXPECT_FALSE(onScreen("consoleWindow"));
    EXPECT_FALSE(console.isConsoleWindowOpen());
    toolbar->consoleButton()->click();
    ASSERT_TRUE(onScreen("consoleWindow"));
    app.windows().find("consoleWindow")->close(); // its close box
    // Deletes the closed window before the next press, so that the toolbar has to have a new one
    // built.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(console.isConsoleWindowOpen());
    // A button that kept its own on or off state would need two presses here, as the window was
    // closed without it.
    toolbar->consoleButton()->click();
    EXPECT_TRUE(onScreen("consoleWindow")) << "one press opens it again";

    toolbar->settingsButton()->click();
    ASSERT_TRUE(onScreen(scene::settingsWindow));
    toolbar->settingsButton()->click();
    EXPECT_FALSE(onScreen(scene::settingsWindow)) << "on screen: closed";
    toolbar->settingsButton()->click();
    QWidget* settings = app.windows().find(scene::settingsWindow);
    ASSERT_TRUE(SceneWindow::isOnScreen(settings));
    // Hiding differs from closing: the window stays registered. The next press therefore has to go
    // by visibility and show it, not close it because it exists.
    settings->hide();
    ASSERT_NE(app.windows().find(scene::settingsWindow), nullptr) << "exists but hidden";
    toolbar->settingsButton()->click();
    EXPECT_TRUE(onScreen(scene::settingsWindow)) << "hidden: shown";
    // Closed and deleted here, while the application that opened the windows is still alive.
    app.windows().closeAll();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
TEST_F(ShellWindowsTest, ConsoleOpensWithItsEndInView)
{
    // As in the application: the scroll to the end is animated.
    Animations::setEnabled(true);
    VeltrineApp app(modelFactory());
    ConsoleManager& console = model().console;
    // A stopped run logged while the window was closed; its long input line
    // wraps, which lengthens the text once the window lays it out.
    QString run = "Started conversion...\nInput: /home/user/Movies/" + QString(150, u'x')
                  + ".mkv\n";
    // Makes 47 lines in all: two at the start, these 43, a blank one and the error. The input line
    // alone has 179 characters.
    for (int i = 1; i <= 43; ++i)
        run += QString("frame=%1 fps=8.20 speed=0.088x\n").arg(i);
    run += "\nERROR: Script execution failed with status: 9";
    // Appended before the window is opened, so the view receives the whole text at once and has to
    // find the end by itself.
    console.append(run);

    QWidget* window = app.windows().open("consoleWindow");
    auto* text = window->findChild<QPlainTextEdit*>("ConsoleOutput");
    ASSERT_NE(text, nullptr);
    // Both rectangles are in the viewport's coordinates. The cursor at the end must lie wholly
    // inside, so a last line that is half cut off does not count.
    const auto lastLineInView = [text] {
        QTextCursor end(text->document());
        end.movePosition(QTextCursor::End);
        return text->viewport()->rect().contains(text->cursorRect(end));
    };
    // Waited for before the scroll position, because the end of a still empty document is in view
    // from the start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->toPlainText().endsWith("status: 9"); },
                                test::patienceMs));
    EXPECT_TRUE(QTest::qWaitFor(lastLineInView, test::patienceMs))
        << "scrolled to " << text->verticalScrollBar()->value() << " of "
        << text->verticalScrollBar()->maximum();
}
