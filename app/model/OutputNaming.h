#pragma once

#include "VideoContainerSetting.h"
#include "VideoOutputSetting.h"

#include <QString>

namespace veltrine {

// Names the 3D output in `outputFolder` for an input file name, marking the
// layout and never choosing a name that is taken in the folder.
QString makeOutputName(const QString& outputFolder, const QString& inputFileName,
                       VideoOutputSetting layout, VideoContainerSetting container);

// Names the 2D copy beside a 3D output.
QString make2DCopyName(const QString& outputFolder, const QString& outputName);

// What may stand around the hyphen of a layout mark.
enum class LayoutMarkSpacing {
    anyWhiteSpace, // output names
    blanksOnly,    // a disc's folder or image name, read for its title and year
};

// Removes a trailing layout mark such as " - 3D.FSBS (2)".
QString removeLayoutMark(const QString& name,
                         LayoutMarkSpacing spacing = LayoutMarkSpacing::anyWhiteSpace);

// Whether a name looks like "Title (1999)" with optional "[key-value]" tags.
bool isTitleYearName(const QString& name);

// Whether the folder holds an entry of that name: file, folder, or a
// symbolic link even when it points nowhere.
bool nameIsTaken(const QString& folder, const QString& name);

} // namespace veltrine
