/*
 * Checks the settings panel against the model and the selected entry: which controls are enabled,
 * what they show, and what a choice stores. Tests act through the widgets or change the model, let
 * the views settle, then compare three things that can differ: the text shown, the model's current
 * value and the entry's stored settings. Much of the work is to prove that a layout may show a
 * substitute, such as MOV or H.264, while the stored choice survives. The rounding and track-title
 * rules are tested without a window.
 */
#include "Caption.h"
#include "GroupBox.h"
#include "PanelTestSupport.h"
#include "RightPanelView.h"
#include "SettingsManager.h"
#include "Stepper.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

using namespace veltrine;

namespace {

class RightPanelTest : public test::PanelTest {
protected:
    // Has to run before a test uses panel, which is null until then. The panel belongs to the
    // window, which TearDown deletes.
    RightPanelView* showPanel()
    {
        ContentView* content = showMain();
        panel = content->findChild<RightPanelView*>();
        return panel;
    }
    // Gives the model's own entry, not a copy. Tests read it to see what was stored, and write to
    // it to set up values without going through the panel.
    InputFile& entry(int position = 0) { return *app().inputFiles().at(position); }

    RightPanelView* panel = nullptr;
};

// Builds a subtitle track in the PGS format, the kind the burn-in menu needs. Leaving out the
// title and the forced flag gives a plain track known by its language.
TrackInfo track(qint64 index, const char* language, std::optional<QString> title = std::nullopt,
                bool forced = false)
{
    TrackInfo t;
    t.streamIndex = index;
    t.codecType = QStringLiteral("subtitle");
    t.codecName = QStringLiteral("hdmv_pgs_subtitle");
    t.language = QLatin1String(language);
    t.title = std::move(title);
    t.isForced = forced;
    return t;
}

} // namespace

TEST(RightPanelRulesTest, SliderRoundsHalvesAwayFromZero)
{
    struct Case {
        double value;
        int crf;
    };
    // 22.5 and 34.5 are the telling cases: rounding halves to the even number would give 22 and 34
    // instead of 23 and 35.
    for (const Case c :
         {Case{22.6, 23}, Case{22.5, 23}, Case{22.4, 22}, Case{14.0, 14}, Case{34.5, 35}})
        EXPECT_EQ(RightPanelView::roundedCRF(c.value), c.crf) << c.value;
}

TEST(RightPanelRulesTest, BurnInTrackTitles)
{
    // This test has no fixture, so it fixes the language itself; the expected names are English
    // ones. It is reset at the end because the setting is global.
    language::setSystemLanguages({"en-US"});
    struct Case {
        TrackInfo track;
        const char* title;
    };
    // The title comes before the forced mark: a track with both shows just its title. Without a
    // language the stream index is used, so index 7 becomes "Track 7".
    const Case cases[] = {
        {track(3, "eng"), "English"},
        {track(4, "ger"), "German"}, // ISO 639-2/B, as discs carry them
        {track(5, "fre"), "French"},
        {track(6, "qqx"), "qqx"}, // unknown: the code itself
        {track(7, ""), "Track 7"},
        {track(8, "eng", QStringLiteral("Commentary")), "English (Commentary)"},
        {track(9, "eng", QStringLiteral("Commentary"), true), "English (Commentary)"},
        {track(10, "eng", std::nullopt, true), "English (Forced)"},
        {track(11, "eng", QString(), true), "English (Forced)"}, // an empty title counts as none
    };
    for (const Case& c : cases)
        EXPECT_EQ(RightPanelView::burnInTrackTitle(c.track), QString::fromUtf8(c.title)) << c.title;
    language::resetSystemLanguages();
}

