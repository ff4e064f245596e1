// The settings window: its animated pane, Escape, the language in place, and
// the General, Defaults and Files tabs over the settings door.

#include "SettingsWindow.h"
#include "AnimatedPane.h"
#include "Animations.h"
#include "AppState.h"
#include "CheckboxLabel.h"
#include "ColorScheme.h"
#include "ElidedLabel.h"
#include "EncodingSettingsView.h"
#include "FakeFolderAccess.h"
#include "FakeSoundOutput.h"
#include "FilesSettingsView.h"
#include "GeneralSettingsView.h"
#include "GroupBox.h"
#include "ProcessLauncher.h"
#include "RunLog.h"
#include "SegmentedControl.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "ShellTestSupport.h"
#include "SoundPlayer.h"
#include "Stepper.h"
#include "TestEnvironment.h"
#include "UpdaterSettingsView.h"
#include "VeltrineApp.h"
#include "WindowRegistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace veltrine;

namespace {

// Drives the settings window through its widgets and checks both what the pages show and what
// reaches the stored defaults. Tests that call makeWindow() put a SettingsWindow straight over
// m_settings, with services that read and record in the fixture's members; the others start a
// VeltrineApp and open the window by name, so closing, deletion and the application's own services
// take part. Both kinds share m_defaults: a test can write a key and watch a page follow, or click
// and read the key back. Several controls store their change one event-loop turn after the click,
// so nextTurn() stands between such a click and the check of its key.
class SettingsWindowTest : public test::ShellTest {
protected:
    void SetUp() override
    {
        test::ShellTest::SetUp();
        // The manager works on the base fixture's m_defaults, so it comes after the base set-up.
        // What a page stores through it can then be read by key from the same store.
        m_settings = std::make_unique<SettingsManager>(*m_defaults);
    }
    void TearDown() override
    {
        // The folder access and the sound output are set through static calls and would outlast
        // the test. Both are reset here even when a test installed no fake, so none carries over
        // to the next one.
        FolderAccess::setInstance(nullptr);
        SoundPlayer::setOutput(nullptr);
        test::ShellTest::TearDown();
    }

    // A settings window over the test's defaults, with recording services.
    std::unique_ptr<SettingsWindow> makeWindow()
    {
        // The lambdas read the fixture's members when they are called, not when the window is
        // made. A test can therefore change m_sounds or m_makeMKV with the window open and call
        // refresh() to see the effect. They capture this, so the window must not outlive the
        // fixture.
        SettingsServices services;
        services.availableLanguages = [] { return QStringList{"de", "en", "fr"}; };
        // The display name is just the code in capitals, which is why the tests choose "DE" or
        // "EN" in the picker and then find "de" or "en" in the defaults.
        services.languageDisplayName = [](const QString& code) { return code.toUpper(); };
        services.relaunch = [this] { ++m_relaunches; };
        services.updatesAvailable = [] { return true; };
        services.automaticallyChecksForUpdates = [this] { return m_automatic; };
        // Keeps the new value and also logs the write, so a test can tell a write that happened
        // from a value that merely looks right.
        services.setAutomaticallyChecksForUpdates = [this](bool on) {
            m_automatic = on;
            m_automaticWrites << on;
        };
        // Answers at once in place of a dialog and keeps the request for inspection. A
        // default-made m_panelAnswer plays the cancelled panel; {true, folder} plays a choice.
        services.runFolderPanel = [this](const FolderPanelRequest& request) {
            m_panels << request;
            return m_panelAnswer;
        };
        services.soundNames = [this] { return m_sounds; };
        services.isMakeMKVInstalled = [this] { return m_makeMKV; };
        auto window = std::make_unique<SettingsWindow>(*m_settings, services);
        window->show();
        QApplication::processEvents();
        return window;
    }

