#pragma once

#include "UpdateUserDriver.h"

#include <QTextBrowser>

namespace veltrine {

// Release notes from the network: loads no resources (images, style sheets)
// and follows no link itself; a click on an http(s) link opens it in the
// browser.
class ReleaseNotesView : public QTextBrowser {
    Q_OBJECT
public:
    explicit ReleaseNotesView(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

// The updater's windows: dark, non-modal, deleted when closed. Object names
// "updateAvailableWindow", "updateUpToDateWindow", "updateErrorWindow" and
// "updateDownloadedWindow".
class UpdateWindows final : public UpdateUserDriver {
public:
    void showUpToDate(const QString& runningVersion, std::function<void()> closed) override;
    void showError(const QString& reason, std::function<void()> closed) override;
    void showUpdateAvailable(const UpdateItem& item, const QString& runningVersion,
                             const QTextDocument& notes,
                             std::function<void(Choice)> chosen) override;
    void showDownloaded(const QString& filePath, std::function<void()> closed) override;
};

} // namespace veltrine
