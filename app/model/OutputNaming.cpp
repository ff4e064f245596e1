/*
 * Chooses names for converted files that are free in the output folder. A title is taken from the
 * folder or the input file, stripped of an earlier layout mark, given a new mark and passed to
 * firstFreeName, which asks nameIsTaken until a candidate is free. Names are only checked, not
 * reserved, so the file should be created soon after.
 */
#include "OutputNaming.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace veltrine {

namespace {

QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Trailing slashes are dropped first, so "/a/b//" gives "b". "/" gives an empty string.
QString lastPathComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString withoutLastExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

// The number goes between stem and extension: "Film - 2D.mkv", then "Film - 2D (1).mkv", then
// "Film - 2D (2).mkv".
QString firstFreeName(const QString& folder, const QString& stem, const QString& extension)
{
    QString candidate = stem + extension;
    for (qint64 n = 1; nameIsTaken(folder, candidate); ++n)
        candidate = stem + QStringLiteral(" (") + QString::number(n) + u')' + extension;
    return candidate;
}

} // namespace

QString removeLayoutMark(const QString& name, LayoutMarkSpacing spacing)
{
    // Both patterns end in \z, so a mark inside a name stays; `$` would also match before a final
    // line break. The blanks around the hyphen belong to the match: "Film - 3D.FSBS (2)" leaves
    // "Film".
    static const QRegularExpression anySpacing(
        QStringLiteral(R"(\s*-\s*3D(\.[A-Za-z0-9-]+)?(\s*\([0-9]+\))?\z)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blankSpacing(
        QStringLiteral(R"( *- *3D(\.[A-Za-z0-9-]+)?( *\([0-9]+\))?\z)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match
        = (spacing == LayoutMarkSpacing::blanksOnly ? blankSpacing : anySpacing).match(name);
    if (!match.hasMatch())
        return name;
    return name.left(match.capturedStart());
}

bool isTitleYearName(const QString& name)
{
    // Accepts years 1900 to 2099 and, after them, tags with lower-case keys, each preceded by one
    // space: "Film (1999) [id-5]" passes, "(1999)" alone does not.
    static const QRegularExpression titleYear(
        QStringLiteral(R"(\A\S.* \((19|20)\d{2}\)( (\[[a-z]+-[^\]]+\]|\{[a-z]+-[^}]+\}))*\z)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return titleYear.match(name).hasMatch();
}

bool nameIsTaken(const QString& folder, const QString& name)
{
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and fail on a dangling one.
    const QByteArray path = QFile::encodeName(folder + u'/' + name);
    return ::lstat(path.constData(), &info) == 0;
}

QString makeOutputName(const QString& outputFolder, const QString& inputFileName,
                       VideoOutputSetting layout, VideoContainerSetting container)
{
    // The mark goes before the test, because "Film (1999) - 3D" would not pass as title and year.
    // A folder that passes wins over the input file's name.
    const QString folderName = removeLayoutMark(lastPathComponent(outputFolder));
    QString base = isTitleYearName(folderName) ? folderName : withoutLastExtension(inputFileName);
    base = trimBlanks(removeLayoutMark(base));
    // Spatial output is a .mov whatever container was chosen.
    const QString extension = layout == VideoOutputSetting::spatial ? QStringLiteral(".mov")
                                                                    : u'.' + rawValue(container);
    return firstFreeName(outputFolder,
                         base + QStringLiteral(" - ") + QLatin1String(outputNameTag(layout)),
                         extension);
}

QString make2DCopyName(const QString& outputFolder, const QString& outputName)
{
    const qsizetype dot = outputName.lastIndexOf(u'.');
    const QString extension = u'.' + (dot < 0 ? QString() : outputName.mid(dot + 1));
    // The extension must go first, since a mark is only found at the end: "Film - 3D.FSBS.mkv"
    // becomes "Film - 3D.FSBS", then "Film".
    const QString base = trimBlanks(removeLayoutMark(withoutLastExtension(outputName)));
    return firstFreeName(outputFolder, base + QStringLiteral(" - 2D"), extension);
}

} // namespace veltrine
