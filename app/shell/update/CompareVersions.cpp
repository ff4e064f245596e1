#include "CompareVersions.h"

#include <QList>
#include <QStringView>

namespace veltrine {

namespace {

enum class RunKind { letters, separator, number }; // in the order they rank at one place

struct Run {
    RunKind kind;
    QStringView text;
};

RunKind kindOf(QChar c)
{
    if (c.isDigit())
        return RunKind::number;
    if (c.isLetter())
        return RunKind::letters;
    return RunKind::separator;
}

QList<Run> runsOf(const QString& version)
{
    QList<Run> runs;
    qsizetype i = 0;
    while (i < version.size()) {
        const RunKind kind = kindOf(version[i]);
        qsizetype end = i + 1;
        // Every separator character is a run of its own.
        if (kind != RunKind::separator)
            while (end < version.size() && kindOf(version[end]) == kind)
                ++end;
        runs.append({kind, QStringView(version).mid(i, end - i)});
        i = end;
    }
    return runs;
}

// Compares two digit runs by value, however long they are.
int compareNumbers(QStringView a, QStringView b)
{
    auto strip = [](QStringView s) {
        qsizetype i = 0;
        while (i + 1 < s.size() && s[i].digitValue() == 0)
            ++i;
        return s.mid(i);
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].digitValue() != b[i].digitValue())
            return a[i].digitValue() < b[i].digitValue() ? -1 : 1;
    return 0;
}

bool isZero(QStringView number)
{
    for (QChar c : number)
        if (c.digitValue() != 0)
            return false;
    return true;
}

// What the runs left over after the shorter text ended make of the longer
// one: 0 when only separators and zeros remain, -1 when a pre-release comes
// first, 1 when a number above zero does.
int weightOfRest(const QList<Run>& runs, qsizetype from)
{
    for (qsizetype i = from; i < runs.size(); ++i) {
        if (runs[i].kind == RunKind::letters)
            return -1;
        if (runs[i].kind == RunKind::number && !isZero(runs[i].text))
            return 1;
    }
    return 0;
}

} // namespace

int compareVersions(const QString& a, const QString& b)
{
    const QList<Run> ra = runsOf(a);
    const QList<Run> rb = runsOf(b);
    const qsizetype common = std::min(ra.size(), rb.size());
    for (qsizetype i = 0; i < common; ++i) {
        const Run& x = ra[i];
        const Run& y = rb[i];
        if (x.kind != y.kind) // letters < separator < number
            return static_cast<int>(x.kind) < static_cast<int>(y.kind) ? -1 : 1;
        if (x.kind == RunKind::number) {
            if (const int c = compareNumbers(x.text, y.text))
                return c;
        } else if (x.kind == RunKind::letters) {
            if (const int c = x.text.compare(y.text))
                return c < 0 ? -1 : 1;
        }
    }
    if (ra.size() > common)
        return weightOfRest(ra, common);
    if (rb.size() > common)
        return -weightOfRest(rb, common);
    return 0;
}

} // namespace veltrine
