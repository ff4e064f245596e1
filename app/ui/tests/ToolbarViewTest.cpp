/*
 * Checks the toolbar against a real model: which buttons can be pressed in each state, how active
 * and inactive symbols are painted, how often glows are rendered, what Stop asks, and how captions
 * follow the language. Tests move the model with files, state changes or settings, then read the
 * buttons or render them into an image. Several helpers hold process-wide state, namely the
 * animation switch, the alert handler, the glow cache, the standard defaults and the system
 * languages. A test that changes one of them must allow for what earlier tests left and for what
 * later ones will find.
 */
#include "ToolbarView.h"
#include "Alerts.h"
#include "Animations.h"
#include "ColorScheme.h"
#include "Localizer.h"
#include "SettingsKeys.h"
#include "SymbolGlow.h"
#include "TestModel.h"
#include "ToolbarButton.h"
#include "ViewScenes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>

using namespace veltrine;

namespace {

class ToolbarViewTest : public ::testing::Test {
protected:
    void SetUp() override { Animations::setEnabled(false); }
    void TearDown() override
    {
        Animations::setEnabled(true);
        // The stop test installs a handler that refers to its own local variables, so it must not
        // stay in place for the next test.
        Alerts::resetHandler();
    }

    // Which places can be pressed, left to right: Open, Eject, Start, Start All, Stop, Console, Settings.
    static QString enablement(const ToolbarView& bar)
    {
        // Builds one digit per button, so "0110011" means that Eject, Start, Console and Settings
        // can be pressed and Open, Start All and Stop can't.
        QString flags;
        for (ToolbarButton* b :
             {bar.openButton(), bar.ejectButton(), bar.startButton(), bar.startAllButton(),
              bar.stopButton(), bar.consoleButton(), bar.settingsButton()})
            flags += b->isEnabled() ? u'1' : u'0';
        return flags;
    }

    UserDefaults defaults{makeMemoryStore()};
    test::TestModel testModel{defaults};
    QString inputs = test::makeTempDir("inputs");
};

} // namespace

TEST_F(ToolbarViewTest, ButtonsFollowTheState)
{
    AppState& model = testModel.make();
    ToolbarView bar(model, WindowActions());
    test::FakeDiscMonitor monitor;
    monitor.setDiscs({"/media/disc"});
    bar.setDiscMonitor(&monitor);
    // Refreshes the bar before reading it, so callers only change the model. The disc button is
    // passed separately because it isn't part of the flags.
    auto check = [&](const char* flags, bool disc, const char* what) {
        bar.refresh();
        EXPECT_EQ(enablement(bar), flags) << what;
        EXPECT_EQ(bar.discButton()->isEnabled(), disc) << what;
    };
    check("1000011", true, "Idle");

    const QString ok = test::probeFixture(inputs, "ok.mkv");
    model.addInputURLs({ok});
    check("0110011", true, "Ready, one ok entry: no Start All");
    model.addInputURLs({test::probeFixture(inputs, "no_mvc.mkv")});
    // Selects the accepted entry, so the flags describe a startable selection beside a rejected
    // file; one ok entry is still too few for Start All.
    model.setSelectedFile(0);
    check("0110011", true, "Ready, one ok and one rejected");
    model.enter(StateId::idle);
    model.addInputURLs({ok, test::probeFixture(inputs, "ok.mkv", "B.mkv")});
    check("0111011", true, "Ready, two ok entries");
    test::enterRunning(model);
    // The disc is still in the monitor, so it's the running state that disables the disc button.
    check("0000111", false, "Running");
    EXPECT_EQ(bar.discButton()->toolTip(), "Read the 3D titles on the disc");
    test::leaveRunning(model);

    model.enter(StateId::idle);
    model.addInputURLs({test::probeFixture(inputs, "no_mvc.mkv", "Bad.mkv")});
    ASSERT_EQ(model.currentStateName(), "Error");
    check("0100011", true, "Error");
    model.enter(StateId::idle);
    test::enterScanning(model, inputs, "disc");
    check("0000011", false, "Scanning");

    // Validating: the buttons read the state name while the file is checked.
    model.enter(StateId::idle);
    QString during;
    // The check happens inside addInputURLs, so the flags are sampled from a signal sent on the
    // way; reading them after the call would show a later state.
    auto watch = QObject::connect(&model, &AppState::animateDropWellChanged, &bar, [&] {
        if (model.currentStateName() == "Validating") {
            bar.refresh();
            during = enablement(bar);
        }
    });
    model.addInputURLs({test::probeFixture(inputs, "no_mvc.mkv", "Checked.mkv")});
    // Ends the sampling, so later model changes can't overwrite the flags kept in during.
    QObject::disconnect(watch);
    EXPECT_EQ(during, "0000011") << "Validating";

    // No refresh follows: the bar has to react to the monitor's change by itself.
    monitor.setDiscs({});
    EXPECT_EQ(bar.discButton()->toolTip(), "Insert a 3D Blu-ray");
    EXPECT_FALSE(bar.discButton()->isEnabled());

    // Without MakeMKV the Disc place holds nothing; Console and Settings stay last.
    test::FakeDiscMonitor without(false);
    bar.setDiscMonitor(&without);
    EXPECT_TRUE(bar.discButton()->isHidden());
    const QList<ToolbarButton*> shown = bar.buttons();
    EXPECT_EQ(shown.size(), 7);
    EXPECT_EQ(shown.at(5), bar.consoleButton());
    EXPECT_EQ(shown.at(6), bar.settingsButton());
    bar.resize(1100, bar.sizeHint().height());
    bar.show();
    QApplication::processEvents();
    // QRect::right() is left + width - 1, so a button flush with the edge of a bar 1100 wide ends
    // at 1099.
    EXPECT_EQ(bar.settingsButton()->geometry().right(), bar.width() - 1);
    EXPECT_LE(bar.height(), 80);
}

