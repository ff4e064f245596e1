/*
 * Exercises the bottom panel, from pure column arithmetic up to a complete window with real
 * entries. The layout tests work on plain widgets; the others share a fixture that shows the main
 * window, adds files and then acts through keys, menus or the application model. Many updates are
 * queued, so the tests settle or wait for the reselection before they look at the views. Where a
 * view is rebuilt, its rows and boxes are fetched again rather than kept.
 */
#include "AudioStreamsView.h"
#include "BottomColumnsLayout.h"
#include "BottomPanelView.h"
#include "DiscTitleInfo.h"
#include "ElidedLabel.h"
#include "InputFile.h"
#include "PanelTestSupport.h"
#include "ProgressTracker.h"
#include "RightPanelView.h"
#include "StatusBarView.h"
#include "SubsListView.h"
#include "VideoStreamsView.h"

#include <QAction>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

using namespace veltrine;

namespace {

// Adds panel shortcuts to the shared window fixture. The panel pointer stays null until a test
// calls showPanel() or looks the panel up in the content itself, as the tests that also need the
// right panel do.
class BottomPanelTest : public test::PanelTest {
protected:
    // Looks the panel up inside the main window's content, so it is tested in its real
    // surroundings and remains owned by them.
    BottomPanelView* showPanel(ColorScheme scheme = ColorScheme::dark)
    {
        ContentView* content = showMain(scheme);
        panel = content->findChild<BottomPanelView*>();
        return panel;
    }
    // A key typed into whatever has the focus, as the keyboard does.
    void type(int key)
    {
        // Without a focused widget the key goes to the window.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, Qt::Key(key));
        test::settle();
    }
    QStringList names() const
    {
        QStringList out;
        for (const InputFilePtr& f : model.model->inputFiles())
            out << f->fileName;
        return out;
    }
    void addThree()
    {
        // One and the same source file is added under three names, so the entries differ in their
        // names alone and the tests can follow them through deletions.
        add({{"ok.mkv", "A.mkv"}, {"ok.mkv", "B.mkv"}, {"ok.mkv", "C.mkv"}});
        EXPECT_TRUE(test::waitForReselection(app())); // after the list changed
    }

    BottomPanelView* panel = nullptr;
};

// A widget with a chosen size hint, so that the expected layout results depend on the numbers in
// the test and not on fonts or style.
class Grid : public QWidget {
public:
    explicit Grid(QSize hint) : m_hint(hint) {}
    QSize sizeHint() const override { return m_hint; }
    QSize m_hint;
};

} // namespace

TEST(BottomColumnsLayoutTest, ColumnWidths)
{
    struct Case {
        double width;
        double subsContent;
        std::array<double, 3> widths;
    };
    // Two gaps of 3 come off the width first: 900 leaves 894, a third of which is 298 for the
    // sources. Subs take at least 160, and audio gets the rest, 894 - 298 - 160 = 436. A width of
    // 456 leaves 450, under three times 160, so all columns are 150. Widths of 6 and 2 leave
    // nothing and must give 0, not a negative number.
    const Case cases[] = {
        {900, 0, {298, 436, 160}},
        {900, 400, {298, 298, 298}}, // subs wide: capped at the sources column
        {6, 0, {0, 0, 0}},
        {2, 0, {0, 0, 0}},
        {456, 0, {150, 150, 150}},    // usable width below 480: subs = sources
        {900, 2000, {298, 298, 298}}, // audio never below a third
    };
    for (const Case& c : cases) {
        const auto widths = BottomColumnsLayout::columnWidths(c.width, c.subsContent);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(widths[i], c.widths[i], 1e-9)
                << c.width << " " << c.subsContent << " column " << i;
    }
}

