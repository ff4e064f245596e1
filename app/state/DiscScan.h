#pragma once

#include "ConversionSettings.h"
#include "DiscScanRequest.h"
#include "MakeMKVMessage.h"
#include "MakeMKVTitle.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace veltrine {

class InputFile;

// The part of a disc scan that blocks: it resolves the request to a MakeMKV
// source, lists the source's titles with makemkvcon, reads the disc's own
// name and cover, and builds one entry per 3D title. It runs on a thread of
// its own and touches nothing of the model: what it needs from the main
// thread is read there before it starts (Start), and everything it found goes
// back in one piece (Result).
class DiscScan {
public:
    struct Start {
        DiscScanRequest request;
        quint64 number = 0; // the scan's number, to tell a late answer apart
        // The user's default output folder, resolved on the main thread.
        std::optional<QString> storedOutputFolder;
        bool hasModel = true;
        ConversionSettings defaults; // the new entries' settings
    };

    struct Result {
        DiscScanRequest request;
        quint64 number = 0;
        // Resolving the request or listing it failed: the message to show.
        std::optional<QString> error;
        QList<std::shared_ptr<InputFile>> entries; // one per 3D title, in listing order
        QList<MakeMKVTitle> titles;                // every title listed
        QList<MakeMKVMessage> messages;            // MakeMKV's messages of the listing
    };

    // Blocks for the whole listing; never on the main thread.
    static Result run(const Start& start);

    // The name without a trailing layout mark (" - 3D", " - 3D.HSBS (2)";
    // blanks only around the hyphen) when the rest reads "Title (1999)" with
    // optional tags; none otherwise.
    static std::optional<QString> yearName(const QString& requestName);

    // Where a scan's entries go: the stored default folder; else, for an
    // image or a folder, the folder that holds it; else the Movies folder;
    // else the home folder.
    static QString defaultOutputFolder(const std::optional<QString>& storedFolder,
                                       const QString& sourcePath, bool isFileSource);
};

} // namespace veltrine
