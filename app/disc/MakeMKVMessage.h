#pragma once

#include <QString>

namespace veltrine {

// A robot-mode "MSG" line: MakeMKV's message code and its text.
struct MakeMKVMessage {
    qint64 code = 0;
    QString text;

    friend bool operator==(const MakeMKVMessage&, const MakeMKVMessage&) = default;
};

} // namespace veltrine