TEST(BottomColumnsLayoutTest, PlacesPairwiseWithTheFullHeight)
{
    QWidget box;
    auto* layout = new BottomColumnsLayout(&box);
    // Adding the items to the layout makes them children of the box, which deletes them at the end
    // of the test.
    Grid* items[] = {new Grid({50, 40}), new Grid({50, 90}), new Grid({50, 10}),
                     new Grid({50, 500})};
    for (Grid* item : items)
        layout->addWidget(item);
    // Remembered before any placement, to show at the end that the fourth item was left where it
    // was.
    const QRect unplaced = items[3]->geometry();
    // The height of 500 comes from the fourth item: it counts for the size hint although it gets
    // no column.
    EXPECT_EQ(layout->sizeHint(), QSize(900, 500)) << "preferred 900, the tallest child";

    // The width 906 less two gaps gives 900: sources 300, subs 160 and audio 440. Each column
    // starts 3 after the one before: 10 + 300 + 3 = 313, then 313 + 440 + 3 = 756.
    layout->setGeometry(QRect(10, 20, 906, 300));
    EXPECT_EQ(items[0]->geometry(), QRect(10, 20, 300, 300));
    EXPECT_EQ(items[1]->geometry(), QRect(313, 20, 440, 300));
    EXPECT_EQ(items[2]->geometry(), QRect(756, 20, 160, 300));
    // A width of 6 is used up by the gaps, so the columns are empty and their positions advance by
    // 3 each: 10, 13, 16.
    layout->setGeometry(QRect(10, 20, 6, 300));
    EXPECT_EQ(items[0]->geometry(), QRect(10, 20, 0, 300));
    EXPECT_EQ(items[1]->geometry().x(), 13);
    EXPECT_EQ(items[2]->geometry().x(), 16);
    EXPECT_EQ(items[3]->geometry(), unplaced) << "a fourth item is not placed";
}

TEST_F(BottomPanelTest, SourcesRowsShowEachEntry)
{
    showPanel(ColorScheme::light);
    // One readable file and one that must be rejected, so both kinds of row are compared in the
    // same list.
    add({{"ok.mkv", "A%20b.mkv"}, {"garbage.mkv", "Bad.mkv"}});
    VideoStreamsView* sources = panel->sourcesList();
    EXPECT_EQ(sources->header()->text(), "Sources");
    ASSERT_EQ(sources->rowCount(), 2);
    QWidget* ok = sources->row(0);
    // The file's own title wins over its name, or \"A b.mkv\" would stand here.
    EXPECT_EQ(ok->findChild<QLabel*>("rowTitle")->text(), "Main Feature");
    EXPECT_EQ(ok->findChild<QLabel*>("rowDuration")->text(),
              app().inputFiles()[0]->workingFile.durationText());
    QStringList line;
    for (QLabel* label : ok->findChildren<QLabel*>("trackLine"))
        line << label->text();
    EXPECT_EQ(line, QStringList({"3D AVC+MVC", QString::fromUtf8("64×36"), "H.264 23.98 fps"}));
    EXPECT_EQ(ok->findChild<QLabel*>("discSymbol"), nullptr);
    // The selected row in the light scheme draws white text.
    EXPECT_EQ(ok->findChild<QLabel*>("rowTitle")->palette().color(QPalette::WindowText),
              QColor(Qt::white));

    QWidget* bad = sources->row(1);
    EXPECT_EQ(bad->findChild<QLabel*>("statusText")->text(),
              localizedDescription(app().inputFiles()[1]->status));
    // The text comparison above would also hold for an accepted entry; this line makes sure the
    // file really was rejected.
    EXPECT_NE(app().inputFiles()[1]->status, InputFileStatus::ok);
    EXPECT_EQ(bad->findChild<QLabel*>("rowTitle")->text(), "Bad.mkv");
    // The second row is not selected and so must not take the white text of the selection.
    EXPECT_NE(bad->findChild<QLabel*>("rowTitle")->palette().color(QPalette::WindowText),
              QColor(Qt::white));
    // The row is drawn into an image and one pixel near its top edge is read. Comparing red with
    // blue tests the tint without fixing an exact shade.
    const QImage image = bad->grab().toImage();
    const QColor fill = image.pixelColor(image.width() / 2, 3);
    EXPECT_GT(fill.red(), fill.blue()) << "a rejected entry is red";

    // Title fallbacks: the percent-decoded name, then "Video".
    auto titled = [](const QString& fileName) {
        auto entry = InputFile::fromFileURL(
            QUrl::fromLocalFile(QStringLiteral("/nonexistent/") + fileName));
        // The name is set directly, so the escapes reach rowTitle() exactly as written. The path
        // does not exist, so no title from the file can take precedence.
        entry->fileName = fileName;
        return VideoStreamsView::rowTitle(*entry);
    };
    EXPECT_EQ(titled("A%20b.mkv"), "A b.mkv");
    EXPECT_EQ(titled(QString::fromUtf8("Caf%C3%A9.mkv")), QString::fromUtf8("Café.mkv"));
    // The escape is well formed, but the byte FF cannot occur in UTF-8, so the decoded name is
    // unusable.
    EXPECT_EQ(titled("Bad%FF.mkv"), "Video") << "not UTF-8";
    EXPECT_EQ(titled("100%.mkv"), "Video") << "a % without two hex digits";
}