TEST_F(ToolbarViewTest, InactiveButtonsAreHalfBlueWithoutGlowAndTheBandFollowsTheChoice)
{
    AppState& model = testModel.make();
    ToolbarView bar(model, WindowActions());
    applyColorScheme(&bar, ColorScheme::dark);
    bar.resize(1100, bar.sizeHint().height());
    bar.show();
    QApplication::processEvents();

    // Stop is inactive in Idle: no pixel outside the symbol's own colour and
    // nothing around it (a glow would spill past the symbol).
    ToolbarButton* stop = bar.stopButton();
    ASSERT_FALSE(stop->isEnabled());
    // The ground is transparent and only children are drawn, without the window background, so any
    // alpha found was painted by the button.
    QImage image(stop->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    stop->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect box = stop->iconRect();
    const QColor centre = image.pixelColor(box.center());
    const QColor blue = resolveColor(Color::system(Color::System::blue), ColorScheme::dark);
    EXPECT_NEAR(centre.alphaF(), 0.5, 0.02);
    // The colour is stored premultiplied at half alpha, and converting it back rounds, hence the
    // small tolerance.
    EXPECT_NEAR(centre.red(), blue.red(), 3);
    EXPECT_NEAR(centre.blue(), blue.blue(), 3);
    EXPECT_EQ(image.pixelColor(box.left() + 3, box.top() + 3).alpha(), 0)
        << "no glow beyond the symbol";

    // Console is active: its glow spills beyond the symbol.
    ToolbarButton* console = bar.consoleButton();
    QImage lit(console->size(), QImage::Format_ARGB32_Premultiplied);
    lit.fill(Qt::transparent);
    console->render(&lit, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect litBox = console->iconRect();
    // The symbol sits centred in its box, so half the size difference is the margin on the left;
    // two pixels further out only the glow can colour the image.
    const int symbolEdge = litBox.left() + (ToolbarButton::iconBox - ToolbarButton::symbolSize) / 2;
    EXPECT_GT(lit.pixelColor(symbolEdge - 2, litBox.center().y()).alpha(), 0);

    struct Case {
        ColorSchemeSetting choice;
        QColor band;
    };
    const Case cases[] = {{ColorSchemeSetting::dark, QColor(0, 0, 0, 128)},
                          {ColorSchemeSetting::light, QColor(0x17, 0x17, 0x17)},
                          {ColorSchemeSetting::system, QColor(0x17, 0x17, 0x17)}};
    // The dark scheme applied to the bar above doesn't decide the band: the model's setting does,
    // and it takes effect without a refresh.
    for (const Case& c : cases) {
        model.setSelectedColorScheme(c.choice);
        EXPECT_EQ(bar.backgroundColor(), c.band) << int(c.choice);
    }
}

TEST_F(ToolbarViewTest, GlowsAreRenderedOncePerSymbolColourAndRatio)
{
    // The cache outlives a test, so glows drawn earlier would otherwise hide renders from the
    // count.
    SymbolGlow::clearCache();
    const int before = SymbolGlow::renderCount();
    for (int i = 0; i < 3; ++i) {
        SymbolGlow::image("play", QSize(26, 26), Qt::green, 3, 1.0);
        SymbolGlow::image("play", QSize(26, 26), Qt::green, 3, 2.0);
        SymbolGlow::image("stop", QSize(26, 26), Qt::red, 3, 1.0);
    }
    // Nine calls use three distinct combinations: play at ratio 1, play at ratio 2 and stop at
    // ratio 1.
    EXPECT_EQ(SymbolGlow::renderCount() - before, 3);

    AppState& model = testModel.make();
    ToolbarView bar(model, WindowActions());
    bar.resize(1100, bar.sizeHint().height());
    bar.show();
    QApplication::processEvents();
    // Counted after the first paint has been processed, so only renders caused by the repaints
    // would raise it.
    const int drawn = SymbolGlow::renderCount();
    bar.repaint();
    bar.repaint();
    EXPECT_EQ(SymbolGlow::renderCount(), drawn) << "repainting reuses the glows";
}

TEST_F(ToolbarViewTest, StopAsksFirstAndTheTogglesUseTheWindowActions)
{
    AppState& model = testModel.make();
    int stops = 0;
    AppState::RunHooks hooks;
    // An empty start hook lets the model enter Running without launching anything; the stop hook
    // only counts.
    hooks.startRun = [] {};
    hooks.stopByUser = [&] { ++stops; };
    model.setRunHooks(hooks);
    model.addInputURLs({test::probeFixture(inputs, "ok.mkv")});
    model.start();
    ASSERT_EQ(model.currentStateName(), "Running");

    QList<AlertSpec> asked;
    // The answer is an index into the alert's buttons, here 1 for Cancel. The handler captures it
    // by reference, so setting it to 0 later answers Stop.
    int answer = 1;
    Alerts::setHandler([&](const AlertSpec& spec) {
        asked << spec;
        return answer;
    });
    ToolbarView bar(model, WindowActions());
    bar.confirmStop(); // Cancel
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(model.currentStateName(), "Running");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].style, AlertSpec::Style::warning);
    EXPECT_EQ(asked[0].message, "Are you sure?");
    EXPECT_EQ(asked[0].informative, "Do you really want to stop the process?");
    EXPECT_EQ(asked[0].buttons, QStringList({"Stop", "Cancel"}));
    EXPECT_EQ(asked[0].defaultButton, 0);
    answer = 0;
    bar.confirmStop();
    EXPECT_EQ(stops, 1);
}

TEST_F(ToolbarViewTest, CaptionsFollowTheLanguageWithoutARelaunch)
{
    // Lookups read the standard defaults: the model's are made the standard ones.
    auto owned = std::make_unique<UserDefaults>(makeMemoryStore());
    // The reference stays valid after the move below, because only the pointer's ownership changes
    // hands, not the object's place.
    UserDefaults& standard = *owned;
    UserDefaults::setStandard(std::move(owned));
    language::setSystemLanguages({"en-US"});
    language::resetRunningLanguage();
    // The fixture's own model works on other defaults, so this test needs one bound to the
    // standard ones.
    test::TestModel english(standard);
    AppState& model = english.make();
    ToolbarView bar(model, WindowActions());
    EXPECT_EQ(bar.startButton()->caption(), "Start");
    // Writing the setting is enough: the bar isn't refreshed or rebuilt, yet caption, accessible
    // name and tooltip must all change.
    standard.setValue(keys::language, "de");
    EXPECT_EQ(bar.startButton()->caption(), "Starten");
    EXPECT_EQ(bar.startButton()->accessibleName(), "Starten");
    EXPECT_EQ(bar.consoleButton()->toolTip(), "Konsole (Ctrl+.)");
    language::resetSystemLanguages();
}