TEST_F(RightPanelTest, OutsideReadyEveryControlIsDisabledAndEveryCaptionDimmed)
{
    showPanel();
    // Run once in Idle and once in Running. The trace adds the state to a failure message, which
    // would otherwise look the same for both.
    auto expectAllOff = [this](const char* state) {
        SCOPED_TRACE(state);
        for (QWidget* control : std::initializer_list<QWidget*>{
                 panel->folderField(), panel->nameField(), panel->formatMenu(),
                 panel->containerMenu(), panel->enhanceBox(), panel->swapBox(),
                 panel->passthroughBox(), panel->copy2DBox(), panel->encoderMenu(),
                 panel->qualityMenu(), panel->crfButton(), panel->normalizationMenu(),
                 panel->channelsMenu(), panel->modeMenu(), panel->trackMenu()})
            EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
        for (QLabel* caption : panel->captions())
            EXPECT_TRUE(isCaptionDimmed(caption)) << caption->objectName().toStdString();
        EXPECT_TRUE(panel->isFolderSymbolDimmed());
        // The folder button still takes clicks; the model asks nothing outside Ready.
        EXPECT_TRUE(panel->folderButton()->isEnabled());
        panel->folderButton()->click();
        // Lets a request that was queued by the click arrive, so that the empty list below means
        // something.
        test::settle();
        EXPECT_TRUE(model.dialogs->folderPanels.isEmpty());
    };
    ASSERT_EQ(app().currentStateName(), "Idle");
    expectAllOff("Idle");

    addOk();
    ASSERT_EQ(app().currentStateName(), "Ready");
    // Between the two passes the controls must come alive, or a panel that is disabled throughout
    // would pass.
    EXPECT_TRUE(panel->formatMenu()->isEnabled());
    EXPECT_FALSE(isCaptionDimmed(panel->caption("formatCaption")));
    EXPECT_FALSE(panel->isFolderSymbolDimmed());
    app().start();
    ASSERT_EQ(app().currentStateName(), "Running");
    test::settle();
    expectAllOff("Running");
}

TEST_F(RightPanelTest, OutputGroupFollowsTheEntry)
{
    showPanel();
    addOk();
    // The output folder starts as the folder the input came from.
    EXPECT_EQ(panel->folderField()->text(), folder);
    EXPECT_EQ(panel->nameField()->text(), app().outputName());
    EXPECT_EQ(panel->formatMenu()->currentText(), "FSBS-3D Side-by-Side");
    EXPECT_EQ(panel->containerMenu()->currentText(), "MP4");
    EXPECT_EQ(panel->outputBox()->titleLabel()->text(), "Output");

    // Emptying the name disables the field at once.
    panel->nameField()->setFocus();
    // With everything selected, one Backspace empties the field in a single edit.
    panel->nameField()->selectAll();
    QTest::keyClick(panel->nameField(), Qt::Key_Backspace);
    test::settle();
    EXPECT_EQ(app().outputName(), "");
    EXPECT_FALSE(panel->nameField()->isEnabled());
    EXPECT_TRUE(panel->isFolderSymbolDimmed());
    // Set through the model, because the disabled field takes no more typing.
    app().setOutputName(QStringLiteral("Movie.mp4"));
    test::settle();
    EXPECT_TRUE(panel->nameField()->isEnabled());

    // Spatial shows MOV, disabled, and keeps the container held.
    test::choose(panel->containerMenu(), "MKV");
    EXPECT_EQ(entry().settings.selectedContainer, VideoContainerSetting::mkv);
    test::choose(panel->formatMenu(), "MV-HEVC Spatial Video");
    // MOV is what the menu shows, not what is stored. The model still holds MKV, so leaving the
    // spatial layout brings MKV back without another choice.
    EXPECT_EQ(panel->containerMenu()->currentText(), "MOV");
    EXPECT_FALSE(panel->containerMenu()->isEnabled());
    EXPECT_EQ(app().selectedContainer(), VideoContainerSetting::mkv);
    test::choose(panel->formatMenu(), "FSBS-3D Side-by-Side");
    EXPECT_EQ(panel->containerMenu()->currentText(), "MKV");
    // MOV was there for the spatial layout alone and is gone from the list again.
    EXPECT_EQ(test::menuTexts(panel->containerMenu()), QStringList({"MP4", "MKV"}));

    // Top-and-bottom swaps the eye-swap caption and keeps its value.
    panel->swapBox()->click();
    test::settle();
    EXPECT_TRUE(entry().settings.swapEyes);
    EXPECT_EQ(panel->swapBox()->text(), "Swap left/right eyes");
    test::choose(panel->formatMenu(), "HTAB-3D Half Top-and-Bottom");
    EXPECT_EQ(panel->swapBox()->text(), "Swap top/bottom eyes");
    // Both captions belong to one setting: changing the layout renames the box and leaves it
    // ticked.
    EXPECT_TRUE(panel->swapBox()->isChecked());

    // Without audio tracks "Keep original audio" stays disabled in Ready.
    EXPECT_TRUE(panel->passthroughBox()->isEnabled());
    // Changes the model's tracks directly, which leaves the state at Ready; the box is disabled
    // for lack of audio.
    app().setAudioTracks({});
    test::settle();
    EXPECT_FALSE(panel->passthroughBox()->isEnabled());
}