TEST_F(BottomPanelTest, DiscEntriesShowTheDiscSymbol)
{
    showPanel();
    DiscTitleInfo disc;
    // The entry is put into the list directly, with default disc data, since the symbol depends on
    // the kind of entry. A plain file must have none, which the test of the source rows checks.
    app().setInputFiles({InputFile::fromDisc(disc, folder)});
    test::settle();
    ASSERT_EQ(panel->sourcesList()->rowCount(), 1);
    EXPECT_NE(panel->sourcesList()->row(0)->findChild<QLabel*>("discSymbol"), nullptr);
}

TEST_F(BottomPanelTest, KeysMoveAndDeleteThroughTheWindow)
{
    showPanel();
    VideoStreamsView* sources = panel->sourcesList();
    ASSERT_TRUE(sources->isKeyFilterInstalled());
    window->setFocus();

    // An empty list passes the arrows on and consumes Delete.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // The filter is called directly because its result is what matters: false passes the key on,
    // true consumes it. A key sent through the window would show just the effect.
    EXPECT_FALSE(sources->eventFilter(window, &down));
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_TRUE(sources->eventFilter(window, &del));

    addThree();
    // Adding to an empty list selects the first entry, the starting point for the moves below.
    ASSERT_EQ(app().selectedFile(), 0);
    window->setFocus();
    type(Qt::Key_Up);
    EXPECT_EQ(app().selectedFile(), 0) << "Up on the first row is passed on";
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    // The unchanged selection alone cannot tell a key that was passed on from one that was
    // swallowed, hence the direct call.
    EXPECT_FALSE(sources->eventFilter(window, &up));
    // Two presses move the selection from 0 over 1 to 2, the last row.
    type(Qt::Key_Down);
    type(Qt::Key_Down);
    EXPECT_EQ(app().selectedFile(), 2);
    EXPECT_FALSE(sources->eventFilter(window, &down)) << "Down on the last row is passed on";

    // Deleting the selected last of three selects and loads position 1.
    type(Qt::Key_Backspace);
    // The deletion starts a new load of the entry that moves into the selection, so the checks
    // wait for it.
    ASSERT_TRUE(test::waitForReselection(app()));
    EXPECT_EQ(names(), QStringList({"A.mkv", "B.mkv"}));
    EXPECT_EQ(app().selectedFile(), 1);
    // The selected position and the loaded file are separate facts; this confirms that the second
    // followed the first.
    EXPECT_EQ(app().droppedFileName(), "B.mkv");
    EXPECT_EQ(sources->rowCount(), 2);

    // Selection 2, position 0 deleted: the same entry at position 1.
    app().setInputFiles({});
    addThree();
    select(2);
    // Removing A shifts C from position 2 to 1. The selection must move with the entry, not stay
    // on the number.
    sources->deleteFile(0);
    ASSERT_TRUE(test::waitForReselection(app()));
    EXPECT_EQ(names(), QStringList({"B.mkv", "C.mkv"}));
    EXPECT_EQ(app().selectedFile(), 1);
    EXPECT_EQ(app().droppedFileName(), "C.mkv");

    // The right-click menu deletes its row.
    QMenu* menu = sources->rowMenu(0, sources);
    // The menu is not opened: its action is found by name and triggered, which runs the same
    // command without a popup's event loop.
    QAction* remove = menu->findChild<QAction*>("deleteAction");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), "Delete");
    EXPECT_FALSE(remove->icon().isNull());
    remove->trigger();
    ASSERT_TRUE(test::waitForReselection(app()));
    EXPECT_EQ(names(), QStringList({"C.mkv"}));
    // The menu was made with the list as its parent and outlives the row it belonged to, so the
    // test frees it itself.
    delete menu;

    // The list's delete command removes the highest position first.
    app().setInputFiles({});
    addThree();
    // Removing 2 and then 0 leaves B. In the other order C would already have moved to position 1,
    // and position 2 would point past the end.
    sources->deleteFiles({0, 2});
    ASSERT_TRUE(test::waitForReselection(app()));
    EXPECT_EQ(names(), QStringList({"B.mkv"}));
    EXPECT_EQ(app().selectedFile(), 0);

    // Deleting the only entry returns to Idle.
    window->setFocus();
    // Delete is tried here after Backspace above; both keys lead to the same removal.
    type(Qt::Key_Delete);
    EXPECT_EQ(app().currentStateName(), "Idle");
    EXPECT_FALSE(app().selectedFile());
    EXPECT_EQ(sources->rowCount(), 0);
}

