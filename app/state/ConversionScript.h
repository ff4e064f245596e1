#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrine {

struct ScriptSettings;

// The conversion program as the run sees it: where it is, the folder it works
// in and the argument list it receives.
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

    // The 20 arguments: positions 0 to 13 from the settings, 14 empty, 15
    // and 16 makemkvcon's process id and the title's length while MakeMKV
    // still writes the input (else empty), 17 whether subtitles are placed in
    // depth, 18 the 2D copy's path (else empty), 19 the subtitles to embed.
    static QStringList arguments(const ScriptSettings& settings, const QString& inputPath,
                                 const QString& outputPath, const QString& extractionProcessId,
                                 const QString& titleSeconds, const std::optional<QString>& copyPath);
};

} // namespace veltrine
