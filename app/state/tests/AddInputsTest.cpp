// Adding inputs through the open panel and choosing the output folder.

#include "MakeMKVTool.h"
#include "ModelTestSupport.h"
#include "OutputFolderCheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace veltrine {
namespace {

using test::AppModel;

// The names begin with a dot, so without QDir::Hidden the list would be empty even if such files
// were left behind.
QStringList probeFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".veltrine_probe_*")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

// New files are appended in the order given, not sorted, and a file already listed is left out
// even when its path is spelled differently.
TEST_F(AppModel, KnownFilesAreSkippedAndTheFirstEntryIsSelected)
{
    const QString folder = test::makeTempDir();
    const QString a = test::copyFixture("ok.mkv", folder, "A.mkv");
    const QString b = test::copyFixture("ok.mkv", folder, "B.mkv");
    const QString c = test::copyFixture("ok.mkv", folder, "C.mkv");
    add({b});
    model->setSelectedFile(0);
    // "/./B.mkv" names the same file as the B.mkv already in the list, so only C and A are new.
    add({c, folder + "/./B.mkv", a});

    QStringList names;
    for (const InputFilePtr& file : model->inputFiles())
        names << file->fileName;
    EXPECT_EQ(names, (QStringList{"B.mkv", "C.mkv", "A.mkv"}));
    EXPECT_EQ(model->selectedFile(), 0);
    EXPECT_EQ(model->droppedFileName(), "B.mkv");
    // The selection is checked both right after the call and once the later reselection has run,
    // since either could move it.
    ASSERT_TRUE(test::waitForReselection(*model));
    EXPECT_EQ(model->selectedFile(), 0);
    EXPECT_TRUE(dialogs->alerts.isEmpty());
    EXPECT_TRUE(probeFiles(folder).isEmpty());
}

// Covers the three kinds of source that matter here: an image file, a folder that holds BDMV, and
// a folder that does not.
TEST_F(AppModel, DiscSourcesStartAScanInsteadOfAddingFiles)
{
    QList<DiscScanRequest> scans;
    // The hook only records the request, so no scan ever finishes and the model stays in Scanning
    // until the test moves it on.
    model->setScanHook([&](const DiscScanRequest& request) { scans << request; });
    const QString folder = test::makeTempDir();
    const QString movie = test::copyFixture("ok.mkv", folder);
    // Empty files are enough, because the hook reads nothing from them. The upper-case ending
    // shows that the match ignores case.
    QFile(folder + "/Harbour.Lights.ISO").open(QIODevice::WriteOnly);
    QFile(folder + "/second.img").open(QIODevice::WriteOnly);

    // The first disc source wins, even after a file; nothing is added.
    add({movie, folder + "/Harbour.Lights.ISO", folder + "/second.img"});
    ASSERT_EQ(scans.size(), 1);
    EXPECT_EQ(scans.front().source.kind, MakeMKVSource::Kind::iso);
    EXPECT_EQ(scans.front().source.path, folder + "/Harbour.Lights.ISO");
    // Only the last suffix is cut: "Harbour.Lights.ISO" keeps its inner dot.
    EXPECT_EQ(scans.front().name(), "Harbour.Lights");
    EXPECT_TRUE(model->inputFiles().isEmpty());
    EXPECT_EQ(model->currentStateName(), "Scanning");

    // A folder holding BDMV is a disc; one without it is an ordinary entry.
    model->enter(StateId::idle);
    const QString disc = test::makeTempDir() + "/Movie (2012)";
    QDir().mkpath(disc + "/BDMV");
    add({disc});
    ASSERT_EQ(scans.size(), 2);
    EXPECT_EQ(scans.last().source.kind, MakeMKVSource::Kind::folder);
    EXPECT_EQ(scans.last().name(), "Movie (2012)");

    model->enter(StateId::idle);
    // The BDMV folder itself holds no further BDMV, so it is taken as an ordinary entry and fails
    // as an invalid file type. The scan count stays at 2.
    add({disc + "/BDMV"});
    EXPECT_EQ(scans.size(), 2);
    ASSERT_EQ(model->inputFiles().size(), 1);
    EXPECT_EQ(model->inputFiles().front()->status, InputFileStatus::invalidFileType);
    EXPECT_EQ(model->currentStateName(), "Error");
}