TEST_F(BottomPanelTest, KeysPassWhileTypingOrWhileAPopupOrAlertIsOpen)
{
    ContentView* content = showMain();
    panel = content->findChild<BottomPanelView*>();
    auto* right = content->findChild<RightPanelView*>();
    addThree();
    // The middle row is selected, so that Up and Down would each have somewhere to go and a key
    // wrongly handled would show.
    select(1);
    ASSERT_TRUE(test::waitForReselection(app()));
    const QStringList all = names();
    // Sends the four keys to the filter and expects each to be passed on with selection and list
    // unchanged. The target is chosen in the order in which Qt gives out keys: an open popup, then
    // a modal window, then the focused widget, then the window.
    auto expectUntouched = [&](const char* where) {
        SCOPED_TRACE(where);
        for (const int key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Delete, Qt::Key_Backspace}) {
            QWidget* target = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                              : QApplication::activeModalWidget()
                                  ? QApplication::activeModalWidget()
                              : QApplication::focusWidget() ? QApplication::focusWidget()
                                                            : window;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            EXPECT_FALSE(panel->sourcesList()->eventFilter(target, &press)) << key;
        }
        EXPECT_EQ(app().selectedFile(), 1);
        EXPECT_EQ(names(), all);
    };

    // The Name field has the focus: the keys edit the text.
    right->nameField()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), right->nameField());
    expectUntouched("name field");
    const QString name = right->nameField()->text();
    // Puts the cursor at the end without selecting; with the text selected, Backspace would clear
    // all of it instead of one character.
    right->nameField()->end(false);
    type(Qt::Key_Backspace);
    EXPECT_EQ(right->nameField()->text(), name.chopped(1));
    EXPECT_EQ(names(), all);

    // A combo box's popup is open.
    right->formatMenu()->setFocus();
    right->formatMenu()->showPopup();
    test::settle();
    // Makes sure the popup is really open, or the following check would merely repeat the case of
    // a focused widget.
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    expectUntouched("combo popup");
    right->formatMenu()->hidePopup();
    test::settle();

    // A modal alert is open.
    QMessageBox alert(QMessageBox::Warning, "Low Disk Space", "", QMessageBox::Ok, window);
    // The alert is modal but opened with show(), because exec() would hold the test in its own
    // event loop.
    alert.setWindowModality(Qt::ApplicationModal);
    alert.show();
    test::settle();
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    expectUntouched("modal alert");
    alert.close();
    test::settle();

    // While running every key passes and the rows are disabled at half opacity.
    app().start();
    ASSERT_EQ(app().currentStateName(), "Running");
    test::settle();
    // The focus goes to the window, where the same keys worked in the idle state, so just the
    // running state can be the reason they pass.
    window->setFocus();
    expectUntouched("running");
    // The rows share one container, which carries both the disabled state and the opacity effect
    // for all of them.
    QWidget* rows = panel->sourcesList()->row(0)->parentWidget();
    EXPECT_FALSE(rows->isEnabled());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(rows->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
}

