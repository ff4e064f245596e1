#pragma once

#include <QCryptographicHash>
#include <QObject>
#include <QSaveFile>
#include <QString>

#include <memory>

namespace veltrine {

class UpdateTransfer;

// Streams one downloaded update into a file, hashing it as the chunks
// arrive. The file appears under its name only when exactly the announced
// number of bytes came and their SHA-256 is the announced one; otherwise
// nothing is left behind. The file is never opened as a program: it gets no
// execute permission.
class UpdateDownload : public QObject {
    Q_OBJECT
public:
    // Takes ownership of `transfer`. `sha256Hex` must be 64 hex digits.
    UpdateDownload(UpdateTransfer* transfer, const QString& filePath, qint64 expectedLength,
                   const QString& sha256Hex, QObject* parent = nullptr);
    ~UpdateDownload() override;

    // Starts writing; reports the end through finished().
    void start();
    void cancel();

    QString filePath() const { return m_filePath; }

    // Whether a text is a SHA-256 in hex (64 digits, any case).
    static bool isSha256Hex(const QString& text);

    // A free name for the file in `folder`: the address's last path segment,
    // or "Veltrine-<version>" when that is empty or starts with "."; then
    // " (1)", " (2)", … before the extension while the name is taken.
    static QString freeFileName(const QString& folder, const QString& urlFileName,
                                const QString& version);

signals:
    // Empty on success, else why the download failed.
    void finished(const QString& error);

private:
    void chunkArrived(const QByteArray& chunk);
    void transferEnded(const QString& error);
    void fail(const QString& error);

    UpdateTransfer* m_transfer;
    QString m_filePath;
    qint64 m_expectedLength;
    QByteArray m_expectedDigest;
    QSaveFile m_file;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_received = 0;
    bool m_done = false;
};

} // namespace veltrine
