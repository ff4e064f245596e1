#pragma once

#include "InputFileStatus.h"
#include "WorkingFile.h"

#include <QString>

namespace veltrine {

// Decides whether a probed input is a MakeMKV file with a 3D AVC+MVC track.
struct FileValidator {
    // The first failing test decides: ".mkv" suffix, MakeMKV as the writing
    // application, an AVC+MVC stereo video track. Never `unknown`.
    static InputFileStatus validate(const WorkingFile& workingFile, const QString& path);
};

} // namespace veltrine
