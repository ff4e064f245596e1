/*
 * Saves a transfer to disk while hashing it, and commits the file only when its length and SHA-256
 * digest match the announced ones. start() opens the file and connects the transfer,
 * chunkArrived() counts, hashes and writes, and transferEnded() makes the final checks. Once
 * success, failure or cancel() has set m_done, later signals are ignored.
 */
#include "UpdateDownload.h"

#include "Localizer.h"
#include "UpdateTransport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace veltrine {

UpdateDownload::UpdateDownload(UpdateTransfer* transfer, const QString& filePath,
                               qint64 expectedLength, const QString& sha256Hex, QObject* parent)
    : QObject(parent)
    , m_transfer(transfer)
    , m_filePath(filePath)
    , m_expectedLength(expectedLength)
    , m_expectedDigest(QByteArray::fromHex(sha256Hex.toLatin1()))
    , m_file(filePath)
{
    transfer->setParent(this);
}

// A download deleted midway stops its transfer and drops the partial file without emitting
// finished.
UpdateDownload::~UpdateDownload()
{
    if (!m_done) {
        m_transfer->abort();
        m_file.cancelWriting();
    }
}

bool UpdateDownload::isSha256Hex(const QString& text)
{
    // Ends in \z because $ would also accept a line feed after the 64 digits.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9A-Fa-f]{64}\\z"));
    return pattern.match(text).hasMatch();
}

QString UpdateDownload::freeFileName(const QString& folder, const QString& urlFileName,
                                     const QString& version)
{
    QString name = urlFileName;
    // A leading dot would give a hidden file or name a parent folder, and a slash would point to
    // another folder, so such names are replaced by one built from the version.
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(QChar(0))) {
        QString safeVersion = version;
        safeVersion.replace(u'/', u'-').remove(QChar(0));
        name = QStringLiteral("Veltrine-") + safeVersion;
    }
    // The extension, with ".tar" kept in front of a compression suffix.
    static const QRegularExpression extensionPattern(QStringLiteral("(\\.tar)?\\.[^.]+\\z"));
    const QRegularExpressionMatch match = extensionPattern.match(name);
    const qsizetype split = match.hasMatch() && match.capturedStart() > 0 ? match.capturedStart()
                                                                          : name.size();
    const QString stem = name.left(split);
    const QString extension = name.mid(split);
    const QDir dir(folder);
    QString candidate = name;
    // If "Veltrine-1.2.0.tar.gz" is taken, the next try is "Veltrine-1.2.0 (1).tar.gz".
    for (int n = 1; QFileInfo::exists(dir.filePath(candidate)); ++n)
        candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
    return candidate;
}

// Call it right after construction, before the event loop runs: the transfer is connected only
// once the file is open, and chunks emitted earlier would be lost.
void UpdateDownload::start()
{
    if (!m_file.open(QIODevice::WriteOnly)) {
        fail(Lf("The update could not be saved (%@).", m_file.errorString()));
        return;
    }
    connect(m_transfer, &UpdateTransfer::received, this, &UpdateDownload::chunkArrived);
    connect(m_transfer, &UpdateTransfer::finished, this, &UpdateDownload::transferEnded);
}

void UpdateDownload::cancel()
{
    if (m_done)
        return;
    m_done = true;
    m_transfer->abort();
    m_file.cancelWriting();
    m_file.commit(); // discards the temporary file
}

void UpdateDownload::chunkArrived(const QByteArray& chunk)
{
    if (m_done)
        return;
    m_received += chunk.size();
    // Tested on every chunk, so an oversized body is stopped before the excess is written.
    if (m_received > m_expectedLength) {
        fail(L("The download is larger than the update feed announced."));
        return;
    }
    m_hash.addData(chunk);
    if (m_file.write(chunk) != chunk.size())
        fail(Lf("The update could not be saved (%@).", m_file.errorString()));
}

void UpdateDownload::transferEnded(const QString& error)
{
    if (m_done)
        return;
    if (!error.isEmpty()) {
        fail(error);
        return;
    }
    if (m_received != m_expectedLength) {
        fail(L("The download is shorter than the update feed announced."));
        return;
    }
    if (m_hash.result() != m_expectedDigest) {
        fail(L("The download is damaged: its SHA-256 checksum is not the one the update feed "
               "announced."));
        return;
    }
    // Readable, never executable.
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                          | QFileDevice::ReadOther);
    m_done = true;
    if (!m_file.commit()) {
        emit finished(Lf("The update could not be saved (%@).", m_file.errorString()));
        return;
    }
    emit finished(QString());
}

void UpdateDownload::fail(const QString& error)
{
    if (m_done)
        return;
    // Set before the abort, so that nothing the transfer emits while stopping can report a second
    // outcome.
    m_done = true;
    m_transfer->abort();
    m_file.cancelWriting();
    m_file.commit(); // discards the temporary file
    emit finished(error);
}

} // namespace veltrine
