#pragma once

#include "UpdateItem.h"
#include "UpdateUserDriver.h"

#include <QList>
#include <QString>
#include <QTextDocument>

#include <functional>

namespace veltrine::test {

// Records the windows the updater asks for; the test closes them.
class ScriptedUpdateDriver final : public UpdateUserDriver {
public:
    struct Window {
        QString kind;  // "upToDate", "error", "available", "downloaded"
        QString text;  // the error's reason, the offered version or the file's path
        QString notes; // plain text of the shown release notes
        std::function<void()> close;
        std::function<void(Choice)> choose;
    };

    void showUpToDate(const QString& runningVersion, std::function<void()> closed) override
    {
        windows.append({"upToDate", runningVersion, {}, std::move(closed), {}});
    }
    void showError(const QString& reason, std::function<void()> closed) override
    {
        windows.append({"error", reason, {}, std::move(closed), {}});
    }
    void showUpdateAvailable(const UpdateItem& item, const QString&, const QTextDocument& notes,
                             std::function<void(Choice)> chosen) override
    {
        windows.append({"available", item.version, notes.toPlainText(), {}, std::move(chosen)});
    }
    void showDownloaded(const QString& filePath, std::function<void()> closed) override
    {
        windows.append({"downloaded", filePath, {}, std::move(closed), {}});
    }

    QList<Window> windows;
};

} // namespace veltrine::test