    // Separators are entries too and come out as empty strings, hence the "" in the expected
    // lists.
    static QStringList items(const QComboBox* picker)
    {
        QStringList list;
        for (int i = 0; i < picker->count(); ++i)
            list << picker->itemText(i);
        return list;
    }
    // Plays a user's choice. setCurrentIndex() alone does not emit activated(), the signal Qt
    // keeps for choices made by the user, so it is emitted by hand. A missing text fails the test
    // but leaves only this helper: the calling test runs on.
    static void choose(QComboBox* picker, const QString& text)
    {
        const int index = picker->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }
    static void click(CheckboxLabel* box) { box->checkBox()->click(); }
    // Runs the events now pending, among them the stores that the pages put off by one turn.
    static void nextTurn() { QApplication::processEvents(); }

    std::unique_ptr<SettingsManager> m_settings;
    bool m_automatic = true;
    QList<bool> m_automaticWrites;
    int m_relaunches = 0;
    QList<FolderPanelRequest> m_panels;
    FolderPanelResult m_panelAnswer;
    QStringList m_sounds;
    bool m_makeMKV = false;
};

} // namespace

// Follows two heights: paneHeight(), the target, which changes at once, and shownHeight(), which
// catches up with it while animations are on.
TEST_F(SettingsWindowTest, ThePaneTakesTheFirstHeightAtOnceThenAnimatesAndClips)
{
    VeltrineApp app(modelFactory());
    QWidget* window = app.windows().open("SettingsWindow");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(app.windows().findContaining("Settings"), window);
    EXPECT_EQ(window->windowTitle(), "Settings");
    auto* settings = window->findChild<SettingsWindow*>();
    ASSERT_NE(settings, nullptr);
    QApplication::processEvents();
    // Expected heights come from the page's own idealHeight() rather than from fixed numbers, so
    // the checks don't depend on the font in use.
    const int general = settings->pane(SettingsWindow::general)->idealHeight();
    EXPECT_EQ(settings->paneHeight(), general) << "the first height at once";
    EXPECT_EQ(settings->shownHeight(), general);
    // The window is exactly as high as the row holding the tab buttons plus the pane.
    EXPECT_EQ(window->height(),
              settings->tabButton(0)->parentWidget()->sizeHint().height() + general);
    EXPECT_EQ(window->width(), 540);
    EXPECT_EQ(settings->tabButton(SettingsWindow::general)->text(), "General");
    EXPECT_EQ(settings->tabButton(SettingsWindow::defaults)->text(), "Defaults");
    EXPECT_EQ(settings->tabButton(SettingsWindow::files)->text(), "Files");

    settings->updateHeight(0);
    settings->updateHeight(-5);
    EXPECT_EQ(settings->paneHeight(), general) << "a measurement of 0 changes nothing";

    Animations::setEnabled(true);
    settings->setCurrentTab(SettingsWindow::defaults);
    AnimatedPane* pane = settings->pane(SettingsWindow::defaults);
    const int defaults = pane->idealHeight();
    // The steps below watch the pane grow, so they need Defaults to be taller than General; with
    // equal heights the next wait would run out.
    ASSERT_GT(defaults, general);
    EXPECT_EQ(settings->paneHeight(), defaults);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return settings->shownHeight() > general; }, test::patienceMs));
    // On a slow machine the wait may return only once the animation is over. The checks on the
    // state in between therefore run only if it was caught on the way.
    if (settings->shownHeight() < defaults) {
        EXPECT_LT(pane->height(), defaults) << "growing";
        EXPECT_EQ(pane->content()->height(), defaults)
            << "the page keeps its height and is clipped";
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return settings->shownHeight() == defaults; }, test::patienceMs));

    settings->setCurrentTab(SettingsWindow::general);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->shownHeight() == general; }, test::patienceMs))
        << "ends at General's";
    // Pending events run once more before the window's own height is measured, as the pane's last
    // step may still have layout work queued.
    QApplication::processEvents();
    EXPECT_EQ(window->height(),
              settings->tabButton(0)->parentWidget()->sizeHint().height() + general);
}

