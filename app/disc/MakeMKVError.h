#pragma once

#include <QString>

namespace veltrine {

// What goes wrong with MakeMKV, with the text shown to the user.
struct MakeMKVError {
    enum class Kind { failed, notInstalled };
    Kind kind = Kind::failed;
    QString text; // failed: a ready-made user-visible message

    static MakeMKVError failed(const QString& text);
    static MakeMKVError notInstalled();

    // failed: its text; notInstalled: "MakeMKV is not installed." in the
    // interface language.
    QString errorDescription() const;

    friend bool operator==(const MakeMKVError&, const MakeMKVError&) = default;
};

} // namespace veltrine