TEST_F(RightPanelTest, TypingInTheNameFieldKeepsTheCursor)
{
    showPanel();
    addOk();
    QLineEdit* name = panel->nameField();
    name->setFocus();
    // Typing starts in the middle of the name, since at the end a cursor that jumps to the end
    // would go unnoticed.
    name->setCursorPosition(2);
    QTest::keyClicks(name, QStringLiteral("xy"));
    test::settle();
    EXPECT_EQ(app().outputName(), name->text());
    // The typed name has to reach both the model's current value and the entry behind it.
    EXPECT_EQ(entry().outputName, name->text());
    // Two characters typed at position 2 end at 4. Each key goes to the model and comes back to
    // the field, and setting the text again would send the cursor to the end.
    EXPECT_EQ(name->cursorPosition(), 4) << "the model's echo does not move the cursor";
    EXPECT_TRUE(name->text().startsWith(name->text().left(2) + "xy"));
}

TEST_F(RightPanelTest, ShowingAnEntryNeverWritesIt)
{
    // Values no control can show: a hand-edited custom CRF of 40, a record
    // matching no preset, a channel choice the menu does not offer with audio.
    showPanel();
    addOk();
    addOk(QStringLiteral("Second.mkv"));
    InputFile& second = entry(1);
    second.settings.selectedQuality = VideoQualitySetting::custom;
    second.settings.customCRF = 40;
    second.settings.selectedCompression = {-20, 9, -3.0};
    second.settings.selectedChannel = AudioChannelsSetting::none;
    // A copy, so the comparison below is with the values as they were before the panel showed
    // them.
    const ConversionSettings before = second.settings;
    select(1);
    ASSERT_EQ(app().currentStateName(), "Ready");
    ASSERT_TRUE(panel->showCustomCRFPopover());
    // The button shows the stored 40, while the slider can go no further than 35. Neither may
    // write its own view of the value back.
    EXPECT_EQ(panel->crfButton()->text(), "40");
    EXPECT_EQ(panel->crfPopover()->slider()->value(), 35) << "shown at the slider's end";
    EXPECT_EQ(panel->normalizationMenu()->currentIndex(), -1) << "no preset marked";
    // With audio tracks present the channels menu has no entry for none, so nothing can be marked.
    EXPECT_EQ(panel->channelsMenu()->currentIndex(), -1);
    panel->crfPopover()->hide();
    // Going away and back makes the panel show the entry again, a second chance for a control to
    // write what it shows.
    select(0);
    select(1);
    // 35 here would mean that the slider or the stepper had stored its limit while merely showing
    // the value.
    EXPECT_EQ(second.settings.customCRF, 40);
    EXPECT_EQ(second.settings.selectedCompression, before.selectedCompression);
    EXPECT_EQ(second.settings.selectedChannel, AudioChannelsSetting::none);
    EXPECT_EQ(second.settings.selectedQuality, VideoQualitySetting::custom);
    panel->crfPopover()->hide();
}

TEST_F(RightPanelTest, EncoderMenuShowsTheEncoderTheLayoutUses)
{
    showPanel();
    addOk();
    test::choose(panel->encoderMenu(), "H.265 10-bit");
    ASSERT_EQ(app().selectedEncoder(), VideoEncoderSetting::libx265TenBit);

    test::choose(panel->formatMenu(), "3DTV Half Side-by-Side");
    // This layout shows H.264 and locks the menu, but the 10-bit choice stays stored for layouts
    // that can use it.
    EXPECT_EQ(panel->encoderMenu()->currentText(), "H.264");
    EXPECT_FALSE(panel->encoderMenu()->isEnabled());
    EXPECT_EQ(entry().settings.selectedEncoder, VideoEncoderSetting::libx265TenBit) << "unchanged";

    test::choose(panel->formatMenu(), "MV-HEVC Spatial Video");
    // The spatial layout shows 8-bit in place of the stored 10-bit, and here the menu stays open
    // to choice.
    EXPECT_EQ(panel->encoderMenu()->currentText(), "H.265 8-bit");
    // The entry is already the one shown, so the index does not change; the menu has to store the
    // choice on activation.
    test::choose(panel->encoderMenu(), "H.265 8-bit");
    EXPECT_EQ(app().selectedEncoder(), VideoEncoderSetting::libx265);
    test::choose(panel->encoderMenu(), "H.265 10-bit");
    EXPECT_EQ(entry().settings.selectedEncoder, VideoEncoderSetting::libx265TenBit);
    // The choice of 10-bit is stored, yet the display returns to the encoder this layout uses.
    EXPECT_EQ(panel->encoderMenu()->currentText(), "H.265 8-bit");
}

