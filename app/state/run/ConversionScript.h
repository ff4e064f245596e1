#pragma once

#include <QString>

namespace veltrine {

// The conversion program as the run sees it: where it is and the folder it
// works in (its arguments are ScriptSettings::arguments).
class ConversionScript {
public:
    static constexpr char name[] = "Ostrivane";

    // Beside the application's executable (the build tree, or tests that
    // point the helper folder at a fake), else in the installed share folder
    // "<prefix>/share/veltrine/". Empty when there is none.
    static QString path();

    // A new, not yet existing folder for one run: the temporary folder
    // (TMPDIR) joined with "Veltrine-" and a new upper-case UUID.
    static QString newWorkFolderPath();
};

} // namespace veltrine
