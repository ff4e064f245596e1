/*
 * Turns a raw disc label into a readable title by removing noise from its end. cleanDiscName first
 * splits the text at spaced dashes and drops trailing parts made of noise, then drops trailing
 * noise words one at a time, and finally fixes the capitals. Both passes look words up in the same
 * set through noiseCandidate and stop while one part or word is left. So
 * "HARBOUR_LIGHTS_3D_BLU-RAY" loses "BLU-RAY", then "3D", and ends as "Harbour Lights".
 */
#include "DiscName.h"

#include "ProbeText.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace veltrine {

namespace {

// Entries are compared with the output of noiseCandidate, one word at a time, so each must be a
// single lower-case word without brackets, commas, full stops or colons at its ends.
const QSet<QString>& noiseWords()
{
    static const QSet<QString> words = {
        QStringLiteral("blu-ray"), QStringLiteral("bluray"),   QStringLiteral("blu"),
        QStringLiteral("ray"),     QStringLiteral("bd"),       QStringLiteral("3d"),
        QStringLiteral("3-d"),     QStringLiteral("2d"),       QStringLiteral("uhd"),
        QStringLiteral("4k"),      QStringLiteral("ultra"),    QStringLiteral("hd"),
        QStringLiteral("disc"),    QStringLiteral("disk"),     QStringLiteral("dvd"),
        QStringLiteral("bonus"),   QStringLiteral("features"), QStringLiteral("edition"),
        QStringLiteral("p1"),      QStringLiteral("p2"),       QStringLiteral("p3"),
        QStringLiteral("d1"),      QStringLiteral("d2"),       QStringLiteral("d3"),
        QStringLiteral("1"),       QStringLiteral("2"),        QStringLiteral("3"),
        QStringLiteral("tm"),      QStringLiteral("r"),
    };
    return words;
}

// Moves both ends inwards past the given characters; text made up of nothing else gives an empty
// string.
QString trimmedOf(const QString& text, QStringView characters)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text.at(start)))
        ++start;
    while (end > start && characters.contains(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Words split at Unicode white space, empty ones dropped.
QStringList words(const QString& text)
{
    QStringList result;
    QString word;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!word.isEmpty())
                result << word;
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.isEmpty())
        result << word;
    return result;
}

QString noiseCandidate(const QString& word) { return trimmedOf(word.toLower(), u"()[],.:"); }

// Works on whole code points, so a lower-case letter stored as a surrogate pair is recognised too.
bool hasLowercaseLetter(const QString& text)
{
    for (const char32_t c : text.toUcs4())
        if (QChar::category(c) == QChar::Letter_Lowercase)
            return true;
    return false;
}

// The first grapheme, not the first QChar, is upper-cased, so a letter with combining marks or a
// surrogate pair is not cut in two. When no boundary is found the whole piece counts as the first
// grapheme.
QString capitalised(const QString& piece)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, piece);
    const qsizetype first = graphemes.toNextBoundary();
    const qsizetype split = first > 0 ? first : piece.size();
    return piece.left(split).toUpper() + piece.mid(split).toLower();
}

} // namespace

QString cleanDiscName(const QString& name)
{
    QString s = name;
    s.replace(u'_', u' ');
    // A mark becomes a blank rather than nothing, so the words on either side of it stay apart.
    for (const QString& mark :
         {QStringLiteral("™"), QStringLiteral("®"), QStringLiteral("(TM)"), QStringLiteral("(tm)"),
          QStringLiteral("(R)"), QStringLiteral("(r)")})
        s.replace(mark, QStringLiteral(" "));

    // The dash needs white space on both sides, which keeps "BLU-RAY" whole while "Film - Disc 2"
    // splits into "Film" and "Disc 2".
    static const QRegularExpression separator(QStringLiteral("\\s+[-–—]\\s+"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    QStringList parts;
    for (const QString& piece : s.split(separator, Qt::SkipEmptyParts)) {
        const QString part = probetext::trim(piece);
        if (!part.isEmpty())
            parts << part;
    }
    while (parts.size() >= 2 && isAllNoiseWords(parts.last()))
        parts.removeLast();

    QStringList w = words(parts.join(QStringLiteral(" - ")));
    while (w.size() >= 2 && noiseWords().contains(noiseCandidate(w.last())))
        w.removeLast();

    // Dropping words can leave punctuation at the end: "Film: 3D" has become "Film:" here and ends
    // as "Film". A name of punctuation alone ends up empty.
    const QString result = trimmedOf(w.join(u' '), u" -–—:,.");
    return hasLowercaseLetter(result) ? result : titleCased(result);
}

// Text without words gives false, so blank text does not count as noise.
bool isAllNoiseWords(const QString& text)
{
    const QStringList w = words(text);
    if (w.isEmpty())
        return false;
    for (const QString& word : w)
        if (!noiseWords().contains(noiseCandidate(word)))
            return false;
    return true;
}

QString titleCased(const QString& text)
{
    QStringList pieces = text.split(u' ');
    for (QString& piece : pieces) {
        if (piece.isEmpty())
            continue;
        // A piece such as "3D" keeps its capitals, where capitalising would give "3d".
        const char32_t first = piece.toUcs4().front();
        if (QChar::isNumber(first))
            continue;
        piece = capitalised(piece);
    }
    return pieces.join(u' ');
}

} // namespace veltrine
