#include "MakeMKVTool.h"

#include "ProbeText.h"
#include "ProcessTree.h"
#include "RobotOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>

extern char** environ;

namespace veltrine::MakeMKVTool {

namespace {

const QString selectionKey = QStringLiteral("app_DefaultSelectionString");

// The makemkvcon processes that are running, for terminateAll.
std::mutex s_runningLock;
std::set<std::shared_ptr<ChildProcess>>& running()
{
    static std::set<std::shared_ptr<ChildProcess>> processes;
    return processes;
}

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Creates `path` if needed and leaves it readable by its owner only.
bool makePrivateFolder(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("Could not create %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // An older folder may have been made with looser permissions.
    if (::chmod(native.constData(), 0700) != 0) {
        *error = QStringLiteral("Could not protect %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

std::optional<QString> readUserSettings()
{
    QFile file(userSettingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QStringList installCandidates()
{
    QStringList candidates{QStringLiteral("/usr/local/bin/makemkvcon"),
                           QStringLiteral("/usr/bin/makemkvcon")};
    const QString path = qEnvironmentVariable("PATH");
    for (const QString& folder : path.split(u':', Qt::SkipEmptyParts))
        candidates << QDir(folder).absoluteFilePath(QStringLiteral("makemkvcon"));
    return candidates;
}

std::optional<QString> executablePath(const std::optional<QString>& override,
                                      const QStringList& candidates)
{
    if (override && !override->isEmpty()) {
        const QString path = QFileInfo(*override).absoluteFilePath();
        return isExecutableFile(path) ? std::optional<QString>(path) : std::nullopt;
    }
    for (const QString& candidate : candidates)
        if (isExecutableFile(candidate))
            return QFileInfo(candidate).absoluteFilePath();
    return std::nullopt;
}

std::optional<QString> executablePath()
{
    std::optional<QString> override;
    if (qEnvironmentVariableIsSet(overrideVariable))
        override = qEnvironmentVariable(overrideVariable);
    return executablePath(override, installCandidates());
}

bool isInstalled() { return executablePath().has_value(); }

QString privateHomePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Veltrine/MakeMKV");
}

QString privateSettingsPath()
{
    return privateHomePath() + QStringLiteral("/.MakeMKV/settings.conf");
}

QString userSettingsPath() { return QDir::homePath() + QStringLiteral("/.MakeMKV/settings.conf"); }

QString privateSettings(const std::optional<QString>& userSettings)
{
    QStringList kept;
    for (const QString& line : splitLines(userSettings.value_or(QString())))
        if (!probetext::trim(line).startsWith(selectionKey))
            kept << line;
    kept << selectionKey + QStringLiteral(" = \"+sel:all\"");
    return kept.join(u'\n') + u'\n';
}

MakeMKVResult<QString> preparePrivateHome()
{
    const QString home = privateHomePath();
    const QString settingsFolder = home + QStringLiteral("/.MakeMKV");
    QString error;
    if (!QDir().mkpath(QFileInfo(home).path()))
        return MakeMKVError::failed(
            QStringLiteral("Could not create %1").arg(QFileInfo(home).path()));
    if (!makePrivateFolder(home, &error) || !makePrivateFolder(settingsFolder, &error))
        return MakeMKVError::failed(error);

    // The file holds a copy of the user's MakeMKV key: owner only, set before
    // the replace so no other user ever sees it readable.
    QSaveFile file(privateSettingsPath());
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(privateSettings(readUserSettings()).toUtf8()) < 0 || !file.commit())
        return MakeMKVError::failed(
            QStringLiteral("Could not write %1: %2").arg(privateSettingsPath(), file.errorString()));
    return home;
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        environment.emplace_back(*entry);
    return environment;
}

MakeMKVResult<ChildProcess::Options> makeProcess(const QStringList& arguments,
                                                 const std::vector<std::string>& environment)
{
    const std::optional<QString> program = executablePath();
    if (!program)
        return MakeMKVError::notInstalled();
    const MakeMKVResult<QString> home = preparePrivateHome();
    if (!home)
        return home.error();

    ChildProcess::Options options;
    options.program = QFile::encodeName(*program).toStdString();
    for (const QString& argument : arguments)
        options.arguments.push_back(argument.toStdString());
    std::vector<std::string> childEnvironment;
    for (const std::string& entry : environment)
        if (entry.rfind("HOME=", 0) != 0)
            childEnvironment.push_back(entry);
    childEnvironment.push_back("HOME=" + QFile::encodeName(*home).toStdString());
    options.environment = std::move(childEnvironment);
    return options;
}

MakeMKVResult<QString> run(const QStringList& arguments, const std::vector<std::string>& environment)
{
    const MakeMKVResult<ChildProcess::Options> options = makeProcess(arguments, environment);
    if (!options)
        return options.error();
    std::string launchError;
    const std::shared_ptr<ChildProcess> child = ChildProcess::launch(*options, &launchError);
    if (!child)
        return MakeMKVError::failed(QString::fromStdString(launchError));
    {
        const std::lock_guard lock(s_runningLock);
        running().insert(child);
    }
    QByteArray output;
    child->readUntilExit([&output](const char* data, std::size_t size) {
        output.append(data, static_cast<qsizetype>(size));
    });
    {
        const std::lock_guard lock(s_runningLock);
        running().erase(child);
    }
    return QString::fromUtf8(output);
}

MakeMKVResult<std::optional<MakeMKVDrive>> drive(const QString& discName)
{
    const MakeMKVResult<QString> output = run({QStringLiteral("-r"), QStringLiteral("--cache=1"),
                                               QStringLiteral("info"), QStringLiteral("disc:9999")});
    if (!output)
        return output.error();
    for (const MakeMKVDrive& drive : parseDrives(*output))
        if (drive.discName == discName)
            return std::optional<MakeMKVDrive>(drive);
    return std::optional<MakeMKVDrive>();
}

QStringList infoArguments(const MakeMKVSource& source)
{
    QStringList arguments{QStringLiteral("-r")};
    if (source.kind != MakeMKVSource::Kind::disc)
        arguments << QStringLiteral("--noscan");
    arguments << QStringLiteral("info") << source.argument();
    return arguments;
}

MakeMKVResult<MakeMKVInfo> info(const MakeMKVSource& source)
{
    const MakeMKVResult<QString> output = run(infoArguments(source));
    if (!output)
        return output.error();
    return parseInfo(*output);
}

void terminateAll()
{
    std::set<std::shared_ptr<ChildProcess>> processes;
    {
        const std::lock_guard lock(s_runningLock);
        processes = running();
    }
    for (const std::shared_ptr<ChildProcess>& process : processes)
        ProcessTree::terminate(process);
    // The application may be gone before the follow-up's SIGKILL: wait out
    // the grace here (only while a listing still runs) and kill what is left.
    const auto deadline = std::chrono::steady_clock::now() + ProcessTree::defaultGrace;
    for (const std::shared_ptr<ChildProcess>& process : processes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!process->waitForExit(std::max(left, std::chrono::milliseconds(0))))
            process->sendSignal(SIGKILL);
    }
}

} // namespace veltrine::MakeMKVTool