// The entry is added at once, while the prompt comes later from the event loop. The chosen folder
// must then reach both the entry and the model.
TEST_F(AppModel, ExternalDriveIsAskedForHalfASecondLater)
{
    skipProbing();
    const QString chosen = test::makeTempDir(QStringLiteral("chosen"));
    // Alert answers are button indexes: 0 is "Choose Output Folder" and 1 is "Cancel". A folder
    // answer pairs whether the panel was confirmed with the folder picked.
    dialogs->alertAnswers = {0};
    dialogs->folderAnswers = {{true, chosen}};
    add({"/media/u/Drive/x.mkv"});
    QElapsedTimer clock; // the prompt was scheduled as the call ended
    clock.start();
    ASSERT_EQ(model->inputFiles().size(), 1);
    EXPECT_TRUE(dialogs->alerts.isEmpty());

    ASSERT_TRUE(test::waitUntil([&] { return !dialogs->alerts.isEmpty(); }));
    // The clock starts a little after the prompt was scheduled, so it can read slightly less than
    // the full half second. The bound of 400 ms leaves room for that.
    EXPECT_GE(clock.elapsed(), 400);
    const AlertRequest& alert = dialogs->alerts.front();
    EXPECT_EQ(alert.message, "External Drive Detected");
    EXPECT_EQ(alert.informative,
              "The selected file is on an external drive. Please choose where to save the output "
              "file to grant write permissions.");
    EXPECT_EQ(alert.buttons, (QStringList{"Choose Output Folder", "Cancel"}));
    EXPECT_EQ(alert.style, AlertRequest::Style::informational);
    ASSERT_EQ(dialogs->folderPanels.size(), 1);
    EXPECT_EQ(dialogs->folderPanels.front().message, "Select output folder for converted files");
    EXPECT_EQ(dialogs->folderPanels.front().startFolder, "/media/u/Drive");

    const InputFilePtr entry = model->inputFiles().front();
    EXPECT_EQ(entry->outputFolder, chosen);
    EXPECT_EQ(model->outputFolder(), chosen);
    // Longer than the prompt's delay, so a second prompt scheduled by the same call would have
    // shown up by now.
    test::spin(600);
    EXPECT_EQ(dialogs->alerts.size(), 1) << "one prompt only";
}

// The same external path as in the test before, but with a default output folder set, which alone
// must keep the prompt away.
TEST_F(AppModel, DefaultOutputFolderMeansNoPrompt)
{
    skipProbing();
    settings.setDefaultOutputFolderBookmark(QFile::encodeName(test::makeTempDir()));
    add({"/media/u/Drive/x.mkv"});
    // Waits past the half-second delay; a shorter wait would pass even if a prompt were still to
    // come.
    test::spin(700);
    EXPECT_TRUE(dialogs->alerts.isEmpty());
}

TEST_F(AppModel, UnwritableFolderIsNamedInThePrompt)
{
    skipProbing();
    // A folder this process truly cannot write: read-only for an ordinary
    // user; for root (which ignores permission bits) one that does not exist.
    QString archive = test::makeTempDir() + "/Archive";
    QString input = archive + "/Movie.mkv";
    if (geteuid() != 0) {
        QDir().mkpath(archive);
        // The copy has to come before the chmod, since an ordinary user cannot create a file in a
        // folder with mode 0555.
        test::copyFixture("ok.mkv", archive, "Movie.mkv");
        chmod(QFile::encodeName(archive).constData(), 0555);
    }
    dialogs->alertAnswers = {1}; // Cancel
    add({input});
    ASSERT_TRUE(test::waitUntil([&] { return !dialogs->alerts.isEmpty(); }));
    const AlertRequest& alert = dialogs->alerts.front();
    EXPECT_EQ(alert.message, "Output Folder Permission Needed");
    EXPECT_EQ(alert.informative,
              "The app can't write to \"Archive\". Please choose where to save the output file.");
    // Cancelled: no folder panel, the entry keeps its folder.
    EXPECT_TRUE(dialogs->folderPanels.isEmpty());
    EXPECT_EQ(model->inputFiles().front()->outputFolder, archive);
    // A failed write check must leave nothing behind. For root the folder does not exist and the
    // list is empty anyway.
    EXPECT_TRUE(probeFiles(archive).isEmpty());
    // Restores write permission, without which an ordinary user could not delete the folder's
    // contents afterwards.
    chmod(QFile::encodeName(archive).constData(), 0755);
}

// Cancelling the panel and confirming it without a folder are different answers: the first falls
// back to the movies folder, the second leaves the entry's own folder in place.
TEST_F(AppModel, CancelledFolderPanelMeansTheMoviesFolder)
{
    skipProbing();
    dialogs->alertAnswers = {0};
    dialogs->folderAnswers = {{false, std::nullopt}};
    add({"/run/media/u/Drive/x.mkv"});
    ASSERT_TRUE(test::waitUntil([&] { return !dialogs->folderPanels.isEmpty(); }));
    const std::optional<QString> movies = moviesFolder();
    ASSERT_TRUE(movies);
    EXPECT_EQ(model->inputFiles().front()->outputFolder, *movies);
    EXPECT_EQ(model->outputFolder(), *movies);

    // Confirmed without a folder: nothing changes.
    model->eject();
    dialogs->alertAnswers = {0};
    dialogs->folderAnswers = {{true, std::nullopt}};
    add({"/mnt/nas/y.mkv"});
    // The panel list keeps growing through the test, so the second prompt is awaited by its count.
    ASSERT_TRUE(test::waitUntil([&] { return dialogs->folderPanels.size() == 2; }));
    EXPECT_EQ(model->inputFiles().front()->outputFolder, "/mnt/nas");
}

