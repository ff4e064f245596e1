// The six states: their moves, their appearance and their entry work.

#include "Animations.h"
#include "ModelTestSupport.h"
#include "ProgressTracker.h"
#include "StatePalette.h"

namespace veltrine {
namespace {

using test::AppModel;
using S = StateId;

// The order is shared: the columns of the move table below follow it, so a reordering here would
// have to be repeated there.
constexpr S allStates[] = {S::idle, S::validating, S::ready, S::error, S::running, S::scanning};

// Compares all 36 pairs of states with a table, forbidden moves included, so a move added to or
// dropped from a state fails here until the table is changed as well.
TEST_F(AppModel, EachStateAllowsExactlyItsMoves)
{
    // Rows: from; columns in the order of allStates.
    const std::map<S, std::array<bool, 6>> allowed = {
        {S::idle, {false, true, true, false, false, true}},
        {S::validating, {false, false, true, true, false, false}},
        {S::ready, {true, true, true, false, true, false}},
        {S::error, {true, true, true, false, false, true}},
        {S::running, {false, false, true, false, false, false}},
        {S::scanning, {true, false, true, true, false, false}},
    };
    // Separate state objects that are only asked about moves and names; the model itself stays in
    // its own state. Their order must match the list of names at the end of the test.
    const std::unique_ptr<ModelState> states[] = {
        std::make_unique<IdleState>(*model),    std::make_unique<ValidatingState>(*model),
        std::make_unique<ReadyState>(*model),   std::make_unique<ErrorState>(*model),
        std::make_unique<RunningState>(*model), std::make_unique<ScanningState>(*model),
    };
    int moves = 0;
    for (const auto& state : states) {
        for (int to = 0; to < 6; ++to) {
            const bool expected = allowed.at(state->id())[to];
            EXPECT_EQ(state->isValidNextState(allStates[to]), expected)
                << state->name().toStdString() << " -> " << stateName(allStates[to]).toStdString();
            moves += expected;
        }
    }
    // 3 from Idle, 2 from Validating, 4 from Ready, 4 from Error, 1 from Running and 3 from
    // Scanning. The sum is taken from the table, so it guards the table against a slip in editing.
    EXPECT_EQ(moves, 17);

    const QStringList names = {"Idle", "Validating", "Ready", "Error", "Running", "Scanning"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(states[i]->name(), names[i]);
}

TEST_F(AppModel, StartsInIdleWithTheIdleAppearance)
{
    EXPECT_EQ(model->currentStateName(), "Idle");
    EXPECT_EQ(model->frameColor(), palette::purple());
    EXPECT_EQ(model->stateColors(), palette::idleStateColors());
    EXPECT_EQ(model->stateSymbol(), "tray.and.arrow.down");
    EXPECT_FALSE(model->animateDropWell());
    EXPECT_EQ(model->applicationIcon(), (ApplicationIcon{"IconPurple", {}}));
    EXPECT_FALSE(console.isConsoleWindowOpen());
}

// A refused move returns false and must leave no trace: no property change, no icon, no entry
// reported to the views.
TEST_F(AppModel, RefusedMovesChangeNothing)
{
    // Idle -> Idle: no reset, no icon.
    model->setMessage("kept");
    const qsizetype iconCount = icons.size();
    // Setting the message above may have been recorded as a change, so the record is emptied
    // before the refused moves.
    changes.clear();
    EXPECT_FALSE(model->enter(S::idle));
    EXPECT_FALSE(model->enter(S::running));
    EXPECT_FALSE(model->enter(S::error));
    EXPECT_EQ(model->message(), "kept");
    EXPECT_EQ(icons.size(), iconCount);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(entered.isEmpty());

    // Running is left only for Ready; Eject there does nothing.
    add({test::copyFixture("ok.mkv")});
    model->start();
    ASSERT_EQ(model->currentStateName(), "Running");
    model->eject();
    EXPECT_FALSE(model->enter(S::idle));
    EXPECT_FALSE(model->enter(S::validating));
    EXPECT_FALSE(model->enter(S::scanning));
    EXPECT_EQ(model->currentStateName(), "Running");
    // Eject would have emptied the list, so the remaining entry shows that it was ignored.
    EXPECT_EQ(model->inputFiles().size(), 1);
    EXPECT_TRUE(model->enter(S::ready));
}

// Ready is the only state that may move to itself, and doing so runs its entry work in full.
TEST_F(AppModel, ReadyReentersItselfAndLoadsTheEntryAgain)
{
    add({test::copyFixture("ok.mkv")});
    ASSERT_EQ(model->currentStateName(), "Ready");
    model->setSwapEyes(true); // stored into the entry
    // Written straight into the entry, behind the model's back: the model still holds true and the
    // entry false. Only loading the entry again can make the model report false.
    model->inputFiles().front()->settings.swapEyes = false;
    const qsizetype iconCount = icons.size();
    entered.clear();

    EXPECT_TRUE(model->enter(S::ready));
    EXPECT_FALSE(model->swapEyes()) << "the entry was loaded again";
    // One more icon than before, so the appearance was set again as well.
    EXPECT_EQ(icons.size(), iconCount + 1);
    EXPECT_EQ(entered, QStringList{"Ready"});
}

TEST_F(AppModel, StateEntriesAndThePercentageChangeInsideTheirAnimations)
{
    // Each state's appearance, as the views read it in their change slots.
    QStringList seen;
    auto watch = QObject::connect(model, &AppState::frameColorChanged, [&] {
        // Records the state together with the animation in force at the moment of the signal,
        // which is what a view would use. A change made outside its scope would show a different
        // number.
        seen << model->currentStateName() + "=" + QString::number(int(Animations::current()));
    });
    const QString stateChange = "=" + QString::number(int(Animation::stateChange));
    add({test::copyFixture("ok.mkv")});
    add({test::copyFixture("no_mvc.mkv")});
    // Entry 1 is the file without an MVC track, so selecting it leads to Error.
    model->setSelectedFile(1);
    model->enter(S::idle);
    QObject::disconnect(watch);
    seen.removeDuplicates(); // adding selects entry 0, which enters Ready again
    EXPECT_EQ(seen,
              QStringList({"Ready" + stateChange, "Error" + stateChange, "Idle" + stateChange}));
    EXPECT_EQ(Animations::current(), Animation::none) << "the scopes end with the entries";

    QList<Animation> percentages;
    ProgressTracker& progress = model->progress();
    QObject::connect(&progress, &ProgressTracker::percentageCompletedChanged,
                     [&] { percentages << Animations::current(); });
    progress.setTotalFrames(10);
    progress.markFinished();
    // The two calls together must signal a single change of the percentage, inside the standard
    // animation.
    EXPECT_EQ(percentages, QList<Animation>{Animation::standard});
}

// Entering Ready with nothing selected succeeds, and the state's name changes, but no property or
// icon follows.
TEST_F(AppModel, ReadyWithoutSelectionChangesNothing)
{
    // From Error, with an empty list: no selection to load.
    add({test::copyFixture("no_mvc.mkv")});
    ASSERT_EQ(model->currentStateName(), "Error");
    // Emptying the list brings the model back to Idle, from where Ready is an allowed move.
    model->setInputFiles({}); // Error -> Idle
    ASSERT_EQ(model->currentStateName(), "Idle");
    const qsizetype iconCount = icons.size();
    changes.clear();
    EXPECT_TRUE(model->enter(S::ready));
    EXPECT_EQ(model->currentStateName(), "Ready");
    EXPECT_EQ(icons.size(), iconCount);
    EXPECT_TRUE(changes.isEmpty());
    // Still Idle's colour, since Ready never set its own.
    EXPECT_EQ(model->frameColor(), palette::purple());
}

// An entry may itself call enter(). The inner move is checked against the state just entered, and
// the outer call still returns true although the model ends up elsewhere.
TEST_F(AppModel, NestedMoveIsJudgedFromTheNewState)
{
    // Scanning without a waiting request moves on to Idle inside its own
    // entry; the views hear of Idle only.
    entered.clear();
    EXPECT_TRUE(model->enter(S::scanning));
    EXPECT_EQ(model->currentStateName(), "Idle");
    EXPECT_EQ(entered, QStringList{"Idle"});

    // Validating moves on to Error inside its entry; Error's own entry ran.
    add({test::copyFixture("no_mvc.mkv")});
    EXPECT_EQ(model->currentStateName(), "Error");
    EXPECT_EQ(model->frameColor(), palette::red());
    EXPECT_EQ(entered.last(), "Error");
    // Validating was passed through, but only the state in which the model came to rest is
    // reported.
    EXPECT_FALSE(entered.contains("Validating"));
}

// Leads one model through its states and compares the whole look each time, so a value left over
// from the state before is noticed.
TEST_F(AppModel, EachStateSetsItsAppearance)
{
    struct Look {
        Color frame;
        QList<Color> tint;
        const char* symbol;
        bool dropWell;
        const char* icon;
    };
    const auto expectLook = [&](const Look& look) {
        // Adds the state's name to a failure, as every call reports the same lines.
        SCOPED_TRACE(model->currentStateName().toStdString());
        EXPECT_EQ(model->frameColor(), look.frame);
        EXPECT_EQ(model->stateColors(), look.tint);
        EXPECT_EQ(model->stateSymbol(), QString::fromLatin1(look.symbol));
        EXPECT_EQ(model->animateDropWell(), look.dropWell);
        EXPECT_EQ(model->applicationIcon(), (ApplicationIcon{QString::fromLatin1(look.icon), {}}));
    };

    add({test::copyFixture("ok.mkv")});
    expectLook({palette::blue(), palette::readyStateColors(), "visionpro", false, "IconBlue"});

    bool runStarted = false;
    AppState::RunHooks hooks;
    // The hook starts no real run, so the model stays in Running until the test publishes the
    // final message.
    hooks.startRun = [&] { runStarted = model->currentStateName() == "Running"; };
    model->setRunHooks(hooks);
    model->start();
    EXPECT_TRUE(runStarted) << "the run starts after the appearance is set";
    expectLook({palette::green(), palette::runningStateColors(), "gearshape.2", true, "IconGreen"});

    // Publishing the message also ends the run: the model is back in Ready with the entry's look.
    model->publishFinalMessage("Done.");
    EXPECT_EQ(model->processExitMessage(), "Done.");
    expectLook({palette::blue(), palette::readyStateColors(), "visionpro", false, "IconBlue"});

    model->eject();
    expectLook({palette::purple(), palette::idleStateColors(), "tray.and.arrow.down", false,
                "IconPurple"});

    add({test::copyFixture("no_mvc.mkv")});
    expectLook({palette::red(), palette::errorStateColors(), "visionpro.slash", false, "IconRed"});

    std::optional<DiscScanRequest> scanned;
    model->setScanHook([&](const DiscScanRequest& r) { scanned = r; });
    // The failed entry from before is still listed, so the empty list below shows that Idle's
    // reset ran on the way.
    model->requestDiscScan(DiscScanRequest::volume("/media/u/HARBOUR_LIGHTS"));
    EXPECT_EQ(model->currentStateName(), "Scanning");
    EXPECT_TRUE(model->inputFiles().isEmpty()) << "from Error through Idle";
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->name(), "HARBOUR_LIGHTS");
    // Scanning takes the waiting request when it is entered; left in place, it could start a
    // second scan later.
    EXPECT_FALSE(model->pendingDiscScan());
    EXPECT_EQ(model->droppedFileName(), "HARBOUR_LIGHTS");
    EXPECT_EQ(model->message(), "Reading the disc…");
    expectLook({palette::blue(), palette::readyStateColors(), "opticaldisc", true, "IconBlue"});

    // A request while scanning is dropped.
    scanned.reset();
    model->requestDiscScan(DiscScanRequest::volume("/media/u/OTHER"));
    EXPECT_FALSE(scanned);
    EXPECT_FALSE(model->pendingDiscScan());
}

// Eject clears what belongs to the entry and the frame count, but keeps the chosen quality and the
// last run's message.
TEST_F(AppModel, IdleResetClearsTheEntryButNotTheMirrorOrTheRun)
{
    add({test::copyFixture("ok.mkv")});
    model->setSelectedQuality(VideoQualitySetting::high);
    model->setProcessExitMessage("last run");
    // A value other than 0, so that the reset to 0 can be told from a counter that was never
    // touched.
    model->progress().setCurrentFrame(12);
    ASSERT_TRUE(model->fileDropped());

    model->eject();
    EXPECT_EQ(model->currentStateName(), "Idle");
    EXPECT_FALSE(model->selectedFile());
    EXPECT_TRUE(model->inputFiles().isEmpty());
    EXPECT_FALSE(model->droppedFileURL());
    EXPECT_EQ(model->droppedFileName(), "");
    EXPECT_EQ(model->droppedFilePath(), "");
    EXPECT_EQ(model->outputFolder(), "");
    EXPECT_EQ(model->outputName(), "");
    EXPECT_EQ(model->message(), "");
    EXPECT_FALSE(model->workingFile());
    EXPECT_FALSE(model->fileDropped());
    EXPECT_TRUE(model->audioTracks().isEmpty());
    EXPECT_TRUE(model->subsTracks().isEmpty());
    EXPECT_EQ(model->progress().currentFrame(), 0);
    EXPECT_EQ(model->selectedQuality(), VideoQualitySetting::high);
    EXPECT_EQ(model->processExitMessage(), "last run");
}

// The tracks are not taken over from a file that fails, while its probe result and status remain
// for display.
TEST_F(AppModel, FailedValidationLeavesTheEntryAsItWas)
{
    add({test::copyFixture("no_mvc.mkv")});
    ASSERT_EQ(model->currentStateName(), "Error");
    EXPECT_EQ(model->message(), "3D AVC+MVC track missing.");
    EXPECT_TRUE(model->audioTracks().isEmpty());
    EXPECT_TRUE(model->subsTracks().isEmpty());
    EXPECT_TRUE(model->workingFile()) << "the entry's probe stays";
    EXPECT_EQ(model->inputFiles().front()->status, InputFileStatus::invalidAVCMVC);

    // Selecting it again validates it again.
    entered.clear();
    // Index 0 is selected already, so this also shows that choosing the same entry again is not
    // skipped. Validating runs nested and is therefore missing from the list.
    model->setSelectedFile(0);
    EXPECT_EQ(entered, QStringList{"Error"});
}

} // namespace
} // namespace veltrine
