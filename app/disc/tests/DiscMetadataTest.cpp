/*
 * Tests reading a disc's name and cover from a folder and from an ISO image. The first test uses
 * the prepared HARBOUR disc and expects folder and image to give equal results, then tries sources
 * without metadata. The second runs a table of cases: each fills a fresh BDMV/META/DL folder,
 * reads the disc root above it and compares presence, name and cover bytes. The cases range over
 * the choice of file and image, links, paths leading out of the folder and size limits.
 */
#include "DiscMetadataReader.h"
#include "DiscTestSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <functional>

using namespace veltrine;

namespace {

// A file that cannot be opened reads as empty, so a caller that compares bytes must know that its
// file exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The name goes in unescaped, so a case can place raw entities in the XML. All thumbnails declare
// the same size, which leaves the files themselves to decide between them.
QByteArray bdmt(const QString& name, const QStringList& hrefs)
{
    QString text
        = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<disclib xmlns:di=\"urn:BDA:bdmv;discinfo\">"
          "<di:discinfo><di:title><di:name>"
          + name + "</di:name></di:title><di:description>";
    for (const QString& href : hrefs)
        text += "<di:thumbnail href=\"" + href + "\" size=\"640x360\"/>";
    return (text + "</di:description></di:discinfo></disclib>\n").toUtf8();
}

QByteArray bytesOf(qsizetype size, char fill) { return QByteArray(size, fill); }

} // namespace

TEST(DiscMetadata, FixtureFolderAndItsImageGiveTheNameAndTheLargerCover)
{
    const QString folder = test::discFixturesDir() + "/HARBOUR";
    const QByteArray cover = readAll(folder + "/BDMV/META/DL/HARBOUR_640.jpg");
    // Guards the comparisons below: a missing fixture would read as an empty array.
    ASSERT_EQ(cover.size(), 40960);

    const std::optional<DiscMetadata> fromFolder = readDiscMetadata(folder);
    ASSERT_TRUE(fromFolder.has_value());
    EXPECT_EQ(fromFolder->name, QString("Salt & Stone"));
    EXPECT_EQ(fromFolder->thumbnail, cover);

    // The image is read in place: nothing is mounted.
    const QByteArray mountsBefore = readAll("/proc/self/mountinfo");
    const std::optional<DiscMetadata> fromImage = readISOMetadata(test::discFixturesDir()
                                                                  + "/disc.iso");
    EXPECT_EQ(readAll("/proc/self/mountinfo"), mountsBefore);
    ASSERT_TRUE(fromImage.has_value());
    EXPECT_EQ(fromImage->name, QString("Salt & Stone"));
    EXPECT_EQ(fromImage->thumbnail, cover);

    const QString random = test::makeTempDir() + "/x.iso";
    QByteArray noise(256 * 1024, '\0');
    // The fixed seed gives the same noise in each run.
    QRandomGenerator generator(20);
    for (char& byte : noise)
        byte = static_cast<char>(generator.bounded(256));
    ASSERT_TRUE(writeFile(random, noise));
    EXPECT_EQ(readISOMetadata(random), std::nullopt);
    EXPECT_EQ(readISOMetadata(test::makeTempDir() + "/missing.iso"), std::nullopt);
    EXPECT_EQ(readDiscMetadata(test::makeTempDir()), std::nullopt);
}