TEST_F(SettingsWindowTest, EscapeClosesItAndTheLanguageChangesInPlace)
{
    VeltrineApp app(modelFactory());
    // The QPointer turns null when the window is deleted, which lets the test tell a deleted
    // window from one that is only hidden.
    QPointer<QWidget> window = app.windows().open("SettingsWindow");
    auto* settings = window->findChild<SettingsWindow*>();
    settings->setCurrentTab(SettingsWindow::files);
    // The texts change in place: the Files page, and the folder it holds, stay.
    FilesSettingsView* files = settings->filesView();
    m_defaults->setValue(keys::language, "de");
    // No event pass stands between the write and these checks: the texts have to follow the stored
    // language directly.
    EXPECT_EQ(window->windowTitle(), "Einstellungen");
    EXPECT_EQ(settings->tabButton(SettingsWindow::general)->text(), "Allgemein");
    EXPECT_EQ(files->openLogsButton()->text(), "Ordner öffnen");
    EXPECT_EQ(settings->filesView(), files);
    m_defaults->setValue(keys::language, "en");

    // The key events further down go to the focus window, so the settings window must be active
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, test::patienceMs));
    // Escape in an open drop-down closes the list only; the next one closes the window.
    settings->setCurrentTab(SettingsWindow::defaults);
    QComboBox* format = settings->defaultsView()->formatPicker();
    format->showPopup();
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    // As the window system delivers it: to the focus window, the settings
    // window (a popup never becomes the focus window).
    ASSERT_EQ(QGuiApplication::focusWindow(), window->windowHandle());
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    // Carries out deletions queued with deleteLater() now. Had Escape closed the window as well as
    // the list, the pointer would be null in the next check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(window.isNull()) << "Escape closed the window under an open list";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(window->isVisible());
    // The offscreen platform leaves the closed list as the active window; a
    // window system gives the focus back to the window.
    QApplication::setActiveWindow(window);
    ASSERT_EQ(QApplication::activeWindow(), window.data());
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "closed and deleted";
    EXPECT_EQ(app.windows().findContaining("Settings"), nullptr);
}

// The relaunch row shows when the chosen language leads to another one than the English now
// running. "DE" shows it, "EN" hides it, and "System" goes by what the system's languages lead to.
TEST_F(SettingsWindowTest, GeneralOffersTheLanguagesAndARelaunchWhenDue)
{
    auto window = makeWindow();
    GeneralSettingsView* general = window->generalView();
    QComboBox* picker = general->languagePicker();
    EXPECT_EQ(items(picker), QStringList({"System", "", "DE", "EN", "FR"}));
    EXPECT_EQ(picker->currentText(), "System") << "language absent";
    EXPECT_TRUE(general->relaunchRow()->isHidden());

    choose(picker, "DE");
    EXPECT_EQ(m_defaults->string(keys::language), "de") << "stored at once";
    EXPECT_FALSE(general->relaunchRow()->isHidden()) << "de while running en";
    choose(picker, "EN");
    EXPECT_TRUE(general->relaunchRow()->isHidden());
    choose(picker, "System");
    EXPECT_EQ(m_defaults->string(keys::language), "system");
    EXPECT_TRUE(general->relaunchRow()->isHidden()) << "the system's English is what runs";

    // The system's language leads elsewhere: "System" now asks for a relaunch.
    language::setSystemLanguages({"fr-CH"});
    // "System" is already the current choice, so the test goes by way of "EN" to make choosing it
    // a change again, now with fr-CH behind it.
    choose(picker, "EN");
    choose(picker, "System");
    EXPECT_FALSE(general->relaunchRow()->isHidden());
    general->relaunchButton()->click();
    EXPECT_EQ(m_relaunches, 1);
}

