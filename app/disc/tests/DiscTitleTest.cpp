/*
 * Checks how raw MakeMKV titles are turned into what the user sees and what later steps read:
 * labels that tell titles apart, display names, track lists, codec names and source arguments. Two
 * small builders fill just the fields a test needs and leave the rest at their defaults. Most
 * checks are pure value comparisons; only the Blu-ray folder check touches the disk.
 */
#include "DiscTitleInfo.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace veltrine;

namespace {

MakeMKVTitle titleOf(qint64 id, std::uint64_t bytes, qint64 seconds)
{
    MakeMKVTitle title;
    title.id = id;
    title.bytes = bytes;
    title.durationSeconds = seconds;
    return title;
}

MakeMKVStream stream(const char* type, const char* codec)
{
    MakeMKVStream s;
    s.type = QString::fromUtf8(type);
    s.codecShort = QString::fromUtf8(codec);
    return s;
}

} // namespace

// Below 60 seconds the label shows seconds, from there on minutes rounded half up: 59 gives "59
// s", 89 gives 1 min (1.48), 90 gives 2 min (1.5) and 150 gives 3 min (2.5).
TEST(DiscTitle, QualifiersLabelEveryTitleButTheLargest)
{
    // A lone title is its own largest, so it gets no label.
    EXPECT_TRUE(titleQualifiers({titleOf(1, 5, 100)}).isEmpty());
    // Size picks the main title, not length: in the tie below, title 5 runs longer than title 4
    // but is still the one labelled.
    EXPECT_EQ(titleQualifiers({titleOf(1, 25'000'000'000, 7200), titleOf(2, 2'000'000'000, 89),
                               titleOf(3, 1'000'000'000, 45)}),
              (QMap<qint64, QString>{{2, "Title 2, 1 min"}, {3, "Title 3, 45 s"}}));
    // Equal sizes: the first listed is the main title.
    EXPECT_EQ(titleQualifiers(
                  {titleOf(4, 10, 60), titleOf(5, 10, 90), titleOf(6, 1, 59), titleOf(7, 1, 150)}),
              (QMap<qint64, QString>{
                  {5, "Title 5, 2 min"}, {6, "Title 6, 59 s"}, {7, "Title 7, 3 min"}}));
    // The largest listed last.
    EXPECT_EQ(titleQualifiers({titleOf(0, 1, 60), titleOf(1, 9, 60)}),
              (QMap<qint64, QString>{{0, "Title 0, 1 min"}}));
}

TEST(DiscTitle, DisplayNameFallsBackFromDiscToTitleToFileName)
{
    struct Case {
        QString discName;
        QString titleName;
        QString outputFileName;
        std::optional<QString> qualifier;
        QString expected;
    };
    // A name that cleans to nothing counts as missing: "_" falls through the empty title name to
    // "title00". "3D Blu-ray" loses its last word but keeps "3D", so the file name isn't used
    // there. The qualifier is added in brackets after whichever name wins.
    const QList<Case> cases = {
        {"HARBOUR_LIGHTS_3D_BLU-RAY", "Other", "t.mkv", std::nullopt, "Harbour Lights"},
        {"", "Harbour Lights - Disc 2", "t.mkv", std::nullopt, "Harbour Lights"},
        {"", "", "title00.mkv", std::nullopt, "title00"},
        {"", "3D Blu-ray", "folder.x/title00.mkv", QString("Title 1, 5 s"), "3D (Title 1, 5 s)"},
        {"_", "", "title00.mkv", QString("Title 3, 45 s"), "title00 (Title 3, 45 s)"},
        {"", "", "noextension", std::nullopt, "noextension"},
        {"../../etc/passwd", "", "t.mkv", std::nullopt,
         "/../etc/passwd"}, // "/" stays in the shown name
    };
    for (const Case& c : cases) {
        DiscTitleInfo info;
        info.discName = c.discName;
        info.title.name = c.titleName;
        info.title.outputFileName = c.outputFileName;
        info.qualifier = c.qualifier;
        EXPECT_EQ(info.displayName(), c.expected)
            << c.discName.toStdString() << " / " << c.titleName.toStdString();
    }
}

TEST(DiscTitle, TracksSkipTheSecondViewAndOtherStreamsWithoutGaps)
{
    MakeMKVTitle title;
    MakeMKVStream audio = stream("Audio", "DTS-HD MA");
    audio.name = "Surround 5.1";
    MakeMKVStream bare = stream("Audio", "Dolby Atmos");
    MakeMKVStream sub = stream("Subtitles", "PGS");
    // The checks below expect a stream with flags 4096 to be forced and one with 2048 not to be.
    sub.flags = 4096;
    MakeMKVStream sub2 = stream("Subtitles", "dts");
    sub2.flags = 2048;
    MakeMKVStream video = stream("Video", "Mpeg4");
    video.frameRate = "24";
    // Eight streams go in and five tracks come out: the MVC view, the "Data" stream and the one
    // without a type are dropped.
    title.streams = {stream("Video", "Mpeg4-MVC-3D"),
                     stream("Data", "x"),
                     stream("", "y"),
                     video,
                     audio,
                     bare,
                     sub,
                     sub2};
    const QList<TrackInfo> tracks = discTitleMediaTracks(title);
    ASSERT_EQ(tracks.size(), 5);
    // Indexes are counted over the kept tracks, so the video at position 3 of the list becomes
    // stream 0.
    for (qsizetype i = 0; i < tracks.size(); ++i)
        EXPECT_EQ(tracks[i].streamIndex, i);
    EXPECT_EQ(tracks[0].fps, "24.0 fps");
    // The dropped MVC stream still leaves its mark: its presence is what makes the remaining video
    // stereo. Compare the flat title below, which has none.
    EXPECT_EQ(tracks[0].stereoMode, QString("block_lr"));
    EXPECT_EQ(tracks[1].codecName, "dts");
    EXPECT_EQ(tracks[1].audioDetails, "Surround 5.1");
    // A codec without a mapping of its own comes through as its lower-case text.
    EXPECT_EQ(tracks[2].codecName, "dolby atmos");
    EXPECT_EQ(tracks[2].audioDetails, "");
    EXPECT_TRUE(tracks[3].isForced);
    EXPECT_FALSE(tracks[4].isForced);
    EXPECT_EQ(tracks[4].codecName, "dts"); // through the lower-case fallback

    // Neither a frame rate nor a second view: the rate stays an empty text rather than "0.0 fps",
    // and the stereo mode is unset.
    MakeMKVStream noRate = stream("Video", "Mpeg4");
    MakeMKVTitle flat;
    flat.streams = {noRate};
    const QList<TrackInfo> flatTracks = discTitleMediaTracks(flat);
    EXPECT_EQ(flatTracks.front().fps, "");
    EXPECT_FALSE(flatTracks.front().stereoMode.has_value());
}

TEST(DiscTitle, CodecNamesAndBlurayFolders)
{
    // Several spellings meet in one name, here "E-AC3" and "DD+".
    EXPECT_EQ(ffprobeCodecName("E-AC3"), "eac3");
    EXPECT_EQ(ffprobeCodecName("DD+"), "eac3");
    EXPECT_EQ(ffprobeCodecName("LPCM"), "pcm_bluray");
    EXPECT_EQ(ffprobeCodecName("VobSub"), "dvd_subtitle");
    EXPECT_EQ(ffprobeCodecName("DTS Express"), "dts");
    EXPECT_EQ(ffprobeCodecName("pgs"), "pgs");

    const QString folder = test::makeTempDir();
    EXPECT_FALSE(isBlurayFolder(folder));
    QFile file(folder + "/BDMV");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // a file named BDMV counts
    file.close();
    EXPECT_TRUE(isBlurayFolder(folder));
    const QString withFolder = test::makeTempDir();
    QDir(withFolder).mkdir("BDMV");
    EXPECT_TRUE(isBlurayFolder(withFolder));
}

TEST(DiscTitle, SourcesNameTheirArgument)
{
    EXPECT_EQ(MakeMKVSource::disc(0).argument(), "disc:0");
    // Quotes and blanks go in untouched, so the string has to reach the program as a single
    // argument without passing through a shell.
    EXPECT_EQ(MakeMKVSource::iso("/x/-odd \"name\".iso").argument(), "iso:/x/-odd \"name\".iso");
    // A folder is spelled "file:", not "folder:".
    EXPECT_EQ(MakeMKVSource::folder("/Volumes/X").argument(), "file:/Volumes/X");
    EXPECT_NE(MakeMKVSource::iso("/x"), MakeMKVSource::folder("/x"));
    EXPECT_EQ((MakeMKVSource{MakeMKVSource::Kind::folder, 0, "/discs/MOVIE"}),
              MakeMKVSource::folder("/discs/MOVIE"));
}
