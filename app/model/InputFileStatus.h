#pragma once

#include <QString>

namespace veltrine {

// The validation result of an input entry; only `ok` entries can be converted.
enum class InputFileStatus { unknown, invalidFileType, invalidOrigin, invalidAVCMVC, ok };

// The English text, which is also the localisation key.
QString rawValue(InputFileStatus status);

// The text in the application's chosen language (English when untranslated).
QString localizedDescription(InputFileStatus status);

} // namespace veltrine