TEST_F(RightPanelTest, CustomQualityOpensThePopoverWhenItBecomesCustom)
{
    // An entry whose quality is custom when the panel is built opens nothing.
    addOk();
    addOk(QStringLiteral("Second.mkv"));
    entry(0).settings.selectedQuality = VideoQualitySetting::custom;
    // The entry was changed behind the model's back. Selecting another one and returning makes the
    // model take the new quality over, which the assertion confirms.
    select(1);
    select(0);
    ASSERT_EQ(app().selectedQuality(), VideoQualitySetting::custom);
    showPanel();
    EXPECT_FALSE(panel->showCustomCRFPopover());
    EXPECT_TRUE(panel->crfButton()->isVisible());

    // Leaves custom first, so that choosing it next is a real change and opens the popover.
    test::choose(panel->qualityMenu(), "High (CRF 22)");
    EXPECT_FALSE(panel->crfButton()->isVisible());
    test::choose(panel->qualityMenu(), QString::fromUtf8("Custom\u2026"));
    ASSERT_TRUE(panel->showCustomCRFPopover());
    CustomCRFPopover* popover = panel->crfPopover();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->valueLabel()->text(), "CRF 23");

    // The stepper stops at 14 and 35; the slider writes what it shows.
    for (int i = 0; i < 30; ++i)
        popover->stepper()->stepUp();
    test::settle();
    EXPECT_EQ(app().customCRF(), 35);
    EXPECT_EQ(entry(0).settings.customCRF, 35);
    // The range from 14 to 35 has 21 steps, so 30 are enough to run into the far end from anywhere
    // inside it.
    for (int i = 0; i < 30; ++i)
        popover->stepper()->stepDown();
    test::settle();
    EXPECT_EQ(app().customCRF(), 14);
    // Moving the slider stores its value even from code, unlike Stepper::setValue, which just
    // shows one.
    popover->slider()->setValue(22);
    test::settle();
    EXPECT_EQ(app().customCRF(), 22);
    EXPECT_EQ(panel->crfButton()->text(), "22");

    popover->hide(); // dismissed
    // The flag has to follow when the popover closes by itself, or the button could not open it
    // again.
    EXPECT_FALSE(panel->showCustomCRFPopover());
    // Quality goes from custom to custom, which is no change; the button is the way to reopen it.
    test::choose(panel->qualityMenu(), QString::fromUtf8("Custom\u2026"));
    EXPECT_FALSE(panel->showCustomCRFPopover()) << "chosen again: nothing opens";

    // Another entry whose quality is custom, after one that was not.
    select(1);
    EXPECT_FALSE(panel->showCustomCRFPopover());
    entry(0).settings.selectedQuality = VideoQualitySetting::custom;
    select(0);
    // Selecting the entry turns the shown quality from another value into custom, and that opens
    // the popover without any use of the menu.
    EXPECT_TRUE(panel->showCustomCRFPopover());
    panel->crfButton()->setFocus();
    panel->crfPopover()->hide();
    EXPECT_FALSE(panel->showCustomCRFPopover());
    // Opens the popover while the quality stays custom, where the menu would do nothing.
    panel->crfButton()->click();
    EXPECT_TRUE(panel->showCustomCRFPopover());
    panel->crfPopover()->hide();
}

