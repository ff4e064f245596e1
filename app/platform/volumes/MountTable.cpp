/*
 * Turns mountinfo text into a list of mounts and answers two questions from it: which mounts are
 * worth looking inside, and which mount holds a path. The text is cut into lines, each line into
 * fields at blanks, and escapes are decoded only after that cut, so a blank inside a mount path
 * cannot split it. A line that does not fit the form yields nothing and the rest are still read.
 * Entries keep the table's order, and both questions depend on it, because a later line for the
 * same mount point lies on top of an earlier one.
 */
#include "MountTable.h"

#include <QDir>
#include <QSet>

namespace veltrine {

namespace {

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

// Splits at blanks; the kernel escapes blanks inside fields.
QList<QByteArrayView> fieldsOf(QByteArrayView line)
{
    QList<QByteArrayView> fields;
    // -1 means that no field is open, so a run of blanks adds no empty field.
    qsizetype start = -1;
    // Runs one step past the end, where the end counts as a blank and closes the last field.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool blank = i == line.size() || line[i] == ' ' || line[i] == '\t';
        if (blank && start >= 0) {
            fields << line.sliced(start, i - start);
            start = -1;
        } else if (!blank && start < 0) {
            start = i;
        }
    }
    return fields;
}

bool readNumber(QByteArrayView text, unsigned* value)
{
    bool ok = false;
    const qulonglong n = text.toULongLong(&ok, 10);
    // The 64-bit reading lets a number too large for 32 bits be refused here instead of being cut
    // down by the cast.
    if (!ok || n > 0xffffffffULL)
        return false;
    *value = static_cast<unsigned>(n);
    return true;
}

std::optional<MountPoint> parseLine(QByteArrayView line)
{
    // id parent major:minor root mount-point options [optional…] - type source super-options
    const QList<QByteArrayView> fields = fieldsOf(line);
    qsizetype separator = -1;
    // Six fixed fields (0 to 5) come first, so the dash is at 6 without optional fields and at 7
    // with one. Finding it at 6 or later also proves that fields 2 and 4 exist.
    for (qsizetype i = 6; i < fields.size(); ++i) {
        if (fields[i] == "-") {
            separator = i;
            break;
        }
    }
    if (separator < 0 || separator + 1 >= fields.size())
        return std::nullopt;
    MountPoint mount;
    const QByteArrayView device = fields[2];
    const qsizetype colon = device.indexOf(':');
    if (colon < 0 || !readNumber(device.first(colon), &mount.major)
        || !readNumber(device.sliced(colon + 1), &mount.minor))
        return std::nullopt;
    mount.path = MountTable::decodeField(fields[4]);
    if (!mount.path.startsWith(u'/'))
        return std::nullopt;
    mount.type = MountTable::decodeField(fields[separator + 1]);
    // The source may be absent; it then stays empty and the line still counts.
    if (separator + 2 < fields.size())
        mount.source = MountTable::decodeField(fields[separator + 2]);
    return mount;
}

bool holds(const QString& mountPath, const QString& path)
{
    if (mountPath == QLatin1String("/"))
        return path.startsWith(u'/');
    // The slash check keeps "/media/u/Disk" from holding "/media/u/Disk2/x". Reading that position
    // is within bounds: equality was ruled out first, so a path with this prefix is longer.
    return path == mountPath || (path.startsWith(mountPath) && path.at(mountPath.size()) == u'/');
}

} // namespace

MountTable MountTable::parse(const QByteArray& text)
{
    MountTable table;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        if (const std::optional<MountPoint> mount = parseLine(
                QByteArrayView(text).sliced(start, end - start)))
            table.m_entries << *mount;
        start = end + 1;
    }
    return table;
}

QList<MountPoint> MountTable::volumes() const
{
    // The last line of each mount point, in the order of those last lines.
    QSet<QString> seen;
    QList<MountPoint> lastLines;
    // Walking backwards meets the top mount of each path first; prepending restores the table's
    // order.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        if (seen.contains(it->path))
            continue;
        seen.insert(it->path);
        lastLines.prepend(*it);
    }
    // Types are filtered only after the stacks are reduced, so a skipped file system on top does
    // not bring back the one it covers.
    QList<MountPoint> kept;
    for (const MountPoint& mount : lastLines)
        if (!isSkippedType(mount.type))
            kept << mount;
    return kept;
}

std::optional<MountPoint> MountTable::mountOf(const QString& path) const
{
    // Resolves ".." and doubled slashes in the text alone; symbolic links are not followed here.
    const QString clean = QDir::cleanPath(path);
    std::optional<MountPoint> best;
    for (const MountPoint& mount : m_entries)
        if (holds(mount.path, clean) && (!best || mount.path.size() >= best->path.size()))
            best = mount;
    return best;
}

bool MountTable::isSkippedType(const QString& type)
{
    static const QSet<QString> skipped{
        // pseudo file systems
        QStringLiteral("proc"),
        QStringLiteral("sysfs"),
        QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),
        QStringLiteral("devpts"),
        QStringLiteral("devtmpfs"),
        QStringLiteral("mqueue"),
        QStringLiteral("debugfs"),
        QStringLiteral("tracefs"),
        QStringLiteral("securityfs"),
        QStringLiteral("pstore"),
        QStringLiteral("bpf"),
        QStringLiteral("configfs"),
        QStringLiteral("fusectl"),
        QStringLiteral("binfmt_misc"),
        QStringLiteral("hugetlbfs"),
        QStringLiteral("nsfs"),
        QStringLiteral("efivarfs"),
        QStringLiteral("tmpfs"),
        // looking inside an automount point mounts it
        QStringLiteral("autofs"),
        // network file systems: a stat there can hang
        QStringLiteral("nfs"),
        QStringLiteral("nfs4"),
        QStringLiteral("cifs"),
        QStringLiteral("smb3"),
        QStringLiteral("9p"),
        QStringLiteral("ceph"),
        QStringLiteral("fuse.sshfs"),
        QStringLiteral("fuse.gvfsd-fuse"),
    };
    return skipped.contains(type);
}

QString MountTable::decodeField(QByteArrayView field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Needs three octal digits after the backslash; "\04" at the end of a field stays as it
        // is.
        if (field[i] == '\\' && i + 3 < field.size() && isOctalDigit(field[i + 1])
            && isOctalDigit(field[i + 2]) && isOctalDigit(field[i + 3])) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank; "\400" gives 256, more than a byte,
            // and is kept literally.
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8
                              + (field[i + 3] - '0');
            if (value <= 0xff) {
                bytes.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        bytes.append(field[i]);
    }
    // Converted only once all bytes are gathered, since one UTF-8 character can span several
    // escapes.
    return QString::fromUtf8(bytes);
}

} // namespace veltrine
