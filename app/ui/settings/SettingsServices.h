#pragma once

#include "AppDialogs.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace veltrine {

// What the settings window needs from outside the views: the shell's
// language choice and relaunch, the updater, the folder panel, and the
// finishing sounds and MakeMKV check (defaults given when left empty).
struct SettingsServices {
    // Language (the shell's): the offered codes, a code's own name, relaunching.
    std::function<QStringList()> availableLanguages;
    std::function<QString(const QString&)> languageDisplayName;
    std::function<void()> relaunch;

    // The updater: whether it has a feed at all, and its automatic-check switch.
    std::function<bool()> updatesAvailable;
    std::function<bool()> automaticallyChecksForUpdates;
    std::function<void(bool)> setAutomaticallyChecksForUpdates;

    // The folder panel of "Choose…"; none answers as cancelled.
    std::function<FolderPanelResult(const FolderPanelRequest&)> runFolderPanel;
    // The sound names offered (default: SoundPlayer::availableSoundNames()).
    std::function<QStringList()> soundNames;
    // Whether MakeMKV is installed (default: MakeMKVTool::isInstalled()).
    std::function<bool()> isMakeMKVInstalled;
};

} // namespace veltrine