TEST_F(SettingsWindowTest, RelaunchStartsTheCommandAndQuits)
{
    QString program;
    // Takes the place of a real launch: it notes the program, answers true and starts nothing.
    ProcessLauncher::setHandler([&](const QString& p, const QStringList&) {
        program = p;
        return true;
    });
    VeltrineApp app(modelFactory());
    // Stored before the window opens, so the relaunch row is due from the start and its button can
    // be used without a choice in the picker.
    m_defaults->setValue(keys::language, "de");
    auto* settings = app.windows().open("SettingsWindow")->findChild<SettingsWindow*>();
    QPushButton* relaunch = settings->generalView()->relaunchButton();
    ASSERT_FALSE(settings->generalView()->relaunchRow()->isHidden());
    QTimer guard;
    guard.setSingleShot(true);
    // If no quit arrives, the timer ends the loop with 1 and the test fails instead of hanging. A
    // normal quit gives 0.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    // The click comes before exec(), and Qt ignores a request to exit while no loop is running.
    // The quit must therefore still be queued when the loop starts.
    relaunch->click();
    guard.start(test::patienceMs);
    EXPECT_EQ(QCoreApplication::exec(), 0) << "asks the application to quit";
    EXPECT_EQ(program, "/bin/sh");
}

TEST_F(SettingsWindowTest, UpdatesGroupReadsTheUpdaterOnceAndStoresBetasAtOnce)
{
    auto window = makeWindow();
    UpdaterSettingsView* updates = window->generalView()->updates();
    EXPECT_TRUE(updates->automaticCheck()->isChecked());
    EXPECT_TRUE(updates->noFeedNote()->isHidden());
    updates->automaticCheck()->click();
    EXPECT_EQ(m_automaticWrites, QList<bool>{false}) << "written to the updater at once";
    // Changes the value behind the service without telling the view, to show that an open page
    // doesn't ask the updater again.
    m_automatic = true; // changed elsewhere: the view keeps what it read
    EXPECT_FALSE(updates->automaticCheck()->isChecked());
    window.reset();
    window = makeWindow();
    EXPECT_TRUE(window->generalView()->updates()->automaticCheck()->isChecked())
        << "a new window reads it again";
    // The second window has loaded its check box by now, yet the list still holds just the entry
    // from the click: filling the box from the updater must not count as a change by the user.
    EXPECT_EQ(m_automaticWrites, QList<bool>{false}) << "showing writes nothing";

    CheckboxLabel* betas = window->generalView()->updates()->betas();
    EXPECT_FALSE(betas->isChecked());
    click(betas);
    EXPECT_EQ(m_defaults->boolean(keys::betaUpdates), true) << "straight away";
    // A click on the note toggles too.
    QTest::mouseClick(betas->noteLabel(), Qt::LeftButton);
    EXPECT_EQ(m_defaults->boolean(keys::betaUpdates), false);

    // The application's own updater: without a feed the switch is off limits.
    VeltrineApp app(modelFactory());
    auto* view = app.windows().open("SettingsWindow")->findChild<UpdaterSettingsView*>();
    EXPECT_FALSE(view->automaticCheck()->isEnabled());
    EXPECT_FALSE(view->noFeedNote()->isHidden());
}

