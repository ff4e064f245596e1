/*
 * Turns the text makemkvcon prints in robot mode into titles, drives, messages and progress
 * values. splitLines cuts the text, parseRobotLine takes one line apart into kind and fields, and
 * the other parsers check the kind and the number of fields before they index into them. parseInfo
 * first gathers the attributes of disc, titles and streams in maps keyed by number, then builds
 * the titles, since each needs its streams and the disc name together. A line that does not fit is
 * skipped or gives nullopt, so one bad record does not lose the rest.
 */
#include "RobotOutput.h"

#include "NumberText.h"

#include <QMap>

namespace veltrine::MakeMKVTool {

namespace {

using Attributes = QMap<qint64, QString>;

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\u0085' || c == u'\u2028'
           || c == u'\u2029';
}

// Callers index the fields without a further check, so leastFields must be above the highest index
// they use: 7 for DRV, which reads field 6.
std::optional<RobotLine> lineOfKind(const QString& line, QLatin1StringView kind,
                                    qsizetype leastFields)
{
    std::optional<RobotLine> parsed = parseRobotLine(line);
    if (!parsed || parsed->kind != kind || parsed->fields.size() < leastFields)
        return std::nullopt;
    return parsed;
}

QString attribute(const Attributes& attributes, qint64 id) { return attributes.value(id); }

MakeMKVStream makeStream(qint64 index, const Attributes& a)
{
    MakeMKVStream stream;
    stream.index = index;
    stream.type = attribute(a, 1);
    stream.name = attribute(a, 2);
    stream.languageCode = attribute(a, 3);
    stream.languageName = attribute(a, 4);
    stream.codecShort = attribute(a, 6);
    stream.codecLong = attribute(a, 7);
    if (a.contains(14))
        if (const std::optional<std::int64_t> channels = readInteger(a.value(14)))
            stream.channels = *channels;
    QList<qint64> resolution;
    // "1920x1080" gives 1920 and 1080. Pieces that do not read as integers are left out, and
    // unless exactly two numbers remain the stream's resolution is not set.
    for (const QString& piece : attribute(a, 19).split(u'x', Qt::SkipEmptyParts))
        if (const std::optional<std::int64_t> value = readInteger(piece))
            resolution << *value;
    if (resolution.size() == 2)
        stream.resolution = resolution;
    stream.frameRate = attribute(a, 21);
    stream.flags = readInteger(attribute(a, 22)).value_or(0);
    return stream;
}

MakeMKVTitle makeTitle(qint64 id, const Attributes& a, const QMap<qint64, Attributes>& streams,
                       const Attributes& disc)
{
    MakeMKVTitle title;
    title.id = id;
    // A title without its own name takes the disc's attribute 2, which parseInfo also reports as
    // the disc name; a name that is present but empty is kept.
    title.name = a.contains(2) ? a.value(2) : disc.value(2);
    title.chapters = readInteger(attribute(a, 8)).value_or(0);
    title.durationSeconds = parseDuration(attribute(a, 9));
    title.bytes = readUnsigned(attribute(a, 11)).value_or(0);
    title.sourceFileName = attribute(a, 16);
    title.outputFileName = a.contains(27) ? a.value(27)
                                          : QStringLiteral("title") + QString::number(id)
                                                + QStringLiteral(".mkv");
    // QMap iterates by ascending key, which puts the streams in index order; robot_one in the fuzz
    // harness checks this.
    for (auto it = streams.cbegin(); it != streams.cend(); ++it)
        title.streams << makeStream(it.key(), it.value());
    return title;
}

} // namespace

QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    // Running to i == size closes a last line that no break follows, and the size test comes first
    // so that at() is not called past the end. In "a\r\nb" the CR adds "a", the LF finds i equal
    // to start and adds nothing, and the end adds "b".
    for (qsizetype i = 0; i <= size; ++i) {
        if (i == size || isLineBreak(text.at(i).unicode())) {
            if (i > start)
                lines << text.mid(start, i - start);
            start = i + 1;
        }
    }
    return lines;
}