TEST_F(BottomPanelTest, KeyFilterLivesWhileTheListIsShown)
{
    showPanel();
    VideoStreamsView* sources = panel->sourcesList();
    EXPECT_TRUE(sources->isKeyFilterInstalled());
    // Hiding the window hides the list with it, and the filter must go then, or a hidden list
    // would still react to keys.
    window->hide();
    EXPECT_FALSE(sources->isKeyFilterInstalled());
    window->show();
    // The window is already visible at the second call; the filter must simply stay in place.
    window->show();
    EXPECT_TRUE(sources->isKeyFilterInstalled());
}

TEST_F(BottomPanelTest, TrackCheckboxesChangeTheEntrysSetInPlace)
{
    ContentView* content = showMain();
    panel = content->findChild<BottomPanelView*>();
    auto* right = content->findChild<RightPanelView*>();
    addOk();
    AudioStreamsView* audio = panel->audioList();
    SubsListView* subs = panel->subsList();
    EXPECT_EQ(audio->objectName(), "audioList");
    // No boxes exist until a track choice is set to \"Select...\", even though the entry has
    // tracks.
    EXPECT_TRUE(audio->checkboxes().isEmpty());
    EXPECT_TRUE(subs->checkboxes().isEmpty());
    // A reference into the shared entry, so later checks read the very object that the boxes are
    // meant to change.
    InputFile& entry = *app().inputFiles()[0];
    const QList<TrackInfo> audioTracks = app().audioTracks();
    ASSERT_EQ(audioTracks.size(), 2);

    // Pre-set stream indices are ticked; ticking stores the stream index.
    entry.settings.selectedAudioTrackIndices = {audioTracks[1].streamIndex};
    test::choose(right->channelsMenu(), "Select...");
    ASSERT_EQ(audio->checkboxes().size(), 2);
    EXPECT_FALSE(audio->checkboxes()[0]->isChecked());
    EXPECT_TRUE(audio->checkboxes()[1]->isChecked());
    const QList<InputFilePtr> listBefore = app().inputFiles();
    // Ticking leads to a rebuild of the list, so the boxes are asked for again after settling; a
    // pointer from before could be dangling.
    audio->checkboxes()[0]->click();
    test::settle();
    EXPECT_EQ(entry.settings.selectedAudioTrackIndices,
              QSet<qint64>({audioTracks[0].streamIndex, audioTracks[1].streamIndex}));
    EXPECT_TRUE(audio->checkboxes()[0]->isChecked()) << "rebuilt from the entry";
    // The second click takes the index out again, which leaves the set as it was at the start.
    audio->checkboxes()[0]->click();
    test::settle();
    EXPECT_EQ(entry.settings.selectedAudioTrackIndices, QSet<qint64>({audioTracks[1].streamIndex}));
    // The lists hold pointers, so equality means the same entry objects are still in place.
    EXPECT_EQ(app().inputFiles(), listBefore) << "changed in place, not reassigned";

    // Switching away hides the boxes and keeps the set.
    test::choose(right->channelsMenu(), "All");
    EXPECT_TRUE(audio->checkboxes().isEmpty());
    EXPECT_EQ(entry.settings.selectedAudioTrackIndices, QSet<qint64>({audioTracks[1].streamIndex}));

    // Subs: only for embed + select on an MKV side-by-side output.
    test::choose(right->modeMenu(), "None");
    test::choose(right->containerMenu(), "MKV");
    test::choose(right->modeMenu(), "Embed");
    test::choose(right->trackMenu(), "Select...");
    ASSERT_EQ(subs->checkboxes().size(), 3);
    // Of the three subtitle tracks exactly one carries the forced mark.
    EXPECT_EQ(subs->grid()->findChildren<QLabel*>("forcedMark").size(), 1);
    // The starting set is read from the entry rather than assumed; the boxes have to mirror it,
    // whatever it holds.
    const QSet<qint64> embedded = entry.settings.selectedSubtitleEmbedIndices;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(subs->checkboxes()[i]->isChecked(),
                  embedded.contains(app().subsTracks()[i].streamIndex));
    const qint64 third = app().subsTracks()[2].streamIndex;
    subs->checkboxes()[2]->click();
    test::settle();
    // Compared with the earlier state, because the third track may have started ticked or
    // unticked; a click has to invert it either way.
    EXPECT_EQ(entry.settings.selectedSubtitleEmbedIndices.contains(third),
              !embedded.contains(third));
    test::choose(right->containerMenu(), "MP4");
    EXPECT_TRUE(subs->checkboxes().isEmpty()) << "MP4 cannot embed";
    // Going back to MKV brings the boxes back without choosing Embed and \"Select...\" again, so
    // those choices survived the change to MP4.
    test::choose(right->containerMenu(), "MKV");
    ASSERT_EQ(subs->checkboxes().size(), 3);

    // A box whose position left the list reads unticked and writes nothing.
    QCheckBox* stale = subs->checkboxes()[0];
    // Holds the entries alive after the list is emptied, so that their sets can still be read.
    const QList<InputFilePtr> keep = app().inputFiles();
    const QSet<qint64> before = keep[0]->settings.selectedSubtitleEmbedIndices;
    app().setInputFiles({}); // the rebuild is still queued
    // The old box still exists because nothing has settled since the list was emptied. Its click
    // finds no track at its position and must leave the kept entry alone.
    stale->click();
    EXPECT_FALSE(stale->isChecked());
    EXPECT_EQ(keep[0]->settings.selectedSubtitleEmbedIndices, before);
    // Lets the queued rebuild run before the test ends.
    test::settle();
}