// Walks the Defaults page from an empty store through the custom quality and the passthrough
// switch. The key is checked right after a click and again after nextTurn(), which pins down when
// the store happens.
TEST_F(SettingsWindowTest, DefaultsShowTheStoredSettingsAndStoreChangesOneTurnLater)
{
    auto window = makeWindow();
    EncodingSettingsView* view = window->defaultsView();
    // A fresh installation.
    EXPECT_EQ(view->formatPicker()->currentText(), "FSBS-3D Side-by-Side");
    EXPECT_EQ(items(view->formatPicker()).count(""), 2) << "two separators";
    EXPECT_EQ(view->containerControl()->segments(), QStringList({"MP4", "MKV"}));
    EXPECT_EQ(view->containerControl()->currentIndex(), 0);
    EXPECT_EQ(view->encoderPicker()->currentText(), "H.265 8-bit");
    EXPECT_EQ(view->qualityPicker()->currentText(), "Medium (CRF 25)");
    EXPECT_TRUE(view->customCRFRow()->isHidden());
    EXPECT_FALSE(view->enhanceMids()->isChecked());
    EXPECT_FALSE(view->make2DCopy()->isChecked());
    EXPECT_EQ(view->normalizationControl()->segments(),
              QStringList({"None", "Light", "Medium", "Strong"}));
    EXPECT_EQ(view->normalizationControl()->currentIndex(), 2);
    EXPECT_EQ(view->channelsControl()->currentIndex(), 0);
    EXPECT_FALSE(view->passthrough()->isChecked());
    EXPECT_EQ(view->subtitleModeControl()->segments(), QStringList({"None", "Embed", "Burn-in"}));
    EXPECT_EQ(view->subtitleModeControl()->currentIndex(), 0);
    // The page fills its controls with fallback values here. Storing them would turn a fallback
    // into a choice the user never made.
    EXPECT_EQ(m_defaults->persistentValue(keys::defaultQuality), QVariant())
        << "showing stores nothing";

    // "Custom…" adds the row, showing 23; another quality removes it and keeps the value.
    choose(view->qualityPicker(), "Custom…");
    EXPECT_FALSE(m_defaults->contains(keys::defaultQuality)) << "not yet, right after the click";
    nextTurn();
    EXPECT_EQ(m_settings->quality(), VideoQualitySetting::custom);
    EXPECT_FALSE(view->customCRFRow()->isHidden());
    EXPECT_EQ(view->customCRFValue()->text(), "23");
    // The slider counts in tenths and the stored value is rounded to a whole number: 225 is 22.5
    // and gives 23, 224 is 22.4 and gives 22. As 23 was showing already, it is the second step
    // that proves the slider stores at all.
    view->customCRFSlider()->setValue(225); // 22.5
    nextTurn();
    EXPECT_EQ(m_settings->customCRF(), 23);
    view->customCRFSlider()->setValue(224); // 22.4
    nextTurn();
    EXPECT_EQ(m_settings->customCRF(), 22);
    EXPECT_EQ(view->customCRFValue()->text(), "22");
    // Written straight to the key to bring the page to its upper limit without many clicks; one
    // step further must then change nothing. The lower limit is tested the same way.
    m_defaults->setValue(keys::defaultCustomCRF, 35);
    view->customCRFStepper()->stepUp();
    nextTurn();
    EXPECT_EQ(m_settings->customCRF(), 35) << "the stepper stops at 35";
    m_defaults->setValue(keys::defaultCustomCRF, 14);
    view->customCRFStepper()->stepDown();
    nextTurn();
    EXPECT_EQ(m_settings->customCRF(), 14) << "and at 14";
    choose(view->qualityPicker(), "High (CRF 22)");
    nextTurn();
    EXPECT_TRUE(view->customCRFRow()->isHidden());
    EXPECT_EQ(m_settings->customCRF(), 14);

    // Passthrough disables Normalization, which keeps its choice, and shows
    // it dimmed as the rest of the control, not faded into the others.
    window->setPalette(schemePalette(ColorScheme::dark));
    SegmentedControl* normalization = view->normalizationControl();
    // Adds up the differences in red, green and blue between segment 3 and segment 0. With (60,
    // 60, 60) against (30, 30, 30), for example, the result is 90. It measures the mark only while
    // segment 3 is the chosen one.
    const auto markContrast = [normalization] {
        // Above the texts, in the middle of the marked and of another segment.
        const QImage image = normalization->grab().toImage();
        const QColor marked = image.pixelColor(normalization->segmentRect(3).center().x(), 3);
        const QColor other = image.pixelColor(normalization->segmentRect(0).center().x(), 3);
        return std::abs(marked.red() - other.red()) + std::abs(marked.green() - other.green())
               + std::abs(marked.blue() - other.blue());
    };
    // Choosing the last segment, "Strong", before the first measurement means that both
    // measurements see the same mark and differ only in whether the control is enabled.
    emit normalization->activated(3);
    nextTurn();
    const int enabledContrast = markContrast();
    click(view->passthrough());
    nextTurn();
    EXPECT_FALSE(normalization->isEnabled());
    EXPECT_EQ(normalization->currentIndex(), 3);
    // The limit is relative to the enabled control: a contrast of 90 there would ask for at least
    // 36 here. Dimming is allowed, but the mark has to stay visible.
    EXPECT_GE(markContrast(), enabledContrast * 0.4) << "the stored choice barely shows";
    // The figures of "Strong" are still stored, so switching passthrough on must not overwrite the
    // normalization. That is how the choice can come back when it is switched off.
    EXPECT_EQ(m_defaults->string(keys::defaultCompression),
              R"({"integratedLoudness":-14,"loudnessRange":7,"truePeak":-1})");
    click(view->passthrough());
    nextTurn();
    EXPECT_TRUE(view->normalizationControl()->isEnabled());
    EXPECT_EQ(view->normalizationControl()->currentIndex(), 3);
}

