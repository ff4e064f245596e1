/*
 * Cuts and trims probe output, with lines() and both split() forms dropping empty pieces, so a
 * piece's position does not tell its original column.
 */
#include "ProbeText.h"

namespace veltrine::probetext {

QStringList split(const QString& text, const QString& separator)
{
    return text.split(separator, Qt::SkipEmptyParts, Qt::CaseSensitive);
}

QStringList split(const QString& text, QChar separator)
{
    return text.split(separator, Qt::SkipEmptyParts, Qt::CaseSensitive);
}

// A "\r" before the "\n" stays on its piece, and trim() keeps it too.
QStringList lines(const QString& text) { return split(text, u'\n'); }

namespace {

// QChar::isSpace would also take line breaks.
bool isTrimmed(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

} // namespace

// Text made only of blanks gives an empty string.
QString trim(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace veltrine::probetext