TEST(DiscMetadata, MetadataFileAndCoverChoices)
{
    // present tells whether metadata is returned at all; present with no name means that the file
    // was read but held no usable name.
    struct Case {
        const char* what;
        std::function<void(const QString& dl)> setUp;
        bool present;
        std::optional<QString> name;
        std::optional<QString> thumbnail; // file in DL whose bytes are expected
    };
    const QList<Case> cases = {
        {"English in capitals wins",
         [](const QString& dl) {
             // Written first, and still the English file is chosen, its name matched without
             // regard to case.
             writeFile(dl + "/bdmt_fra.xml", bdmt("Fra", {}));
             writeFile(dl + "/BDMT_ENG.XML", bdmt("Eng", {}));
         },
         true, QString("Eng"), std::nullopt},
        {"without English the first by name",
         [](const QString& dl) {
             // Jpn is created first, so creation order would give the wrong file.
             writeFile(dl + "/bdmt_jpn.xml", bdmt("Jpn", {}));
             writeFile(dl + "/bdmt_fra.xml", bdmt("Fra", {}));
         },
         true, QString("Fra"), std::nullopt},
        {"no thumbnail element: the largest image of the folder",
         [](const QString& dl) {
             writeFile(dl + "/bdmt_eng.xml", bdmt("Eng", {}));
             writeFile(dl + "/cover.JPG", bytesOf(5 * 1024, 'c'));
             writeFile(dl + "/back.png", bytesOf(9 * 1024, 'b'));
             // The largest file, at 90 KiB, but no image; back.png with 9 KiB wins over cover.JPG
             // with 5.
             writeFile(dl + "/notes.txt", bytesOf(90 * 1024, 'n'));
         },
         true, QString("Eng"), QString("back.png")},
        {"images without a metadata file",
         [](const QString& dl) { writeFile(dl + "/cover.jpg", bytesOf(5 * 1024, 'c')); }, false,
         std::nullopt, std::nullopt},
        {"a name of blanks and line breaks",
         [](const QString& dl) { writeFile(dl + "/bdmt_eng.xml", bdmt(" \n\t ", {})); }, true,
         std::nullopt, std::nullopt},
        {"only &amp; is decoded",
         [](const QString& dl) {
             writeFile(dl + "/bdmt_eng.xml", bdmt(" A &lt;b&gt; &amp; C ", {}));
         },
         true, QString("A &lt;b&gt; & C"), std::nullopt},
        {"equal sizes: the first reference",
         [](const QString& dl) {
             // b.jpg is referenced first but sorts after a.jpg and is written later, so the order
             // of references decides.
             writeFile(dl + "/bdmt_eng.xml", bdmt("Eng", {"b.jpg", "a.jpg"}));
             writeFile(dl + "/a.jpg", bytesOf(100, 'a'));
             writeFile(dl + "/b.jpg", bytesOf(100, 'b'));
         },
         true, QString("Eng"), QString("b.jpg")},
        {"a missing first reference loses to a readable one",
         [](const QString& dl) {
             // The second reference also shows that a leading ./ is accepted.
             writeFile(dl + "/bdmt_eng.xml", bdmt("Eng", {"gone.jpg", "./sub/a.jpg"}));
             QDir(dl).mkdir("sub");
             writeFile(dl + "/sub/a.jpg", bytesOf(100, 'a'));
         },
         true, QString("Eng"), QString("sub/a.jpg")},
        {"a reference out of the folder",
         [](const QString& dl) {
             // Three levels up from DL is the disc root: the file exists and lies on the disc, but
             // outside the metadata folder.
             writeFile(dl + "/../../../secret.jpg", bytesOf(100, 's'));
             writeFile(dl + "/bdmt_eng.xml", bdmt("Eng", {"../../../secret.jpg"}));
         },
         true, QString("Eng"), std::nullopt},
        {"an absolute reference",
         [](const QString& dl) {
             // The file is inside DL, yet the absolute form is refused; the folder's images are
             // not tried in its place once the XML names a thumbnail.
             writeFile(dl + "/a.jpg", bytesOf(100, 'a'));
             writeFile(dl + "/bdmt_eng.xml", bdmt("Eng", {dl + "/a.jpg"}));
         },
         true, QString("Eng"), std::nullopt},
        {"an image that links to /dev/zero",
         [](const QString& dl) {
             // Followed, the link would give bytes without end.
             QFile::link("/dev/zero", dl + "/x.jpg");
             writeFile(dl + "/bdmt_eng.xml", bdmt("Eng", {"x.jpg"}));
         },
         true, QString("Eng"), std::nullopt},
        {"a folder that links out of the disc",
         [](const QString& dl) {
             const QString outside = test::makeTempDir();
             // The image is a regular file; it is its folder that resolves outside the disc.
             writeFile(outside + "/x.jpg", bytesOf(100, 'x'));
             QFile::link(outside, dl + "/sub");
             writeFile(dl + "/bdmt_eng.xml", bdmt("Eng", {"sub/x.jpg"}));
         },
         true, QString("Eng"), std::nullopt},
        {"a linked metadata file",
         [](const QString& dl) {
             // The file behind the link is valid, so the link alone accounts for the missing
             // metadata.
             const QString outside = test::makeTempDir() + "/bdmt_eng.xml";
             writeFile(outside, bdmt("Linked", {}));
             QFile::link(outside, dl + "/bdmt_eng.xml");
         },
         false, std::nullopt, std::nullopt},
        {"an image above 16 MiB",
         [](const QString& dl) {
             QFile big(dl + "/big.jpg");
             big.open(QIODevice::WriteOnly);
             // One byte over the limit, set by resize so that no data need be written. Just the
             // cover is lost; the name stays.
             big.resize(16 * 1024 * 1024 + 1);
             writeFile(dl + "/bdmt_eng.xml", bdmt("Eng", {"big.jpg"}));
         },
         true, QString("Eng"), std::nullopt},
        {"a metadata file above 1 MiB",
         [](const QString& dl) {
             // The blanks alone push the file over 1 MiB. Unlike a large image, this loses the
             // whole metadata.
             writeFile(dl + "/bdmt_eng.xml", bdmt("Eng", {}) + QByteArray(1024 * 1024, ' '));
         },
         false, std::nullopt, std::nullopt},
        {"a metadata file that is not UTF-8",
         [](const QString& dl) { writeFile(dl + "/bdmt_eng.xml", "<di:name>\xff</di:name>"); },
         false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = test::makeTempDir() + "/disc";
        const QString dl = root + "/BDMV/META/DL";
        ASSERT_TRUE(QDir().mkpath(dl));
        c.setUp(dl);
        QElapsedTimer timer;
        timer.start();
        const std::optional<DiscMetadata> metadata = readDiscMetadata(root);
        EXPECT_LT(timer.elapsed(), 30000) << "generous for a loaded machine; /dev/zero never ends";
        ASSERT_EQ(metadata.has_value(), c.present);
        // Absent metadata has passed the check above when the case expects it, and there is
        // nothing further to compare.
        if (!metadata)
            continue;
        EXPECT_EQ(metadata->name, c.name);
        if (c.thumbnail)
            EXPECT_EQ(metadata->thumbnail, readAll(dl + "/" + *c.thumbnail));
        else
            EXPECT_EQ(metadata->thumbnail, std::nullopt);
    }
}
