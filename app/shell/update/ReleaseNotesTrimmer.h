#pragma once

#include "UserInterfaceDelegate.h"

#include <QObject>

namespace veltrine {

// Shortens release notes to the versions newer than the running one.
class ReleaseNotesTrimmer : public QObject, public UserInterfaceDelegate {
    Q_OBJECT
public:
    explicit ReleaseNotesTrimmer(QObject* parent = nullptr);

    // Walks the notes line by line. A heading is a line that, with white
    // space and leading "#" removed, reads "Veltrine <a.b.c>" or
    // "Veltrine <a.b.cbN>". At the first heading of a version that is not
    // newer than `displayVersion`, answers the notes above it, without the
    // white space and line ends just before it, formatting kept. Answers null
    // (show the notes whole) when there is no such heading, or nothing but
    // white space above it.
    std::unique_ptr<QTextDocument> trimReleaseNotes(const QTextDocument& notes,
                                                    const UpdateItem& item,
                                                    const QString& displayVersion,
                                                    const QString& bundleVersion) override;
};

} // namespace veltrine