TEST_F(SettingsWindowTest, DefaultsMarkNothingForValuesNoEntryCarries)
{
    // Both values are in place before the window is made, so the page meets them on its first
    // load.
    m_defaults->setValue(keys::defaultCompression, "not json");
    m_defaults->setValue(keys::defaultChannel, "SELECT");
    auto window = makeWindow();
    EncodingSettingsView* view = window->defaultsView();
    EXPECT_EQ(view->normalizationControl()->currentIndex(), 2) << "undecodable: Medium";
    EXPECT_EQ(view->channelsControl()->currentIndex(), -1) << "select: no segment";
    nextTurn();
    EXPECT_EQ(m_defaults->string(keys::defaultCompression), "not json")
        << "nothing stored until chosen";
    view->channelsControl()->setFocus();
    // A real click at the segment's centre, unlike the emitted signals elsewhere, so the control's
    // own mapping from position to segment is tested as well. Segment 1 stores main.
    QTest::mouseClick(view->channelsControl(), Qt::LeftButton, {},
                      view->channelsControl()->segmentRect(1).center());
    nextTurn();
    EXPECT_EQ(m_settings->audioChannel(), AudioChannelsSetting::main);

    // Readable figures that fit no preset differ from text that can't be read: a loudness of -20
    // marks no segment (-1), whereas "not json" above fell back to Medium (2).
    m_defaults->setValue(keys::defaultCompression,
                         R"({"integratedLoudness":-20,"loudnessRange":7,"truePeak":-1})");
    EXPECT_EQ(view->normalizationControl()->currentIndex(), -1) << "no preset matches";
    m_defaults->setValue(keys::defaultChannel, "NONE");
    EXPECT_EQ(view->channelsControl()->currentIndex(), -1);
}

TEST_F(SettingsWindowTest, AChangeSurvivesAnImmediateCloseAndLeavesTheModelAlone)
{
    VeltrineApp app(modelFactory());
    AppState& state = app.appState();
    // A copy taken before the changes, so the comparison at the end is with the earlier settings
    // and not with the live ones.
    const ConversionSettings mirror = state.mirroredSettings();
    QPointer<QWidget> window = app.windows().open("SettingsWindow");
    auto* settings = window->findChild<SettingsWindow*>();
    settings->setCurrentTab(SettingsWindow::defaults);
    click(settings->defaultsView()->make2DCopy());
    emit settings->defaultsView()->containerControl()->activated(1);
    EXPECT_FALSE(m_defaults->contains(keys::defaultMake2DCopy)) << "one turn later";
    // The order matters: the window is closed and deleted before the turn in which the stores are
    // due. The two changes must then arrive without the page that made them.
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window.isNull());
    nextTurn();
    EXPECT_EQ(m_defaults->boolean(keys::defaultMake2DCopy), true);
    EXPECT_EQ(m_defaults->string(keys::defaultContainer), "mkv");
    EXPECT_TRUE(state.mirroredSettings() == mirror) << "the main window's settings are untouched";
}