TEST_F(BottomPanelTest, TrackRowsWhileRunningAndLongDetails)
{
    ContentView* content = showMain();
    panel = content->findChild<BottomPanelView*>();
    auto* right = content->findChild<RightPanelView*>();
    addOk();
    test::choose(right->channelsMenu(), "Select...");
    app().start();
    test::settle();
    AudioStreamsView* audio = panel->audioList();
    // The boxes stay visible during a run, so the choice can be read though not changed.
    ASSERT_EQ(audio->checkboxes().size(), 2);
    for (QCheckBox* box : audio->checkboxes())
        EXPECT_FALSE(box->isEnabled());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(audio->grid()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);

    TrackInfo longTrack = app().audioTracks()[0];
    // A text of 300 characters is longer than the column can show, which forces the label to
    // shorten it; the tooltip then has to give the whole text.
    longTrack.audioDetails = QString(300, QLatin1Char('x'));
    app().setAudioTracks({longTrack});
    test::settle();
    auto* details = audio->grid()->findChild<ElidedLabel*>("audioDetails");
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->isElided());
    EXPECT_EQ(details->toolTip(), longTrack.audioDetails);
}

TEST_F(BottomPanelTest, SubsWidthFirstAtOnceThenAnimated)
{
    ContentView* content = showMain();
    panel = content->findChild<BottomPanelView*>();
    EXPECT_EQ(panel->subsContentWidth(), panel->subsList()->measuredWidth())
        << "the first report at once";
    panel->reportSubsWidth(0); // back to nothing measured, as a new panel
    // Animations have to be on here, or the later change to 400 would also arrive at once and
    // there would be nothing to observe.
    Animations::setEnabled(true);
    panel->reportSubsWidth(120); // first measurement: at once
    EXPECT_EQ(panel->subsContentWidth(), 120);
    // A first measurement may not even create an animation, although animations are now enabled.
    EXPECT_EQ(panel->widthAnimation(), nullptr);
    panel->reportSubsWidth(400); // glides
    ASSERT_NE(panel->widthAnimation(), nullptr);
    // Read straight after the call, before the event loop has run, so the value must still be on
    // its way.
    EXPECT_LT(panel->subsContentWidth(), 400);
    QWidget* subs = panel->subsList();
    QList<int> widths;
    test::waitUntil([&] {
        // The waiting condition also records the column's width at each poll, which gives samples
        // of the whole glide.
        widths << subs->width();
        return panel->subsContentWidth() == 400;
    });
    EXPECT_EQ(panel->subsContentWidth(), 400);
    test::settle();
    // The content asks for 400, but the column may be capped at the width of the sources. The
    // expected width is therefore computed from the parent's real width.
    const auto limits = BottomColumnsLayout::columnWidths(subs->parentWidget()->width(), 400);
    EXPECT_NEAR(subs->width(), limits[2], 1);
    // The samples must stay between the minimum of 160 and the cap, with one pixel allowed for
    // rounding; a layout that briefly overshot or collapsed would fail here.
    EXPECT_GE(*std::min_element(widths.begin(), widths.end()), 160);
    EXPECT_LE(*std::max_element(widths.begin(), widths.end()), int(limits[0]) + 1);
    // The switch is shared by the whole program, so it is turned off again for the tests that
    // follow.
    Animations::setEnabled(false);
}

