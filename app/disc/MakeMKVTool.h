#pragma once

// Running MakeMKV's command-line program: where it is installed, the private
// home it runs with, and the two listing runs. Blocking calls; never on the
// main thread.

#include "ChildProcess.h"
#include "MakeMKVDrive.h"
#include "MakeMKVInfo.h"
#include "MakeMKVResult.h"
#include "MakeMKVSource.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace veltrine::MakeMKVTool {

// Names the one program to use; when set and not empty, no other place is
// looked at.
inline constexpr char overrideVariable[] = "VELTRINE_MAKEMKVCON";

// Where makemkvcon is looked for without the override, in order:
// /usr/local/bin, /usr/bin, then each folder of PATH.
QStringList installCandidates();

// The first candidate that is an executable file; with an override (set and
// not empty) only that path counts. Looks again on every call.
std::optional<QString> executablePath(const std::optional<QString>& override,
                                      const QStringList& candidates);
// The same with the process's own environment.
std::optional<QString> executablePath();
bool isInstalled();

// <XDG data folder>/Veltrine/MakeMKV, MakeMKV's home while it runs.
QString privateHomePath();
// <private home>/.MakeMKV/settings.conf
QString privateSettingsPath();
// The user's own settings: ~/.MakeMKV/settings.conf (only read).
QString userSettingsPath();

// The user's settings with every line that starts with the default
// selection key dropped and `app_DefaultSelectionString = "+sel:all"` last;
// blank lines dropped, lines joined by LF, one LF at the end.
QString privateSettings(const std::optional<QString>& userSettings);

// Writes the private settings file (folders 0700, file 0600, replaced
// atomically) and returns the private home.
MakeMKVResult<QString> preparePrivateHome();

// The process environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

// The child prepared, not launched: the program, the arguments unchanged (one
// argument each, no shell) and `environment` with HOME set to the private home.
MakeMKVResult<ChildProcess::Options> makeProcess(const QStringList& arguments,
                                                 const std::vector<std::string>& environment
                                                 = currentEnvironment());

// Runs makemkvcon to its end and returns everything it printed (standard
// output and error), ill-formed UTF-8 as U+FFFD. The exit status is not
// looked at.
MakeMKVResult<QString> run(const QStringList& arguments,
                           const std::vector<std::string>& environment = currentEnvironment());

// The drive, from MakeMKV's drive list, that holds a disc of exactly this name.
MakeMKVResult<std::optional<MakeMKVDrive>> drive(const QString& discName);

// The arguments that list a source's titles.
QStringList infoArguments(const MakeMKVSource& source);
// The titles of a source.
MakeMKVResult<MakeMKVInfo> info(const MakeMKVSource& source);

// Ends every makemkvcon this layer started that still runs (at quit):
// SIGTERM to each with its descendants, then SIGKILL to whatever still runs
// after ProcessTree's grace. Returns once they are gone, at most after the
// grace; at once when none runs.
void terminateAll();

} // namespace veltrine::MakeMKVTool
