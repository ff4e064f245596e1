#pragma once

#include "SoundOutput.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace veltrine {

// The system's alert sounds: the names for the settings window's picker and
// playing the chosen one when a conversion ends. No state of its own beyond
// the output in use.
class SoundPlayer {
public:
    struct Folder {
        QString path;
        bool recursive = false;
    };

    // Searched in this order: /usr/share/sounds (with its theme subfolders),
    // /usr/local/share/sounds and ${XDG_DATA_HOME:-~/.local/share}/sounds.
    static QList<Folder> soundFolders();
    // Lower-case file extensions of sound files.
    static const QStringList& soundExtensions();

    // Sorted (case-insensitive, digit runs by value), distinct names without
    // extension of the sound files in the folders; unreadable folders add nothing.
    static QStringList availableSoundNames();
    static QStringList availableSoundNames(const QList<Folder>& folders);

    // The first sound file, in folder order, whose name without extension
    // is `name`; empty when there is none.
    static QString soundFile(const QString& name, const QList<Folder>& folders);

    // Plays the named sound once without waiting, through the output set.
    // The empty name, an unknown name, no output or a machine without an
    // audio device plays nothing and reports nothing.
    static void play(const QString& name);
    static void play(const QString& name, const QList<Folder>& folders);

    // The output sounds go to: the shell sets the Qt Multimedia one, tests a
    // recording one; null plays nothing.
    static void setOutput(std::shared_ptr<SoundOutput> output);
};

} // namespace veltrine
