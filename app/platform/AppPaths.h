#pragma once

#include <QString>

namespace veltrine {

// Where the programs that ship with the application live. They are installed
// beside the application's executable (in the build tree: build/bin), so
// everything is found relative to the running program, never through PATH.
class AppPaths {
public:
    // The folder of the helper programs: the running executable's folder,
    // unless tests replaced it.
    static QString helperFolder();
    // Tests: look for helpers in `folder` instead; an empty text restores
    // the executable's folder.
    static void setHelperFolder(const QString& folder);

    static QString helperPath(const QString& name);
    // The media prober the application runs: the ffprobe in the helper folder
    // (a link to the system's), else the first on PATH; the helper folder's
    // path when neither exists.
    static QString ffprobePath();
};

} // namespace veltrine