TEST_F(SettingsWindowTest, FilesShowsChoosesAndResetsTheOutputFolder)
{
    auto access = std::make_shared<FakeFolderAccess>();
    // Installed before the window is made, so that the page works with the fake from its first
    // look at the folder.
    FolderAccess::setInstance(access);
    auto window = makeWindow();
    FilesSettingsView* files = window->filesView();
    window->setCurrentTab(SettingsWindow::files);
    // A fresh installation.
    EXPECT_EQ(files->folderLabel()->text(), "Same as input file");
    EXPECT_TRUE(files->resetButton()->isHidden());
    EXPECT_FALSE(files->keepPartial()->isChecked());
    EXPECT_EQ(files->soundPicker()->currentText(), "No sound");
    EXPECT_TRUE(files->discGroup()->isHidden());

    // Cancelled: nothing changes.
    files->chooseButton()->click();
    ASSERT_EQ(m_panels.size(), 1);
    EXPECT_TRUE(m_panels[0].canCreateFolders);
    EXPECT_EQ(files->folderLabel()->text(), "Same as input file");

    // The name is long so that the path can't fit the row. text() then still gives the whole path,
    // while displayedText() gives the shortened one with the ellipsis.
    const QString folder = test::makeTempDir(
        "a-rather-long-folder-name-for-the-movies-converted-from-discs");
    m_panelAnswer = {true, folder};
    files->chooseButton()->click();
    EXPECT_EQ(files->folderLabel()->text(), folder);
    EXPECT_TRUE(files->folderLabel()->isElided()) << "middle-elided when long";
    EXPECT_TRUE(files->folderLabel()->displayedText().contains(u'…'));
    EXPECT_FALSE(files->resetButton()->isHidden());
    // The store holds the bookmark and not the path. The fake is asked for the same folder's
    // bookmark again to get the expected value.
    EXPECT_EQ(m_settings->defaultOutputFolderBookmark(), access->makeBookmark(folder));

    files->resetButton()->click();
    EXPECT_EQ(files->folderLabel()->text(), "Same as input file");
    EXPECT_TRUE(files->resetButton()->isHidden());
    EXPECT_FALSE(m_settings->defaultOutputFolderBookmark());

    // No bookmark can be made: nothing stored, and the row says so.
    files->chooseButton()->click();
    access->failBookmarks = true;
    files->chooseButton()->click();
    EXPECT_FALSE(m_settings->defaultOutputFolderBookmark());
    EXPECT_EQ(files->folderLabel()->text(), "Same as input file");
    EXPECT_TRUE(files->resetButton()->isHidden());
}

