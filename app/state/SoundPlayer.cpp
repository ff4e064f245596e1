/*
 * Lists the sound files of a few folders by name, finds the file behind a name and passes it to an
 * exchangeable output. Listing and lookup share one folder scan, so both accept the same files in
 * the same order. Nothing is cached: each call reads the folders again. The only shared state is
 * the output, kept in one slot behind a mutex.
 */
#include "SoundPlayer.h"

#include "Localizer.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSet>

#include <algorithm>

namespace veltrine {

namespace {

QMutex g_outputMutex;

// The caller must hold g_outputMutex while it uses the returned reference.
std::shared_ptr<SoundOutput>& outputSlot()
{
    static auto* slot = new std::shared_ptr<SoundOutput>; // immortal
    return *slot;
}

// Returns a copy taken under the lock. The output thus stays alive while it plays, even if
// setOutput replaces it meanwhile, and playing does not hold the mutex.
std::shared_ptr<SoundOutput> currentOutput()
{
    QMutexLocker lock(&g_outputMutex);
    return outputSlot();
}

// The name is everything before the last dot: "bell.old.wav" gives "bell.old", while ".wav" has no
// name and is refused. The suffix is lowered first, so "BELL.WAV" passes.
bool isSoundFile(const QFileInfo& info)
{
    return info.isFile() && !info.completeBaseName().isEmpty()
           && SoundPlayer::soundExtensions().contains(info.suffix().toLower());
}

// Sound files of one folder, in a stable order (paths sorted).
QFileInfoList soundFilesIn(const SoundPlayer::Folder& folder)
{
    QFileInfoList files;
    QDirIterator it(folder.path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    folder.recursive ? QDirIterator::Subdirectories | QDirIterator::FollowSymlinks
                                     : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (isSoundFile(info))
            files.append(info);
    }
    // The iterator promises no order. Sorting makes the same file win each time when two in one
    // folder tree share a name.
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.filePath() < b.filePath(); });
    return files;
}

} // namespace

QList<SoundPlayer::Folder> SoundPlayer::soundFolders()
{
    // An unset or relative XDG_DATA_HOME is ignored in favour of the home folder's default.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return {
        {QStringLiteral("/usr/share/sounds"), true},
        {QStringLiteral("/usr/local/share/sounds"), false},
        {data + QStringLiteral("/sounds"), false},
    };
}

const QStringList& SoundPlayer::soundExtensions()
{
    static const QStringList extensions{
        QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("wav"), QStringLiteral("caf"),
        QStringLiteral("m4a"),  QStringLiteral("mp3"), QStringLiteral("oga"), QStringLiteral("ogg"),
    };
    return extensions;
}

QStringList SoundPlayer::availableSoundNames() { return availableSoundNames(soundFolders()); }

QStringList SoundPlayer::availableSoundNames(const QList<Folder>& folders)
{
    QStringList names;
    // Names are compared exactly here, so "Bell" and "bell" both stay in the list.
    QSet<QString> seen;
    for (const Folder& folder : folders) {
        for (const QFileInfo& file : soundFilesIn(folder)) {
            const QString name = file.completeBaseName();
            if (!seen.contains(name)) {
                seen.insert(name);
                names.append(name);
            }
        }
    }
    // The file manager's order: case-insensitive, digit runs by value. The
    // C locale's collator compares code points only, so it stands in English.
    QLocale locale = language::currentLocale();
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    // By value, "Sound 2" comes before "Sound 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so names that differ only in case keep the order in which the folders gave them.
    std::stable_sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
        return collator.compare(a, b) < 0;
    });
    return names;
}

// The match is case-sensitive, unlike the sorting of the list.
QString SoundPlayer::soundFile(const QString& name, const QList<Folder>& folders)
{
    if (name.isEmpty())
        return {};
    for (const Folder& folder : folders) {
        for (const QFileInfo& file : soundFilesIn(folder)) {
            if (file.completeBaseName() == name)
                return file.filePath();
        }
    }
    return {};
}

void SoundPlayer::play(const QString& name) { play(name, soundFolders()); }

void SoundPlayer::play(const QString& name, const QList<Folder>& folders)
{
    if (name.isEmpty())
        return;
    const QString file = soundFile(name, folders);
    if (file.isEmpty())
        return;
    if (const std::shared_ptr<SoundOutput> output = currentOutput())
        output->play(file);
}

// A replaced output that nobody else holds is destroyed under the lock, so its destructor must not
// call back into play or setOutput.
void SoundPlayer::setOutput(std::shared_ptr<SoundOutput> output)
{
    QMutexLocker lock(&g_outputMutex);
    outputSlot() = std::move(output);
}

} // namespace veltrine