TEST_F(RightPanelTest, AudioGroupObeysPassthroughAndTheTracks)
{
    showPanel();
    addOk();
    test::choose(panel->normalizationMenu(), "Strong");
    EXPECT_EQ(entry().settings.selectedCompression, AudioNormalizationSettings::presetStrong);
    // With audio present the list has no "None"; it appears below once the tracks are gone.
    EXPECT_EQ(test::menuTexts(panel->channelsMenu()), QStringList({"Main", "All", "Select..."}));
    EXPECT_TRUE(panel->channelsMenu()->isEnabled());

    panel->passthroughBox()->click();
    test::settle();
    // Keeping the original audio switches off normalization but not the choice of channels, and
    // the preset stays visible in the disabled menu.
    EXPECT_FALSE(panel->normalizationMenu()->isEnabled());
    EXPECT_TRUE(isCaptionDimmed(panel->caption("normalizationCaption")));
    EXPECT_TRUE(panel->channelsMenu()->isEnabled());
    EXPECT_EQ(panel->normalizationMenu()->currentText(), "Strong");
    panel->passthroughBox()->click();
    test::settle();
    EXPECT_TRUE(panel->normalizationMenu()->isEnabled());
    EXPECT_EQ(panel->normalizationMenu()->currentText(), "Strong");
    // Switching passthrough on and off must leave the stored preset alone, not merely the text
    // shown.
    EXPECT_EQ(entry().settings.selectedCompression, AudioNormalizationSettings::presetStrong);

    test::choose(panel->channelsMenu(), "Select...");
    EXPECT_EQ(entry().settings.selectedChannel, AudioChannelsSetting::select);

    app().setAudioTracks({});
    test::settle();
    EXPECT_EQ(test::menuTexts(panel->channelsMenu()),
              QStringList({"None", "Main", "All", "Select..."}));
    // Without audio both menus are disabled, although passthrough is off again by now.
    EXPECT_FALSE(panel->normalizationMenu()->isEnabled());
    EXPECT_FALSE(panel->channelsMenu()->isEnabled());
    EXPECT_TRUE(isCaptionDimmed(panel->caption("channelsCaption")));
}

TEST_F(RightPanelTest, SubtitleModesFollowTheOutput)
{
    showPanel();
    addOk();
    // Needed first: Embed is offered for MKV, not for MP4.
    test::choose(panel->containerMenu(), "MKV");
    EXPECT_EQ(test::menuTexts(panel->modeMenu()), QStringList({"None", "Embed", "Burn-in"}));
    test::choose(panel->modeMenu(), "Embed");
    // The caption is plural for embedding, which can take several tracks, and singular in the
    // other modes below.
    EXPECT_EQ(panel->caption("trackCaption")->text(), "Tracks");
    EXPECT_EQ(test::menuTexts(panel->trackMenu()), QStringList({"Main", "All", "Select..."}));
    // "All" is not the first entry, so finding it again at the end proves that it was kept and not
    // reset.
    test::choose(panel->trackMenu(), "All");
    EXPECT_EQ(entry().settings.selectedSubtitleEmbed, SubtitleEmbedSetting::all);

    // MP4 and spatial cannot carry embedded subtitles.
    for (const char* step : {"MP4", "spatial"}) {
        SCOPED_TRACE(step);
        if (QLatin1String(step) == QLatin1String("MP4")) {
            test::choose(panel->containerMenu(), "MP4");
        } else {
            // Back to MKV, so that the spatial layout alone is the reason for Embed to disappear
            // in this step.
            test::choose(panel->containerMenu(), "MKV");
            test::choose(panel->formatMenu(), "MV-HEVC Spatial Video");
        }
        EXPECT_EQ(test::menuTexts(panel->modeMenu()), QStringList({"None", "Burn-in"}));
        // The stored mode is not on offer, so the menu shows "None" while the entry keeps embed.
        EXPECT_EQ(panel->modeMenu()->currentText(), "None");
        EXPECT_EQ(panel->caption("trackCaption")->text(), "Track");
        EXPECT_EQ(test::menuTexts(panel->trackMenu()), QStringList({"None"}));
        EXPECT_FALSE(panel->trackMenu()->isEnabled());
        EXPECT_EQ(entry().settings.selectedSubtitleMode, SubtitleModeSetting::embed)
            << "stored mode kept";
    }
    test::choose(panel->formatMenu(), "FSBS-3D Side-by-Side");
    // The container is still MKV underneath the spatial layout, so the stored mode and track
    // choice come back by themselves.
    EXPECT_EQ(panel->modeMenu()->currentText(), "Embed");
    EXPECT_EQ(panel->trackMenu()->currentText(), "All");

    // Without a PGS track there is no burn-in.
    app().setSubsTracks({});
    test::settle();
    // Embed stays in the list although there is nothing to embed; the whole menu is disabled
    // instead.
    EXPECT_EQ(test::menuTexts(panel->modeMenu()), QStringList({"None", "Embed"}));
    EXPECT_FALSE(panel->modeMenu()->isEnabled());
}