TEST_F(SettingsWindowTest, FilesOffersSoundsTheDiscGroupAndTheLogsFolder)
{
    auto window = makeWindow();
    window->setCurrentTab(SettingsWindow::files);
    FilesSettingsView* files = window->filesView();
    EXPECT_EQ(items(files->soundPicker()), QStringList({"No sound", ""})) << "no sound files";

    // Stored before any sound is offered and missing from the later list too. The picker must show
    // no choice rather than fall back to "No sound", which would misreport what is stored.
    m_defaults->setValue(keys::finishedSound, "Gone");
    m_sounds = {"Bell", "Glass"};
    files->refresh();
    EXPECT_EQ(items(files->soundPicker()), QStringList({"No sound", "", "Bell", "Glass"}));
    EXPECT_EQ(files->soundPicker()->currentIndex(), -1) << "a stored unknown sound marks nothing";

    // A real sound file: stored at once and played once.
    const QString sounds = test::isolatedHome() + "/data/sounds";
    QDir().mkpath(sounds);
    // The temporary QFile creates an empty file and closes it at the end of the statement. That is
    // enough, since the fake output only records the path it is given.
    QFile(sounds + "/Glass.oga").open(QIODevice::WriteOnly);
    auto output = std::make_shared<FakeSoundOutput>();
    SoundPlayer::setOutput(output);
    choose(files->soundPicker(), "Glass");
    EXPECT_EQ(m_settings->finishedSound(), "Glass");
    // The picker offers the bare name "Glass", while the player is handed the full path of the
    // matching file in the sounds folder.
    EXPECT_EQ(output->played(), QStringList{sounds + "/Glass.oga"});
    choose(files->soundPicker(), "No sound");
    EXPECT_EQ(m_settings->finishedSound(), "");
    EXPECT_EQ(output->played().size(), 1) << "no sound plays nothing";

    // The disc group follows the MakeMKV check; its setting stays while hidden.
    m_defaults->setValue(keys::keepDiscMKV, true);
    m_makeMKV = true;
    files->refresh();
    EXPECT_FALSE(files->discGroup()->isHidden());
    EXPECT_TRUE(files->keepDiscMKV()->isChecked());
    m_makeMKV = false;
    files->refresh();
    EXPECT_TRUE(files->discGroup()->isHidden());
    EXPECT_EQ(m_defaults->boolean(keys::keepDiscMKV), true);

    // The logs: the real folder, written with "~", made and opened on demand.
    EXPECT_EQ(files->logsLabel()->text(), "~/state/Veltrine/logs");
    const QString logs = RunLog::defaultFolder();
    // Removed first, so that finding the folder after the click proves the click made it.
    QDir(logs).removeRecursively();
    files->openLogsButton()->click();
    EXPECT_TRUE(QFileInfo(logs).isDir());
    // value(0) gives an empty URL if nothing was opened, so the comparison fails cleanly instead
    // of reading past the end of the list.
    EXPECT_EQ(m_openedUrls.value(0), QUrl::fromLocalFile(logs));
    EXPECT_NE(files->findChildren<QLabel*>().size(), 0);
    // The note is looked up by its text among the labels on the page, so a change of wording has
    // to be made here too.
    bool note = false;
    for (QLabel* label : files->findChildren<QLabel*>())
        note = note
               || label->text()
                      == "The console of the last 20 conversions, to attach when you report a "
                         "problem.";
    EXPECT_TRUE(note);

    // Keeping the partial output is stored one turn later.
    click(files->keepPartial());
    EXPECT_FALSE(m_defaults->contains(keys::keepPartialOnStop));
    nextTurn();
    EXPECT_EQ(m_defaults->boolean(keys::keepPartialOnStop), true);
}

TEST_F(SettingsWindowTest, FilesFollowsTheRealMakeMKVCheck)
{
    // The test main points VELTRINE_MAKEMKVCON at a missing program; here at a stand-in.
    const QString standIn = test::makeTempDir("mkv") + "/makemkvcon";
    QFile file(standIn);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    file.setPermissions(file.permissions() | QFile::ExeOwner);
    // The environment belongs to the whole process, so the old value is put back at the end. Only
    // EXPECT checks stand between the change and that line, so a failed one can't skip it.
    const QByteArray saved = qgetenv("VELTRINE_MAKEMKVCON");
    VeltrineApp app(modelFactory());
    auto* files = app.windows().open("SettingsWindow")->findChild<FilesSettingsView*>();
    EXPECT_TRUE(files->discGroup()->isHidden());
    qputenv("VELTRINE_MAKEMKVCON", standIn.toUtf8());
    // The window was opened while the variable still named the missing program. The group appears
    // because refresh() checks again, not because of a result kept from the start.
    files->refresh();
    EXPECT_FALSE(files->discGroup()->isHidden());
    qputenv("VELTRINE_MAKEMKVCON", saved);
}
