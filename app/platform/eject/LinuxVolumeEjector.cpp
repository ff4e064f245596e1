/*
 * Runs the external program for an absolute mount point and turns its end into one Result. Each
 * run has its own QProcess; its finished and errorOccurred handlers share one reporter, which
 * passes on the first outcome alone.
 */
#include "LinuxVolumeEjector.h"

#include <QDir>
#include <QProcess>
#include <QTimer>

namespace veltrine {

namespace {

// Searches from the end: "a\nbusy\n\n" gives "busy", and blank output gives an empty string.
QString lastNonEmptyLine(const QByteArray& output)
{
    const QStringList lines = QString::fromLocal8Bit(output).split(u'\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (!it->trimmed().isEmpty())
            return it->trimmed();
    return QString();
}

} // namespace

LinuxVolumeEjector::LinuxVolumeEjector(QObject* parent) : QObject(parent) {}

QString LinuxVolumeEjector::program() { return QStringLiteral("eject"); }

void LinuxVolumeEjector::eject(const QString& mountPoint, Done done)
{
    if (mountPoint.isEmpty() || QDir::isRelativePath(mountPoint)) {
        // Posted, so `done` does not run inside eject() itself; with `this` as context it is
        // dropped if the ejector goes first.
        QTimer::singleShot(0, this, [done] {
            if (done)
                done({false, QStringLiteral("not an absolute mount point"), -1});
        });
        return;
    }
    auto* process = new QProcess(this);
    process->setProgram(program());
    process->setArguments({mountPoint});
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Shared because each connection holds its own copy of `report`, and both copies must see the
    // same flag.
    auto finished = std::make_shared<bool>(false);
    const auto report = [process, done, finished](const Result& result) {
        if (*finished)
            return;
        *finished = true;
        // Deferred, since this runs inside one of the process's own signals.
        process->deleteLater();
        if (done)
            done(result);
    };
    connect(process, &QProcess::finished, this,
            [process, report](int exitCode, QProcess::ExitStatus status) {
                if (status == QProcess::NormalExit && exitCode == 0) {
                    report({true, QString(), 0});
                    return;
                }
                if (status != QProcess::NormalExit) {
                    report({false, process->errorString(), -1});
                    return;
                }
                QString text = lastNonEmptyLine(process->readAllStandardError());
                if (text.isEmpty())
                    text = QStringLiteral("exit status %1").arg(exitCode);
                report({false, text, exitCode});
            });
    connect(process, &QProcess::errorOccurred, this,
            [process, report](QProcess::ProcessError error) {
                // Other errors are left to the finished handler. A program that failed to start
                // never emits finished, so it is reported here.
                if (error == QProcess::FailedToStart)
                    report({false, process->errorString(), -1});
            });
    process->start();
}

} // namespace veltrine
