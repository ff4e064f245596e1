/*
 * Tests for the disk space estimate and the warning before a conversion: expected sizes per entry,
 * their combination per volume, volume naming, and the questions put to the user. Most tests avoid
 * the real disk by passing an in-memory table of volumes where the code expects a VolumeSource, so
 * free space and labels are fixed by each test. Entries are built as disc titles with a chosen
 * output folder, which decides the volume they count against. Only the last test reads the
 * machine's own file system.
 */
#include "DiskSpace.h"
#include "InputFile.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHash>
#include <QLocale>

using namespace veltrine;
using Estimate = DiskSpace::Estimate;
using Input = DiskSpace::EstimateInput;

namespace {

// A decimal unit: formatBytes turns 1'500'000'000 bytes into "2 GB", and the warning test expects
// 22 * GB to print as "22 GB". With a 2^30 unit the same amount would print as 24.
constexpr std::int64_t GB = DiskSpace::gigabyte;

// Sets only the four values that the estimate cases vary. The flags for disc titles, subtitles, 2D
// copy and audio passthrough keep their defaults, so a test that needs one sets it on the result.
Input input(std::int64_t bytes, int crf, VideoOutputSetting format, VideoContainerSetting container)
{
    Input in;
    in.inputBytes = bytes;
    in.crf = crf;
    in.format = format;
    in.container = container;
    return in;
}

// Volume facts by output folder.
class TableVolumes final : public DiskSpace::VolumeSource {
public:
    // Keyed by the exact folder string. There is no search through parent folders here, so any
    // climbing or trimming of slashes seen in a test comes from the DiskSpace code that calls
    // volume().
    QHash<QString, DiskSpace::Volume> volumes;
    std::optional<DiskSpace::Volume> volume(const QString& folder) const override
    {
        const auto it = volumes.constFind(folder);
        // A folder that is not in the table yields an empty optional, which stands for a volume
        // that cannot be read.
        return it == volumes.constEnd() ? std::nullopt : std::optional(*it);
    }
};

// The name matters only where estimates are looked up by it, as in the confirm test. Tests that
// care about the folder alone use the default.
std::shared_ptr<InputFile> entryIn(const QString& folder,
                                   const QString& name = QStringLiteral("Title"))
{
    DiscTitleInfo title;
    title.discName = name;
    return InputFile::fromDisc(title, folder);
}

} // namespace

