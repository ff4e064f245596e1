#pragma once

#include "Patience.h"

#include <QString>

namespace veltrine::test {

// The temporary home of this test process. HOME and the XDG folders point
// inside it, so no test touches the user's real settings, logs or files.
QString isolatedHome();

// Folder of the build's executables (the tools, the conversion program, ffprobe links).
QString binaryDir();

// Test data made by others (tests/fixtures/external).
QString sharedFixturesDir();

// A fresh, empty folder under the isolated home.
QString makeTempDir(const QString& prefix = QStringLiteral("t"));

} // namespace veltrine::test
