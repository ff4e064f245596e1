/*
 * Cuts release notes at the first heading whose version the user already has, working on a copy so
 * that the caller's document stays as it was. The text is searched as plain characters, and the
 * offset found there is then used as a cursor position in the clone.
 */
#include "ReleaseNotesTrimmer.h"

#include "CompareVersions.h"

#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>

namespace veltrine {

namespace {

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// The version a heading line names, or an empty text.
QString headingVersion(QStringView line)
{
    // The hash signs are removed between two trims, so "## Veltrine 1.4.0b2" gives "1.4.0b2".
    // "Veltrine 1.4" gives an empty text, because the pattern wants three numbers and nothing
    // after them but a beta suffix.
    QStringView text = line.trimmed();
    while (text.startsWith(u'#'))
        text = text.mid(1);
    text = text.trimmed();
    static const QLatin1String product("Veltrine ");
    if (!text.startsWith(product))
        return {};
    static const QRegularExpression pattern(QStringLiteral("\\A\\d+\\.\\d+\\.\\d+(b\\d+)?\\z"));
    const QStringView rest = text.mid(product.size());
    return pattern.match(rest).hasMatch() ? rest.toString() : QString();
}

} // namespace

ReleaseNotesTrimmer::ReleaseNotesTrimmer(QObject* parent) : QObject(parent) {}

std::unique_ptr<QTextDocument> ReleaseNotesTrimmer::trimReleaseNotes(const QTextDocument& notes,
                                                                     const UpdateItem&,
                                                                     const QString& displayVersion,
                                                                     const QString&)
{
    // The raw text has one character per document position, with U+2029
    // between paragraphs, so positions found here are cursor positions.
    const QString text = notes.toRawText();
    const qsizetype length = text.size();
    qsizetype position = 0;
    while (position < length) {
        const qsizetype start = position;
        qsizetype end = start;
        while (end < length && !isLineEnd(text[end]))
            ++end;
        // A CR LF pair counts as one line end; taken singly, it would add an empty line.
        if (end < length)
            end += (text[end] == u'\r' && end + 1 < length && text[end + 1] == u'\n') ? 2 : 1;
        position = end;

        const QString version = headingVersion(QStringView(text).mid(start, end - start));
        if (version.isEmpty() || compareVersions(version, displayVersion) > 0)
            continue;
        if (start == 0)
            return nullptr;
        // Moves the cut back over blank characters. In "New", two paragraph separators and a
        // heading at 5, the cut goes from 5 to 3 and "New" stays whole. Reading text[cut - 1]
        // stays in range because start is above 0 here and the loop returns before cut could reach
        // 0.
        qsizetype cut = start;
        while (true) {
            const QChar before = text[cut - 1];
            if (!(before.isSpace() || isLineEnd(before)) || before.isSurrogate())
                break;
            if (cut - 1 == 0)
                return nullptr;
            --cut;
        }
        std::unique_ptr<QTextDocument> trimmed(notes.clone());
        QTextCursor cursor(trimmed.get());
        cursor.setPosition(static_cast<int>(cut));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        return trimmed;
    }
    return nullptr;
}

} // namespace veltrine
