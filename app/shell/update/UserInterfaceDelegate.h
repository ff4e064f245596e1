#pragma once

#include "UpdateItem.h"

#include <QString>

#include <memory>

class QTextDocument;

namespace veltrine {

// What the updater asks the application before it shows an update.
class UserInterfaceDelegate {
public:
    virtual ~UserInterfaceDelegate() = default;
    // The release notes to show instead of `notes`, or null to show them whole.
    virtual std::unique_ptr<QTextDocument> trimReleaseNotes(const QTextDocument& notes,
                                                            const UpdateItem& item,
                                                            const QString& displayVersion,
                                                            const QString& bundleVersion)
        = 0;
};

} // namespace veltrine