TEST_F(BottomPanelTest, StatusBarLiveAndFinishedForms)
{
    showPanel();
    StatusBarView* bar = panel->statusBar();
    EXPECT_EQ(bar->texts(), QStringList({"0% Converting", "00:00:00 Elapsed", "0.0 FPS/0.000x",
                                         "00:00:00 Remain", "Frame 0/0"}));
    ProgressTracker& progress = app().progress();
    // 450 of 900 frames make 50%. 360000 seconds are 100 hours, so the hours grow to three digits
    // instead of wrapping. 23.456 is rounded to one decimal and 0.98 filled up to three, and the
    // negative remainder is shown as zero.
    progress.setTotalFrames(900);
    progress.setCurrentFrame(450);
    progress.setCurrentFps(23.456);
    progress.setCurrentSpeed(0.98);
    progress.setElapsedSeconds(360000);
    progress.setSecondsRemaining(-5); // more frames came than expected
    test::settle();
    EXPECT_EQ(bar->texts(), QStringList({"50% Converting", "100:00:00 Elapsed", "23.5 FPS/0.980x",
                                         "00:00:00 Remain", "Frame 450/900"}));
    // A stopped run keeps its last live figures; a finished one shows its record.
    progress.setFinishedRun(ProgressTracker::FinishedRun{3725, 900});
    test::settle();
    EXPECT_EQ(bar->texts(), QStringList({"100% Done", "01:02:05 Total", "0.0 FPS/0.000x",
                                         "00:00:00 Remain", "Frame 900/900"}));
    // The reset also drops the finished record and the total, so the bar returns to its initial
    // texts.
    progress.reset();
    test::settle();
    EXPECT_EQ(bar->texts(), QStringList({"0% Converting", "00:00:00 Elapsed", "0.0 FPS/0.000x",
                                         "00:00:00 Remain", "Frame 0/0"}));
}

// A stop (or a failed run) enters Ready, whose entry resets the live figures,
// while the program may still be writing: what it writes then must not move
// the bar, or it would show figures of two moments at once.
TEST_F(BottomPanelTest, StatusBarAfterAStopTakesNoLateLines)
{
    showPanel();
    StatusBarView* bar = panel->statusBar();
    addOk();
    app().start();
    ASSERT_TRUE(app().isIn(StateId::running));
    const qint64 total = app().progress().totalFrames();
    // The total comes from the real input; it has to exceed 20 so that both frame numbers used
    // below lie within the run.
    ASSERT_GT(total, 20);
    // Progress enters through the log, as a running program's output would. This first line proves
    // that such lines do move the bar, without which the check at the end would mean nothing.
    app().log("\nframe=12 fps=8.20 speed=0.088x\n");
    test::settle();
    EXPECT_EQ(bar->texts().last(), QString("Frame 12/%1").arg(total));

    const auto shown = [bar] { return bar->texts().join(" | ").toStdString(); };
    // The live figures go back to zero but the total stays, as the entry is still loaded. This
    // differs from reset() on the tracker, which shows 0/0.
    const std::string reset = "0% Converting | 00:00:00 Elapsed | 0.0 FPS/0.000x | "
                              "00:00:00 Remain | Frame 0/"
                              + std::to_string(total);
    // The state is entered directly, so that a late line can be sent at a known moment after the
    // stop.
    app().enter(StateId::ready); // the stop's move
    test::settle();
    EXPECT_EQ(shown(), reset);
    // Frame 20 differs both from 0 and from the earlier 12, so the bar would visibly change if the
    // line were taken.
    app().log("\nframe=20 fps=8.30 speed=0.090x\n");
    test::settle();
    EXPECT_EQ(shown(), reset) << "a line after the stop changes nothing";
}
