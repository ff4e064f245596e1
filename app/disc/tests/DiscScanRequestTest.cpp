/*
 * Checks which paths become scan requests and how files in the list are matched to the disc source
 * they come from. The first test creates real files and folders, since a request depends on what
 * lies on disk as well as on the name. The second builds entries from made-up titles and sorts
 * them by source, where both the kind and the path or drive number must agree.
 */
#include "DiscScanRequest.h"
#include "DiscSourceEntries.h"
#include "InputFile.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>

namespace veltrine {
namespace {

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(DiscScanRequest, FromFileTakesImagesAndBlurayFoldersOnly)
{
    const QString root = test::makeTempDir(QStringLiteral("scan-request"));
    QDir(root).mkpath(QStringLiteral("MOVIE/BDMV"));
    QDir(root).mkpath(QStringLiteral("Plain"));
    // "missing.iso" is left out on purpose: the cases below expect a fitting suffix without a file
    // to give no request.
    for (const char* name : {"Harbour.ISO", "disc.img", "x.udf", "movie.mkv", "noextension", ".iso"})
        touch(root + u'/' + QString::fromLatin1(name));

    // An empty source means that no request is expected. "MOVIE/" must give the same source as
    // "MOVIE", and ".iso" keeps its whole name because nothing stands before the suffix.
    const struct {
        const char* path;
        std::optional<MakeMKVSource> source;
        const char* name;
    } cases[] = {
        {"MOVIE", MakeMKVSource::folder(root + "/MOVIE"), "MOVIE"},
        {"MOVIE/", MakeMKVSource::folder(root + "/MOVIE"), "MOVIE"},
        {"Harbour.ISO", MakeMKVSource::iso(root + "/Harbour.ISO"), "Harbour"},
        {"disc.img", MakeMKVSource::iso(root + "/disc.img"), "disc"},
        {"x.udf", MakeMKVSource::iso(root + "/x.udf"), "x"},
        {".iso", MakeMKVSource::iso(root + "/.iso"), ".iso"},
        {"Plain", std::nullopt, ""},
        {"movie.mkv", std::nullopt, ""},
        {"noextension", std::nullopt, ""},
        {"missing.iso", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::optional<DiscScanRequest> request = DiscScanRequest::fromFile(root + u'/'
                                                                                 + c.path);
        // Stops the test on a mismatch, so `*c.source` below is read only when both sides hold a
        // value.
        ASSERT_EQ(request.has_value(), c.source.has_value()) << c.path;
        if (!request)
            continue;
        EXPECT_EQ(request->kind, DiscScanRequest::Kind::source) << c.path;
        EXPECT_EQ(request->source, *c.source) << c.path;
        EXPECT_EQ(request->name(), QString(c.name)) << c.path;
    }
    EXPECT_FALSE(DiscScanRequest::fromFile(QString()));
    // The trailing slash is ignored, and the volume name stays raw, underscores included.
    EXPECT_EQ(DiscScanRequest::volume(QStringLiteral("/media/u/HARBOUR_LIGHTS_3D/")).name(),
              QStringLiteral("HARBOUR_LIGHTS_3D"));
}

TEST(DiscScanRequest, EntriesBelongToTheSourceTheirTitleIsReadFrom)
{
    const QString out = test::makeTempDir(QStringLiteral("scan-entries"));
    const auto titleOf = [&](const MakeMKVSource& source, qint64 id) {
        DiscTitleInfo disc;
        disc.source = source;
        disc.title.id = id;
        disc.discName = QStringLiteral("Movie");
        return InputFile::fromDisc(disc, out);
    };
    const MakeMKVSource folder = MakeMKVSource::folder(QStringLiteral("/discs/MOVIE"));
    // Shares its path with `folder`, so the kind alone tells the two apart.
    const MakeMKVSource image = MakeMKVSource::iso(QStringLiteral("/discs/MOVIE"));
    const auto a = titleOf(folder, 0);
    const auto b = titleOf(folder, 2);
    const auto c = titleOf(image, 0);
    const auto d = titleOf(MakeMKVSource::disc(0), 0);
    // An ordinary file has no disc source, so it counts as foreign to every source tested here.
    const auto file = InputFile::fromFileURL(QUrl::fromLocalFile(out + QStringLiteral("/none.mkv")));

    EXPECT_EQ(discSourceOf(*a), folder);
    EXPECT_EQ(discSourceOf(*c), image);
    EXPECT_EQ(discSourceOf(*file), std::nullopt);

    EXPECT_TRUE(allFilesFromSource({a, b}, folder));
    EXPECT_FALSE(allFilesFromSource({a, b, c}, folder)) << "same path, other kind";
    EXPECT_FALSE(allFilesFromSource({a, file}, folder));
    // An empty list gives false, not the true that a plain "all of them match" check would return.
    EXPECT_FALSE(allFilesFromSource({}, folder));

    using List = QList<std::shared_ptr<InputFile>>;
    // The files left over keep their order, even though b is taken out from between c and file.
    EXPECT_EQ(filesNotFromSource({a, c, b, file, d}, folder), (List{c, file, d}));
    EXPECT_EQ(filesNotFromSource({a, b}, folder), List{});
    EXPECT_EQ(filesNotFromSource({a, c, d}, MakeMKVSource::disc(1)), (List{a, c, d}));
}

} // namespace
} // namespace veltrine
