#pragma once

#include "UpdateItem.h"

#include <QString>

#include <functional>

class QTextDocument;

namespace veltrine {

// The windows through which the updater tells the user what a check found.
// Each call shows one window and returns at once; the callback runs once,
// when the window is closed (for an offer: with the user's choice).
class UpdateUserDriver {
public:
    enum class Choice { skipThisVersion, remindMeLater, download };

    virtual ~UpdateUserDriver() = default;

    virtual void showUpToDate(const QString& runningVersion, std::function<void()> closed) = 0;
    virtual void showError(const QString& reason, std::function<void()> closed) = 0;
    // `notes` is only read during the call.
    virtual void showUpdateAvailable(const UpdateItem& item, const QString& runningVersion,
                                     const QTextDocument& notes, std::function<void(Choice)> chosen)
        = 0;
    virtual void showDownloaded(const QString& filePath, std::function<void()> closed) = 0;
};

} // namespace veltrine
