#include "BalancedTitleLines.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace veltrine {

namespace {

// First letter upper-case, every other letter lower-case; the rest unchanged.
QString capitalised(const QString& word)
{
    QString result;
    result.reserve(word.size());
    bool first = true;
    for (const QChar c : word) {
        if (c.isLetter()) {
            result += first ? c.toUpper() : c.toLower();
            first = false;
        } else {
            result += c;
        }
    }
    return result;
}

qsizetype characters(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

qsizetype measure(const QStringList& words, qsizetype from, qsizetype to)
{
    qsizetype total = 0;
    for (qsizetype i = from; i < to; ++i)
        total += characters(words[i]);
    return total;
}

} // namespace

QString balancedTitleLines(const QString& title)
{
    QStringList words = title.split(u' ', Qt::SkipEmptyParts);
    int depth = 0;
    for (QString& word : words) {
        const bool keep = depth > 0 || word.startsWith(u'[') || word.startsWith(u'{');
        const int openers = int(word.count(u'[') + word.count(u'{'));
        const int closers = int(word.count(u']') + word.count(u'}'));
        if (!keep)
            word = capitalised(word);
        depth = std::max(0, depth + openers - closers);
    }
    if (words.size() <= 4)
        return words.join(u' ');

    // Move words from the end of the first line to the second until the first
    // measures strictly less (letters counted without the spaces).
    qsizetype split = words.size();
    do {
        --split;
    } while (split > 0 && measure(words, 0, split) >= measure(words, split, words.size()));
    return words.mid(0, split).join(u' ') + u'\n' + words.mid(split).join(u' ');
}

} // namespace veltrine