// A minus sign passes with zero alone: "-0" gives 0, "-5" nullopt. A lone sign and an empty text
// fail too.
std::optional<std::uint64_t> readUnsigned(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.at(0) == u'+' || text.at(0) == u'-')) {
        negative = text.at(0) == u'-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // 18446744073709551615 is the largest value that passes; with a last digit of 6 the
        // addition overflows and the text is refused instead of wrapping.
        if (__builtin_mul_overflow(value, 10u, &value)
            || __builtin_add_overflow(value, unsigned(c - u'0'), &value))
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

std::optional<RobotLine> parseRobotLine(const QString& line)
{
    const qsizetype colon = line.indexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    RobotLine result;
    result.kind = line.left(colon);
    // Code points, not UTF-16 units, so that a letter outside the basic plane is tested whole.
    for (const char32_t c : result.kind.toUcs4())
        if (!QChar::isUpper(c))
            return std::nullopt;

    // State for one pass over the fields: a comma separates only outside quotes, and a backslash
    // takes the next character literally only inside them. After the colon, 2,"A, B" gives the two
    // fields 2 and A, B. A quote left open runs to the end of the line.
    QString field;
    bool quoting = false;
    bool escaping = false;
    for (qsizetype i = colon + 1; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (escaping) {
            field += c;
            escaping = false;
        } else if (quoting) {
            if (c == u'\\')
                escaping = true;
            else if (c == u'"')
                quoting = false;
            else
                field += c;
        } else if (c == u'"') {
            quoting = true;
        } else if (c == u',') {
            result.fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here; "MSG:" therefore yields one empty
    // field, never none.
    result.fields << field;
    return result;
}

MakeMKVInfo parseInfo(const QString& output)
{
    Attributes disc;
    QMap<qint64, Attributes> titles;
    // Keyed by title, then stream, then attribute id. Records may come in any order; a repeated
    // attribute overwrites the earlier value.
    QMap<qint64, QMap<qint64, Attributes>> streams;
    MakeMKVInfo info;

    for (const QString& line : splitLines(output)) {
        const std::optional<RobotLine> parsed = parseRobotLine(line);
        if (!parsed)
            continue;
        const QStringList& f = parsed->fields;
        if (parsed->kind == QLatin1String("CINFO")) {
            if (f.size() < 3)
                continue;
            if (const auto id = readInteger(f[0]))
                disc[*id] = f[2];
        } else if (parsed->kind == QLatin1String("TINFO")) {
            if (f.size() < 4)
                continue;
            const auto title = readInteger(f[0]);
            const auto id = readInteger(f[1]);
            if (title && id)
                titles[*title][*id] = f[3];
        } else if (parsed->kind == QLatin1String("SINFO")) {
            if (f.size() < 5)
                continue;
            const auto title = readInteger(f[0]);
            const auto stream = readInteger(f[1]);
            const auto id = readInteger(f[2]);
            if (title && stream && id)
                streams[*title][*stream][*id] = f[4];
        } else if (parsed->kind == QLatin1String("MSG")) {
            if (std::optional<MakeMKVMessage> message = parseMessage(line))
                info.messages << *message;
        }
    }

    // Titles come from TINFO alone: streams recorded for a title without any TINFO are dropped,
    // and a title without SINFO gets an empty map. The QMap order makes the ids ascend.
    for (auto it = titles.cbegin(); it != titles.cend(); ++it)
        info.titles << makeTitle(it.key(), it.value(), streams.value(it.key()), disc);
    info.discName = disc.value(2);
    info.volumeName = disc.value(32);
    return info;
}

QList<MakeMKVDrive> parseDrives(const QString& output)
{
    QList<MakeMKVDrive> drives;
    for (const QString& line : splitLines(output)) {
        const std::optional<RobotLine> parsed = lineOfKind(line, QLatin1StringView("DRV"), 7);
        if (!parsed)
            continue;
        const auto index = readInteger(parsed->fields[0]);
        // A drive record with an empty field 4 is passed over, so each drive returned has text
        // there.
        if (!index || parsed->fields[4].isEmpty())
            continue;
        drives << MakeMKVDrive{*index, parsed->fields[4], parsed->fields[5], parsed->fields[6]};
    }
    return drives;
}

std::optional<MakeMKVMessage> parseMessage(const QString& line)
{
    const std::optional<RobotLine> parsed = lineOfKind(line, QLatin1StringView("MSG"), 4);
    if (!parsed)
        return std::nullopt;
    const auto code = readInteger(parsed->fields[0]);
    if (!code)
        return std::nullopt;
    return MakeMKVMessage{*code, parsed->fields[3]};
}

std::optional<QString> parseProgressTitle(const QString& line)
{
    const std::optional<RobotLine> parsed = parseRobotLine(line);
    if (!parsed || (parsed->kind != QLatin1String("PRGT") && parsed->kind != QLatin1String("PRGC"))
        || parsed->fields.size() < 3)
        return std::nullopt;
    return parsed->fields[2];
}

std::optional<ProgressValues> parseProgressValues(const QString& line)
{
    const std::optional<RobotLine> parsed = lineOfKind(line, QLatin1StringView("PRGV"), 3);
    if (!parsed)
        return std::nullopt;
    const auto current = readInteger(parsed->fields[0]);
    const auto total = readInteger(parsed->fields[1]);
    const auto max = readInteger(parsed->fields[2]);
    if (!current || !total || !max)
        return std::nullopt;
    return ProgressValues{*current, *total, *max};
}

qint64 parseDuration(const QString& text)
{
    QList<qint64> values;
    // "1:2:3" gives 3600 + 120 + 3 = 3723. Pieces that do not read are left out before counting.
    for (const QString& piece : text.split(u':', Qt::SkipEmptyParts))
        if (const auto value = readInteger(piece))
            values << *value;
    if (values.size() != 3)
        return 0;
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 total = 0;
    // A piece can be as large as 64 bits allow, and plain signed overflow would be undefined
    // behaviour.
    if (__builtin_mul_overflow(values[0], qint64(3600), &hours)
        || __builtin_mul_overflow(values[1], qint64(60), &minutes)
        || __builtin_add_overflow(hours, minutes, &total)
        || __builtin_add_overflow(total, values[2], &total))
        return 0;
    return total;
}

QList<MakeMKVTitle> mvcTitles(const QList<MakeMKVTitle>& titles)
{
    QList<MakeMKVTitle> result;
    for (const MakeMKVTitle& title : titles)
        if (title.isMVC3D())
            result << title;
    return result;
}

} // namespace veltrine::MakeMKVTool
