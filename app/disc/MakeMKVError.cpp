#include "MakeMKVError.h"

#include "Localizer.h"

namespace veltrine {

MakeMKVError MakeMKVError::failed(const QString& text) { return {Kind::failed, text}; }

MakeMKVError MakeMKVError::notInstalled() { return {Kind::notInstalled, QString()}; }

QString MakeMKVError::errorDescription() const
{
    if (kind == Kind::notInstalled)
        return L("MakeMKV is not installed.");
    return text;
}

} // namespace veltrine
