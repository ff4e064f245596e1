#pragma once

#include "ConversionSettings.h"
#include "DiscTitleInfo.h"
#include "InputFileStatus.h"
#include "WorkingFile.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace veltrine {

class SettingsManager;

// One entry of the input list: an MKV file, or a disc title that is extracted
// first. Entries are shared (the list, the selection and a running batch hold
// the same object), so they are only handed out as std::shared_ptr. The
// settings are plain values, changed on the main thread only; a run works from
// a ScriptSettings snapshot. Two entries are equal exactly when their ids are.
class InputFile {
public:
    // Probes and validates the file before it returns (ffprobe runs once or
    // twice). New entries take their settings from `settings`.
    static std::shared_ptr<InputFile> fromFileURL(const QUrl& fileURL,
                                                  SettingsManager& settings = defaultSettings());
    // A disc title to be extracted into `outputFolder`; status ok, no probe.
    static std::shared_ptr<InputFile> fromDisc(const DiscTitleInfo& disc,
                                               const QString& outputFolder,
                                               SettingsManager& settings = defaultSettings());
    // The same with the defaults read beforehand (a disc scan reads them on
    // the main thread and builds its entries on its own).
    static std::shared_ptr<InputFile> fromDisc(const DiscTitleInfo& disc,
                                               const QString& outputFolder,
                                               const ConversionSettings& settings);

    // Stops access to the output folder when the entry holds it.
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Moves the entry's folder access to `folder` and makes it the output
    // folder. The output is not renamed (callers call makeOutputName).
    void setOutputFolder(const QUrl& folder);

    // The number of script steps announced before a run.
    int expectedStepCount(bool countPGS) const;

    const QUuid id;
    const std::optional<DiscTitleInfo> disc;
    bool isConverted = false;
    QUrl fileURL;
    QString fileName;
    QString filePath;
    QString outputFolder;
    QString outputName;
    WorkingFile workingFile;
    InputFileStatus status = InputFileStatus::unknown;

    ConversionSettings settings; // new entries: the stored defaults

    bool isAccessingOutputResource = false;
    std::optional<QUrl> outputFolderURL;

    friend bool operator==(const InputFile& a, const InputFile& b) { return a.id == b.id; }

    // Makes a disc title's name usable as a file name: "/" and NUL would make
    // it a path (into a missing subfolder, or out of the chosen one with "../").
    static QString fileNameFromTitleName(const QString& name);

private:
    explicit InputFile(std::optional<DiscTitleInfo> disc);
    static SettingsManager& defaultSettings();
};

size_t qHash(const InputFile& file, size_t seed = 0);

} // namespace veltrine