TEST(DiskSpaceTest, EstimatesPerEntry)
{
    using F = VideoOutputSetting;
    using C = VideoContainerSetting;
    struct Case {
        const char* name;
        Input in;
        Estimate expected;
    };
    // Subtitle embedding brings the peak to three times the finished size: 30 GB at 0.2 gives 6,
    // with a peak of 18. The 2D copy then adds half the video size, 3 GB, to both figures, giving
    // 9 and 21.
    Input embedding = input(30 * GB, 23, F::sideBySide, C::mkv);
    embedding.embedsSubtitles = true;
    Input embeddingWithCopy = embedding;
    embeddingWithCopy.make2DCopy = true;
    // The finished size is 40 * 0.2 = 8 GB. The peak of 56 is the 40 GB source plus twice the
    // finished size, because a disc title's source also takes up room during the conversion. The
    // spatial format doubles the output here even though the container is mp4.
    Input disc = input(40 * GB, 23, F::spatial, C::mp4);
    disc.isDiscTitle = true;
    // Passthrough audio adds a tenth of the input to each finished file. From 10 GB the video
    // takes 2 and the audio 1, giving 3; the 2D copy adds 1 for video and 1 for its own audio,
    // giving 5.
    Input passthrough = input(10 * GB, 23, F::sideBySide, C::mp4);
    passthrough.passthroughAudio = true;
    Input passthroughWithCopy = passthrough;
    passthroughWithCopy.make2DCopy = true;

    // The CRF rows fit a ratio that doubles for every six steps down: 0.2 at 23, 0.4 at 17. CRF 5
    // would reach 1.6 by that rule, so it exercises the cap at the input size.
    const Case cases[] = {
        {"CRF 23 gives a ratio of 0.2", input(30 * GB, 23, F::sideBySide, C::mp4), {6 * GB, 6 * GB}},
        {"CRF 17 gives 0.4", input(10 * GB, 17, F::sideBySide, C::mp4), {4 * GB, 4 * GB}},
        {"CRF 5 is capped at 1.0", input(10 * GB, 5, F::sideBySide, C::mp4), {10 * GB, 10 * GB}},
        {"mkv without subtitles doubles",
         input(30 * GB, 23, F::sideBySide, C::mkv),
         {6 * GB, 12 * GB}},
        {"mkv embedding subtitles triples", embedding, {6 * GB, 18 * GB}},
        {"with a 2D copy", embeddingWithCopy, {9 * GB, 21 * GB}},
        {"disc title, spatial: the MKV counts at the peak", disc, {8 * GB, 56 * GB}},
        {"audio passthrough adds a tenth", passthrough, {3 * GB, 3 * GB}},
        {"passthrough audio also in the 2D copy", passthroughWithCopy, {5 * GB, 5 * GB}},
        {"unknown size", input(0, 23, F::sideBySide, C::mkv), {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Estimate e = DiskSpace::estimate(c.in);
        // Compared without tolerance, so a rounding error of a single byte in the estimate fails
        // the row.
        EXPECT_EQ(e.finished, c.expected.finished);
        EXPECT_EQ(e.peak, c.expected.peak);
    }
}

TEST(DiskSpaceTest, EstimateInputFollowsTheEntry)
{
    DiscTitleInfo title;
    title.discName = QStringLiteral("Movie");
    MakeMKVStream subtitle;
    subtitle.type = QStringLiteral("Subtitles");
    subtitle.codecShort = QStringLiteral("PGS");
    title.title.streams = {subtitle};

    auto entry = InputFile::fromDisc(title, QStringLiteral("/out"));
    entry->settings.selectedContainer = VideoContainerSetting::mkv;
    entry->settings.selectedOutputFormat = VideoOutputSetting::halfSideBySide;
    entry->settings.selectedSubtitleMode = SubtitleModeSetting::embed;
    entry->settings.selectedSubtitleEmbed = SubtitleEmbedSetting::all;
    entry->settings.selectedQuality = VideoQualitySetting::custom;
    entry->settings.customCRF = 17;
    entry->settings.make2DCopy = true;
    // The size is handed in by the caller and must come back unchanged; the rest is read from the
    // entry. With custom quality selected, the CRF has to be the entry's customCRF of 17.
    Input in = DiskSpace::estimateInput(*entry, 7);
    EXPECT_EQ(in.inputBytes, 7);
    EXPECT_TRUE(in.isDiscTitle);
    EXPECT_EQ(in.crf, 17);
    EXPECT_EQ(in.format, VideoOutputSetting::halfSideBySide);
    EXPECT_EQ(in.container, VideoContainerSetting::mkv);
    EXPECT_TRUE(in.embedsSubtitles);
    EXPECT_TRUE(in.make2DCopy);

    // Nothing to embed: no subtitle tracks, or embedding switched off.
    entry->settings.selectedSubtitleMode = SubtitleModeSetting::none;
    EXPECT_FALSE(DiskSpace::estimateInput(*entry, 7).embedsSubtitles);
    title.title.streams.clear();
    auto bare = InputFile::fromDisc(title, QStringLiteral("/out"));
    bare->settings.selectedSubtitleEmbed = SubtitleEmbedSetting::all;
    EXPECT_FALSE(DiskSpace::estimateInput(*bare, 7).embedsSubtitles);
}

TEST(DiskSpaceTest, CombinedEstimateAndGigabyteText)
{
    // Finished files add up, but only the largest temporary extra counts: 6 + 4 finished, plus the
    // bigger of 18 - 6 and 5 - 4, is 10 + 12 = 22 GB. The next line swaps the entries to show that
    // the order does not change the result.
    EXPECT_EQ(DiskSpace::combinedEstimate({{6 * GB, 18 * GB}, {4 * GB, 5 * GB}}), 22 * GB);
    EXPECT_EQ(DiskSpace::combinedEstimate({{4 * GB, 5 * GB}, {6 * GB, 18 * GB}}), 22 * GB);
    EXPECT_EQ(DiskSpace::combinedEstimate({}), 0);

    // Explicit locales keep the expected separators independent of the machine that runs the test.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // The values sit on both sides of the rounding limit. Halves go up, also from an even number:
    // 1,234.5 becomes 1,235, where rounding half to even would give 1,234.
    for (const Case& c : {Case{1'499'999'999, "1 GB"}, Case{1'500'000'000, "2 GB"}, Case{0, "0 GB"},
                          Case{499'999'999, "0 GB"}, Case{1'234'500'000'000, "1,235 GB"}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(DiskSpace::formatBytes(c.bytes, english), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(DiskSpace::formatBytes(1'234'000'000'000, QLocale(QLocale::German)),
              QStringLiteral("1.234 GB"));
}

// Two volumes may carry the same label; they must not be summed as one.
TEST(DiskSpaceTest, GroupsByMountPointNotByName)
{
    TableVolumes volumes;
    volumes.volumes.insert("/media/a/Films", {"/media/a", "Backup", 100 * GB});
    volumes.volumes.insert("/media/b/Films", {"/media/b", "Backup", 100 * GB});
    volumes.volumes.insert("/media/a/More", {"/media/a", "Backup", 100 * GB});
    volumes.volumes.insert("/home/u/Movies", {"/", "", 100 * GB});

    const auto a1 = entryIn("/media/a/Films"), b = entryIn("/media/b/Films"),
               a2 = entryIn("/media/a/More"), home = entryIn("/home/u/Movies"),
               missing = entryIn("/gone/away");
    // Groups come in the order their volume first appears, and a2 joins a1 although b stands
    // between them. The unreadable folder gets a group of its own, apart from the home entry, even
    // though both are named "/".
    const auto groups = DiskSpace::groupByOutputVolume({a1, b, a2, home, missing}, volumes);
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].name, "Backup");
    // Compares shared pointers, so the group must hold the same entry objects in input order, not
    // equal copies.
    EXPECT_EQ(groups[0].files, (QList<std::shared_ptr<InputFile>>{a1, a2}));
    EXPECT_EQ(groups[1].name, "Backup");
    EXPECT_EQ(groups[1].files, (QList<std::shared_ptr<InputFile>>{b}));
    EXPECT_EQ(groups[2].name, "/") << "an unnamed volume is called after its mount point";
    EXPECT_EQ(groups[3].name, "/") << "nothing of it can be read";
    EXPECT_NE(groups[0].key, groups[1].key);
}

// The volume is named, never the output folder: a label is rare on Linux.
TEST(DiskSpaceTest, VolumeNameIsTheLabelElseTheMountPoint)
{
    struct Case {
        const char* name;
        const char* folder;
        const char* readable; // the one folder whose volume can be read
        DiskSpace::Volume volume;
        const char* expected;
    };
    // The table holds one folder per case, so the rows show how a name is found.
    // "/srv/data/gone/disc" is not listed and resolves through its ancestor "/srv/data";
    // "/srv/data/disc/" must lose its slash to match. An unlabelled volume gives the last part of
    // its mount point, and "/" is the answer when no ancestor can be read.
    const QList<Case> cases{
        {"labelled",
         "/media/u/BACKUP/Films/disc",
         "/media/u/BACKUP/Films/disc",
         {"/media/u/BACKUP", "Backup", GB},
         "Backup"},
        {"unlabelled",
         "/srv/data/Movies/disc",
         "/srv/data/Movies/disc",
         {"/srv/data", "", GB},
         "data"},
        {"mount point with a slash",
         "/srv/data/disc/",
         "/srv/data/disc",
         {"/srv/data/", "", GB},
         "data"},
        {"root file system", "/home/u/Movies/disc", "/home/u/Movies/disc", {"/", "", GB}, "/"},
        {"folder gone", "/srv/data/gone/disc", "/srv/data", {"/srv/data", "", GB}, "data"},
        {"nothing readable", "/gone/disc", "/elsewhere", {"/elsewhere", "Other", GB}, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableVolumes volumes;
        volumes.volumes.insert(c.readable, c.volume);
        EXPECT_EQ(DiskSpace::volumeName(c.folder, volumes), c.expected);
        // The message for a conversion that ran out of space must name the volume exactly as
        // volumeName does.
        EXPECT_EQ(conversionStoppedOutOfSpaceMessage(c.folder, volumes),
                  QStringLiteral("Conversion stopped because %1 ran out of space.").arg(c.expected));
    }
}

TEST(DiskSpaceTest, AsksOncePerShortVolumeAndStopsAtCancel)
{
    TableVolumes volumes;
    volumes.volumes.insert("/media/a", {"/media/a", "Backup", 10 * GB});
    volumes.volumes.insert("/media/b", {"/media/b", "Backup", 3 * GB});
    volumes.volumes.insert("/media/c", {"/media/c", "Roomy", 22 * GB});
    // No free space figure is known for this volume, so even the 900 GB entry on it must not lead
    // to a question.
    volumes.volumes.insert("/media/d", {"/media/d", "Unreadable", std::nullopt});

    const auto a1 = entryIn("/media/a", "A1"), a2 = entryIn("/media/a", "A2"),
               b = entryIn("/media/b", "B"), c1 = entryIn("/media/c", "C1"),
               c2 = entryIn("/media/c", "C2"), d = entryIn("/media/d", "D");
    QHash<QString, Estimate> table{{"A1", {6 * GB, 18 * GB}}, {"A2", {4 * GB, 5 * GB}},
                                   {"B", {4 * GB, 4 * GB}},   {"C1", {6 * GB, 18 * GB}},
                                   {"C2", {4 * GB, 5 * GB}},  {"D", {900 * GB, 900 * GB}}};
    // Replaces the real estimate with the table above, looked up by display name. A name missing
    // from the table would give a default Estimate instead of an error.
    const auto estimateFor = [&](const InputFile& file) {
        return table.value(file.disc->displayName());
    };

    QList<DiskSpace::Warning> asked;
    auto answer = [&](bool convertAnyway) {
        // Records each warning in the shared list and returns the fixed answer. The flag is
        // captured by value because answer's parameter is gone by the time confirm calls this.
        return [&asked, convertAnyway](const DiskSpace::Warning& w) {
            asked.append(w);
            return convertAnyway;
        };
    };
    // Entries of the same volume are deliberately not adjacent, so confirm has to group them
    // before it compares needed with free space.
    const QList<std::shared_ptr<InputFile>> all{a1, c1, b, a2, c2, d};

    // Both short volumes are asked about in turn; the roomy one (exactly
    // enough) and the unreadable one are not.
    EXPECT_TRUE(DiskSpace::confirm(all, estimateFor, volumes, answer(true)));
    // Stops the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].needed, 22 * GB);
    EXPECT_EQ(asked[0].available, 10 * GB);
    EXPECT_EQ(asked[0].title, "Low Disk Space");
    EXPECT_EQ(asked[0].informative,
              "This conversion needs about 22 GB at its peak. Backup has 10 GB free.\n\n"
              "The conversion stops if the disk fills up.");
    EXPECT_EQ(asked[1].needed, 4 * GB);
    EXPECT_EQ(asked[1].available, 3 * GB);

    // Cancel on the first ends the check.
    asked.clear();
    EXPECT_FALSE(DiskSpace::confirm(all, estimateFor, volumes, answer(false)));
    EXPECT_EQ(asked.size(), 1);

    asked.clear();
    // The callback would refuse, so a true result shows that it was not asked: volume c needs
    // exactly its 22 GB, and d has no known free space.
    EXPECT_TRUE(DiskSpace::confirm({c1, c2, d}, estimateFor, volumes, answer(false)));
    EXPECT_TRUE(asked.isEmpty());
}

TEST(DiskSpaceTest, SystemVolumesReadTheRealFileSystem)
{
    const auto source = DiskSpace::systemVolumes();
    const std::optional<DiskSpace::Volume> root = source->volume(QStringLiteral("/"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->rootPath, "/");
    EXPECT_TRUE(root->available.has_value());
    // The system source itself reports nothing for a folder that does not exist. The next check
    // shows volumeName climbing from there to the root volume.
    EXPECT_FALSE(source->volume(QStringLiteral("/no/such/folder/here")));
    EXPECT_EQ(DiskSpace::volumeName(QStringLiteral("/no/such/folder/here"), *source),
              DiskSpace::volumeName(QStringLiteral("/"), *source));
    const QString disc = test::makeTempDir() + QStringLiteral("/disc");
    ASSERT_TRUE(QDir().mkpath(disc));
    // The folder is really created, so its volume can be read directly; the name must still be
    // that of the volume and not the last part of the path.
    EXPECT_NE(DiskSpace::volumeName(disc, *source), "disc");
    EXPECT_FALSE(DiskSpace::purgeableSpace(QStringLiteral("/"), *source));
}
