#pragma once

// MakeMKV's robot-mode output ("makemkvcon -r"): one record per line, a KIND,
// a colon and comma-separated fields, some of them double-quoted. Pure
// functions of text; safe on any thread.

#include "MakeMKVDrive.h"
#include "MakeMKVInfo.h"
#include "MakeMKVMessage.h"
#include "MakeMKVTitle.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace veltrine {

struct RobotLine {
    QString kind;
    QStringList fields;

    friend bool operator==(const RobotLine&, const RobotLine&) = default;
};

struct ProgressValues {
    qint64 current = 0;
    qint64 total = 0;
    qint64 max = 0;

    friend bool operator==(const ProgressValues&, const ProgressValues&) = default;
};

namespace MakeMKVTool {

// The lines of `text`, cut at LF, VT, FF, CR, CR LF, U+0085, U+2028 and
// U+2029; empty lines dropped.
QStringList splitLines(const QString& text);

// An unsigned decimal integer: an optional sign and ASCII digits, within
// 64 bits, never below zero.
std::optional<std::uint64_t> readUnsigned(const QString& text);

// The KIND (uppercase letters only) and the unquoted, unescaped fields.
std::optional<RobotLine> parseRobotLine(const QString& line);

MakeMKVInfo parseInfo(const QString& output);
QList<MakeMKVDrive> parseDrives(const QString& output);
std::optional<MakeMKVMessage> parseMessage(const QString& line);
// "PRGT" and "PRGC": the progress title.
std::optional<QString> parseProgressTitle(const QString& line);
// "PRGV": current, total and max.
std::optional<ProgressValues> parseProgressValues(const QString& line);

// "h:m:s" in whole seconds; 0 unless exactly three pieces read as integers,
// and 0 when the sum does not fit 64 bits.
qint64 parseDuration(const QString& text);

// The 3D titles, order unchanged.
QList<MakeMKVTitle> mvcTitles(const QList<MakeMKVTitle>& titles);

} // namespace MakeMKVTool
} // namespace veltrine
