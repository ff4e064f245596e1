// makemkvcon-standin: answers the listing command lines the application
// runs, from canned robot-mode listings, so tests never need MakeMKV.
//
//   FAKE_MAKEMKVCON_SCENARIO  listing folder under data/ (default "harbour")
//   FAKE_MAKEMKVCON_RECORD    file to which each call appends one JSON line:
//                             its arguments, process id, $HOME, and the content and modes
//                             of $HOME/.MakeMKV/settings.conf and its folders
//   FAKE_MAKEMKVCON_DELAY_MS  pause before a listing: one value, or per kind
//                             ("drives=0,disc=100,iso=2000,file=0")
//
// The extraction command line (mkv) is answered by MakeMKVConExtraction.cpp,
// with the listing of FAKE_MAKEMKVCON_SCENARIO for the title's file name.
// Any other command line prints an error message line and exits 2.

#include "MakeMKVConExtraction.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Unset and empty variables both give an empty string, which the callers take as "use the
// default".
QString variable(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// The permission bits in octal without a leading zero, for example "600"; the mask drops the file
// type. lstat reports on a symbolic link itself, not on its target, and a path that cannot be
// examined gives an empty string.
QString modeOf(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    return QString::number(info.st_mode & 07777, 8);
}

// Takes a snapshot of the settings as they are at the moment of the call. Compact JSON has no line
// breaks of its own, so each call stays on one line and a reader can split the file at newlines.
void record(const QStringList& arguments)
{
    const QString path = variable("FAKE_MAKEMKVCON_RECORD");
    if (path.isEmpty())
        return;
    QJsonObject entry;
    entry.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
    entry.insert(QStringLiteral("pid"), static_cast<qint64>(::getpid()));
    // Tested apart from the value so that an unset HOME is recorded as null and an empty one as
    // "".
    const bool hasHome = qEnvironmentVariableIsSet("HOME");
    const QString home = variable("HOME");
    entry.insert(QStringLiteral("home"), hasHome ? QJsonValue(home) : QJsonValue());
    if (hasHome) {
        const QString folder = home + QStringLiteral("/.MakeMKV");
        const QString settings = folder + QStringLiteral("/settings.conf");
        QFile file(settings);
        // The "settings" key is left out when the file cannot be read, but the mode keys are still
        // written, empty for a path that does not exist.
        if (file.open(QIODevice::ReadOnly))
            entry.insert(QStringLiteral("settings"), QString::fromUtf8(file.readAll()));
        entry.insert(QStringLiteral("settingsMode"), modeOf(settings));
        entry.insert(QStringLiteral("settingsFolderMode"), modeOf(folder));
        entry.insert(QStringLiteral("homeMode"), modeOf(home));
    }
    QFile out(path);
    if (out.open(QIODevice::Append))
        out.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

// The pause for one kind of listing ("drives", "disc", "iso" or "file").
unsigned long delayFor(const QString& scenarioFolder, const QString& kind)
{
    // The environment wins; the scenario's own delay_ms file is read only when the variable is
    // empty.
    QString setting = variable("FAKE_MAKEMKVCON_DELAY_MS");
    if (setting.isEmpty()) {
        QFile file(scenarioFolder + QStringLiteral("/delay_ms"));
        if (file.open(QIODevice::ReadOnly))
            setting = QString::fromUtf8(file.readAll()).trimmed();
    }
    // Without "=" the one value holds for every kind. Empty or non-numeric text converts to 0, so
    // no setting means no pause.
    if (!setting.contains(u'='))
        return setting.toULong();
    // With "drives=0,disc=100" the kind "disc" gives 100, while "iso" matches no item and falls
    // through to 0. Items that are not a single pair are skipped, and the first match wins.
    for (const QString& item : setting.split(u',', Qt::SkipEmptyParts)) {
        const QStringList pair = item.split(u'=');
        if (pair.size() == 2 && pair[0].trimmed() == kind)
            return pair[1].trimmed().toULong();
    }
    return 0;
}

// Prints in robot-mode form on stdout, where the caller reads its messages, and returns the exit
// status for main to pass on.
int refuse()
{
    std::fputs(
        "MSG:9999,0,0,\"stand-in: unexpected arguments\",\"stand-in: unexpected arguments\"\n",
        stdout);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Comes before the arguments are judged, so refused calls are recorded too, and before the
    // extraction, which in some scenarios ends by a signal and never returns here.
    record(arguments);

    if (arguments.contains(QLatin1String("mkv"))) {
        QString listing = variable("FAKE_MAKEMKVCON_SCENARIO");
        // The listing only supplies the MKV's file name here, so an unusable scenario name falls
        // back to the default instead of ending the call as it does for listings below.
        if (listing.isEmpty() || listing.contains(u'/'))
            listing = QStringLiteral("harbour");
        const int status = runExtraction(arguments,
                                         QStringLiteral(VELTRINE_STANDIN_DATA) + u'/' + listing);
        // A negative status means the arguments contain "mkv" but do not form an extraction
        // command.
        return status < 0 ? refuse() : status;
    }

    QString kind;
    // value() gives an empty string for the index -1 that an empty argument list produces, so a
    // call without arguments reaches refuse().
    const QString last = arguments.value(arguments.size() - 1);
    // disc:9999 asks for the drives and is accepted only in this exact form; the next branch
    // excludes that number, so it is never answered as a disc.
    if (arguments == QStringList{"-r", "--cache=1", "info", "disc:9999"})
        kind = QStringLiteral("drives");
    else if (arguments.size() == 3 && arguments[0] == "-r" && arguments[1] == "info"
             && last.startsWith("disc:") && last.size() > 5 && last.mid(5).toUInt() != 9999)
        kind = QStringLiteral("disc");
    else if (arguments.size() == 4 && arguments[0] == "-r" && arguments[1] == "--noscan"
             && arguments[2] == "info" && (last.startsWith("iso:") || last.startsWith("file:"))
             && last.indexOf(u':') + 1 < last.size())
        kind = last.startsWith("iso:") ? QStringLiteral("iso") : QStringLiteral("file");
    else
        return refuse();

    QString scenario = variable("FAKE_MAKEMKVCON_SCENARIO");
    if (scenario.isEmpty())
        scenario = QStringLiteral("harbour");
    const QString folder = QStringLiteral(VELTRINE_STANDIN_DATA) + u'/' + scenario;
    if (scenario.contains(u'/') || !QFileInfo(folder).isDir()) {
        std::fprintf(stdout, "MSG:9998,0,0,\"stand-in: no scenario %s\"\n",
                     scenario.toLocal8Bit().constData());
        return 2;
    }

    // The pause comes before any output: the caller sees silence first and then the whole listing.
    if (const unsigned long delay = delayFor(folder, kind))
        QThread::msleep(delay);

    QFile listing(folder
                  + (kind == QLatin1String("drives") ? QStringLiteral("/drives.txt")
                                                     : QStringLiteral("/titles.txt")));
    if (!listing.open(QIODevice::ReadOnly))
        return refuse();
    const QByteArray text = listing.readAll();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);

    // Lets a scenario print its full listing and still fail: an exit file holding "1" makes the
    // status 1. Without the file the status is 0.
    QFile exitFile(folder + QStringLiteral("/exit"));
    if (exitFile.open(QIODevice::ReadOnly))
        return QString::fromUtf8(exitFile.readAll()).trimmed().toInt();
    return 0;
}
