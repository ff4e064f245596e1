// make-disc-fixtures OUTDIR
//
// Writes a fake Blu-ray folder and its UDF image:
//   OUTDIR/HARBOUR/BDMV/index.bdmv
//   OUTDIR/HARBOUR/BDMV/META/DL/bdmt_eng.xml   "Salt & Stone", two thumbnails
//   OUTDIR/HARBOUR/BDMV/META/DL/bdmt_fra.xml   must never be chosen
//   OUTDIR/HARBOUR/BDMV/META/DL/HARBOUR_416.jpg  10240 bytes
//   OUTDIR/HARBOUR/BDMV/META/DL/HARBOUR_640.jpg  40960 bytes (the cover)
//   OUTDIR/disc.iso   the folder as a UDF image, volume HARBOUR_LIGHTS_3D
// The images are real JPEGs padded after their end marker, so they decode.

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <cstdio>

namespace {

// True only if the file opened and write accepted the whole array, so a short write counts as
// failure. The parent folder must already exist, because opening a file does not create it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A JPEG of the given picture size padded to exactly `bytes` bytes.
QByteArray paddedJpeg(int width, int height, qsizetype bytes)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Red rises from left to right and green from top to bottom, while blue stays at 96. Halfway
    // across the small picture, x = 208 of 416 gives 208 * 255 / 416 = 127.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 96));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // Padding can only add bytes, so a JPEG already larger than the wanted size is refused. The
    // empty array stands for both failures, and main tests for it before it writes anything.
    if (!image.save(&buffer, "JPEG", 50) || data.size() > bytes)
        return QByteArray();
    data.append(bytes - data.size(), '\0');
    return data;
}

// The name goes into the XML unescaped, so the caller must pass it already escaped: "Salt &amp;
// Stone" reads back as "Salt & Stone". Both languages list the same two thumbnails, and the files
// differ only in name and language.
QByteArray bdmt(const char* name, const char* language)
{
    return QByteArray(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<disclib xmlns=\"urn:BDA:bdmv;disclib\" xmlns:di=\"urn:BDA:bdmv;discinfo\">\n"
               "  <di:discinfo>\n"
               "    <di:title>\n"
               "      <di:name>")
           + name
           + "</di:name>\n"
             "    </di:title>\n"
             "    <di:description>\n"
             "      <di:thumbnail href=\"HARBOUR_416.jpg\" size=\"416x234\"/>\n"
             "      <di:thumbnail href=\"HARBOUR_640.jpg\" size=\"640x360\"/>\n"
             "    </di:description>\n"
             "    <di:language>"
           + language + "</di:language>\n  </di:discinfo>\n</disclib>\n";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: make-disc-fixtures OUTDIR\n", stderr);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Deletes OUTDIR with everything in it, so nothing from an earlier run ends up in the folder
    // or the image. Do not point it at a directory that holds anything else.
    QDir(out).removeRecursively();
    const QString folder = out + QStringLiteral("/HARBOUR");
    const QString meta = folder + QStringLiteral("/BDMV/META/DL");
    const QByteArray small = paddedJpeg(416, 234, 10240);
    const QByteArray large = paddedJpeg(640, 360, 40960);
    // The order matters: mkpath runs first because the writes need its folders, and the chain
    // stops at the first failure, leaving the files written so far in place.
    if (!QDir().mkpath(meta) || small.isEmpty() || large.isEmpty()
        || !writeFile(folder + QStringLiteral("/BDMV/index.bdmv"), QByteArray("INDX0200", 8))
        || !writeFile(meta + QStringLiteral("/bdmt_eng.xml"), bdmt("Salt &amp; Stone", "eng"))
        || !writeFile(meta + QStringLiteral("/bdmt_fra.xml"), bdmt("Sel et Pierre", "fra"))
        || !writeFile(meta + QStringLiteral("/HARBOUR_416.jpg"), small)
        || !writeFile(meta + QStringLiteral("/HARBOUR_640.jpg"), large)) {
        std::fputs("make-disc-fixtures: could not write the disc folder\n", stderr);
        return 1;
    }
    // Waits for the tool to end. A tool that cannot be started or crashes gives a negative value,
    // so the test against 0 covers those cases too. The contents of the folder become the root of
    // the image, which puts BDMV at its top, and disc.iso lies outside the folder so that it is
    // not packed into itself.
    const int status = QProcess::execute(QStringLiteral("genisoimage"),
                                         {QStringLiteral("-quiet"), QStringLiteral("-udf"),
                                          QStringLiteral("-V"), QStringLiteral("HARBOUR_LIGHTS_3D"),
                                          QStringLiteral("-o"), out + QStringLiteral("/disc.iso"),
                                          folder});
    if (status != 0) {
        std::fputs("make-disc-fixtures: genisoimage failed\n", stderr);
        return 1;
    }
    return 0;
}
