#pragma once

#include "MakeMKVMessage.h"
#include "MakeMKVTitle.h"

#include <QList>
#include <QString>

namespace veltrine {

// What one MakeMKV listing of a source says: the disc's names, its titles
// (ascending by id) and MakeMKV's messages in output order.
struct MakeMKVInfo {
    QString discName;   // disc attribute 2
    QString volumeName; // disc attribute 32
    QList<MakeMKVTitle> titles;
    QList<MakeMKVMessage> messages;
};

} // namespace veltrine