TEST_F(RightPanelTest, BurnInPicksForcedOrTheFirstTrackOnlyWhenNoneIsChosen)
{
    showPanel();
    addOk();
    // ok.mkv: forced English PGS, English first audio.
    ASSERT_EQ(app().selectedSubtitleTrackIndex(), -1);
    test::choose(panel->modeMenu(), "Burn-in");
    EXPECT_EQ(entry().settings.selectedSubtitleMode, SubtitleModeSetting::burnIn);
    // No track was chosen before, and the file has a forced one, so switching to burn-in picks
    // forced.
    EXPECT_EQ(app().selectedSubtitleBurnIn(), SubtitleBurnInSetting::forced);
    EXPECT_EQ(panel->trackMenu()->currentText(), "Forced");
    // Skips the two rows above the track names, one of which is "Forced".
    EXPECT_EQ(test::menuTexts(panel->trackMenu()).mid(2),
              QStringList({"English (Forced)", "English", "German"}));

    // A track chosen in the menu stores select and its stream index.
    const qint64 german = app().subsTracks().at(2).streamIndex;
    // The entry must store the track's stream index, not its row in the menu or its place among
    // the tracks.
    test::choose(panel->trackMenu(), "German");
    EXPECT_EQ(entry().settings.selectedSubtitleBurnIn, SubtitleBurnInSetting::select);
    EXPECT_EQ(entry().settings.selectedSubtitleTrackIndex, german);

    // With an index chosen, switching to burn-in again keeps both.
    test::choose(panel->modeMenu(), "None");
    test::choose(panel->modeMenu(), "Burn-in");
    // An index other than -1 counts as the user's choice, so the automatic pick does not run
    // again.
    EXPECT_EQ(app().selectedSubtitleTrackIndex(), german);
    EXPECT_EQ(app().selectedSubtitleBurnIn(), SubtitleBurnInSetting::select);

    // Unforced PGS tracks only: the first one.
    test::choose(panel->modeMenu(), "None");
    // Back to no choice while the mode is "None", so the next switch to burn-in has to pick a
    // track again.
    app().setSelectedSubtitleTrackIndex(-1);
    app().setSubsTracks({track(5, "eng"), track(6, "ger")});
    test::settle();
    test::choose(panel->modeMenu(), "Burn-in");
    EXPECT_EQ(app().selectedSubtitleBurnIn(), SubtitleBurnInSetting::select);
    // The first track's stream index is 5; storing its position would give 0.
    EXPECT_EQ(app().selectedSubtitleTrackIndex(), 5);
    // Without a forced track the rows above the names are gone too.
    EXPECT_EQ(test::menuTexts(panel->trackMenu()), QStringList({"English", "German"}));
}

TEST_F(RightPanelTest, TheThreeLowerGroupsShareOneWidth)
{
    showPanel();
    addOk();
    // Equal widths have to hold although the three groups differ in content; the names checked
    // below let them be found as children.
    EXPECT_EQ(panel->videoBox()->width(), panel->audioBox()->width());
    EXPECT_EQ(panel->audioBox()->width(), panel->subtitlesBox()->width());
    EXPECT_EQ(panel->videoBox()->objectName(), "videoBox");
    EXPECT_EQ(panel->audioBox()->objectName(), "audioBox");
    EXPECT_EQ(panel->subtitlesBox()->objectName(), "subtitlesBox");
    EXPECT_EQ(panel->outputBox()->objectName(), "outputBox");
}

TEST_F(RightPanelTest, TextsFollowTheLanguageAtOnce)
{
    ContentView* content = showMain();
    panel = content->findChild<RightPanelView*>();
    addOk();
    // The settings object is shared by the whole process. The window is not rebuilt, so its
    // existing labels and menus have to change their texts.
    SettingsManager::shared().setLanguage(QStringLiteral("de"));
    test::settle();
    EXPECT_EQ(panel->outputBox()->titleLabel()->text(), "Ausgabe");
    // The selected quality survives the change of texts: the same entry reads "Mittel" now and
    // "Medium" again below.
    EXPECT_EQ(panel->qualityMenu()->currentText(), "Mittel (CRF 25)");
    EXPECT_EQ(panel->caption("channelsCaption")->text(), QString::fromUtf8("Kanäle"));
    // Searched in the whole content, to show that the change reaches the source list and status
    // bar as well as this panel.
    EXPECT_EQ(content->findChild<QLabel*>("listHeader")->text(), "Quellen");
    EXPECT_EQ(content->findChild<QLabel*>("statusText5")->text(), "Bild 0/24");
    // Returns to the system language, which SetUp fixed to English, and keeps German from leaking
    // into later tests.
    SettingsManager::shared().removeLanguage();
    test::settle();
    EXPECT_EQ(panel->outputBox()->titleLabel()->text(), "Output");
    EXPECT_EQ(panel->qualityMenu()->currentText(), "Medium (CRF 25)");
}
