/*
 * Takes a drop apart into queued calls on the model, one per item and a last one for the
 * output-folder check. handleFileDrop() answers before any item is handled; addDroppedURL() does
 * the work later. The queued calls share firstAdded, which carries the first added path to the
 * last call.
 */
#include "FileDrop.h"

#include "AppState.h"
#include "DiscScanRequest.h"
#include "SettingsManager.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <memory>

namespace veltrine {

namespace {

void addDroppedURL(AppState& model, const std::optional<QUrl>& item,
                   std::optional<QString>& firstAdded)
{
    if (!item || !item->isLocalFile())
        return;
    // Gives the duplicate test below one spelling per path: "/films/x/../a.mkv" becomes
    // "/films/a.mkv".
    const QString path = QDir::cleanPath(QFileInfo(item->toLocalFile()).absoluteFilePath());
    if (const std::optional<DiscScanRequest> request = DiscScanRequest::fromFile(path)) {
        // Asked again for each item, since an earlier item of the same drop may have moved the
        // model out of Idle.
        if (model.isIn(StateId::idle))
            model.requestDiscScan(*request);
        return;
    }
    if (model.hasInputPath(path))
        return;
    QList<InputFilePtr> files = model.inputFiles();
    files << InputFile::fromFileURL(QUrl::fromLocalFile(path), model.settings());
    model.setInputFiles(files);
    model.setSelectedFile(0);
    if (!firstAdded)
        firstAdded = path;
}

} // namespace

bool handleFileDrop(AppState& model, const QList<std::optional<QUrl>>& items)
{
    if (!model.isIn(StateId::idle))
        return false;
    // Shared ownership, because the queued calls run after this function has returned.
    auto firstAdded = std::make_shared<std::optional<QString>>();
    const QPointer<AppState> target(&model);
    // Queued calls to one object run in the order they were posted, so the
    // final step comes after every item's step.
    for (const std::optional<QUrl>& item : items) {
        QMetaObject::invokeMethod(
            &model,
            [target, item, firstAdded] {
                if (target)
                    addDroppedURL(*target, item, *firstAdded);
            },
            Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(
        &model,
        [target, firstAdded] {
            // Still empty when no item was added as a file; then there is nothing to check.
            if (target && *firstAdded)
                target->checkOutputFolderAccess(**firstAdded);
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace veltrine