// The first file lies in a writable folder and needs no prompt, so the alert and the panel's start
// folder come from the second. The third needs one too but must not raise another.
TEST_F(AppModel, OnePromptForTheFirstFileThatNeedsOne)
{
    skipProbing();
    const QString chosen = test::makeTempDir(QStringLiteral("chosen"));
    const QString writable = test::copyFixture("ok.mkv");
    dialogs->alertAnswers = {0};
    dialogs->folderAnswers = {{true, chosen}};
    add({writable, "/media/u/Drive/second.mkv", "/mnt/third.mkv"});
    ASSERT_TRUE(test::waitUntil([&] { return !dialogs->alerts.isEmpty(); }));
    test::spin(600);
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts.front().message, "External Drive Detected");
    EXPECT_EQ(dialogs->folderPanels.front().startFolder, "/media/u/Drive");
    // The folder goes to the selected entry, the first of the list.
    EXPECT_EQ(model->inputFiles().at(0)->outputFolder, chosen);
    EXPECT_EQ(model->inputFiles().at(1)->outputFolder, "/media/u/Drive");
}

// One entry goes through all the folders in turn, so each case also shows that nothing of the
// previous folder's name sticks to the new one.
TEST_F(AppModel, FolderButtonRenamesForTitleYearFolders)
{
    const QString root = test::makeTempDir();
    add({test::copyFixture("ok.mkv", root, "Harbour.mkv")});
    ASSERT_EQ(model->currentStateName(), "Ready");
    const InputFilePtr entry = model->selectedEntry();

    // A folder without a year keeps the input's title, "Harbour". A folder with title and year
    // replaces it, a "{Ref-4242}" tag is written in lower case, and an old " - 3D.HSBS" ending is
    // replaced instead of doubled.
    const struct {
        const char* folder;
        const char* name;
    } cases[] = {
        {"Movies", "Harbour - 3D.FSBS.mp4"},
        {"Harbour Lights (2012) {ref-4242}", "Harbour Lights (2012) {ref-4242} - 3D.FSBS.mp4"},
        {"Harbour Lights (2012) {Ref-4242}", "Harbour Lights (2012) {ref-4242} - 3D.FSBS.mp4"},
        {"Harbour Lights (2012) - 3D.HSBS", "Harbour Lights (2012) - 3D.FSBS.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = root + u'/' + QString::fromUtf8(c.folder);
        QDir().mkpath(folder);
        dialogs->folderAnswers = {{true, folder}};
        // Read before the call, because the panel must open at the folder chosen in the previous
        // round.
        const QString before = model->outputFolder();
        model->chooseOutputFolder();
        EXPECT_EQ(dialogs->folderPanels.last().startFolder, before);
        EXPECT_EQ(model->outputFolder(), folder);
        EXPECT_EQ(entry->outputFolder, folder);
        EXPECT_EQ(model->outputName(), QString::fromUtf8(c.name));
        EXPECT_EQ(entry->outputName, QString::fromUtf8(c.name));
    }

    // Cancelled: nothing changes. Outside Ready: no panel.
    const qsizetype panels = dialogs->folderPanels.size();
    dialogs->folderAnswers = {{false, std::nullopt}};
    model->chooseOutputFolder();
    EXPECT_EQ(model->outputFolder(), root + "/Harbour Lights (2012) - 3D.HSBS");
    model->eject();
    model->chooseOutputFolder();
    // Exactly one more panel than before: the cancelled one counts, while the call after Eject
    // opened none.
    EXPECT_EQ(dialogs->folderPanels.size(), panels + 1);
}

// The panel's answer is handed over through the event loop, so the list is still empty when
// showOpenPanel() returns.
TEST_F(AppModel, OpenPanelWorksInIdleOnlyAndHandsOverAfterClosing)
{
    const QString movie = test::copyFixture("ok.mkv");
    dialogs->openAnswers = {QStringList{movie}};
    model->showOpenPanel();
    ASSERT_EQ(dialogs->openPanels.size(), 1);
    const OpenPanelRequest& panel = dialogs->openPanels.front();
    EXPECT_TRUE(panel.allowsMultiple);
    EXPECT_TRUE(panel.canCreateFolders);
    // The test main pins makemkvcon to a path that does not exist.
    ASSERT_FALSE(MakeMKVTool::isInstalled());
    EXPECT_FALSE(panel.canChooseFolders);
    ASSERT_FALSE(panel.nameFilters.isEmpty());
    EXPECT_TRUE(panel.nameFilters.front().contains("*.mkv"));
    EXPECT_FALSE(panel.nameFilters.front().contains("*.iso"));
    EXPECT_TRUE(model->inputFiles().isEmpty()) << "added after the panel has closed";
    ASSERT_TRUE(test::waitUntil([&] { return !model->inputFiles().isEmpty(); }));
    EXPECT_EQ(model->currentStateName(), "Ready");

    // The model is in Ready now, so the call must open nothing and the count stays at 1.
    model->showOpenPanel();
    EXPECT_EQ(dialogs->openPanels.size(), 1);

    // Cancelled: nothing happens.
    model->eject();
    // The only prepared answer was used up by the first panel, so this one ends as cancelled.
    model->showOpenPanel();
    test::spin(50);
    EXPECT_EQ(dialogs->openPanels.size(), 2);
    EXPECT_TRUE(model->inputFiles().isEmpty());
}

} // namespace
} // namespace veltrine
