#pragma once

// Every key the application reads from or writes to the user defaults.
namespace veltrine::keys {

// Default conversion settings.
inline constexpr char defaultEncoder[] = "defaultEncoder";
inline constexpr char defaultOutputFormat[] = "defaultOutputFormat";
inline constexpr char defaultContainer[] = "defaultContainer";
inline constexpr char defaultQuality[] = "defaultQuality";
inline constexpr char defaultCustomCRF[] = "defaultCustomCRF";
inline constexpr char defaultEnhanceMids[] = "defaultEnhanceMids";
inline constexpr char defaultMake2DCopy[] = "defaultMake2DCopy";
inline constexpr char defaultOutputFolderBookmark[] = "defaultOutputFolderBookmark";
inline constexpr char defaultChannel[] = "defaultChannel";
inline constexpr char defaultSubtitleMode[] = "defaultSubtitleMode";
inline constexpr char defaultAudioPassthrough[] = "defaultAudioPassthrough";
inline constexpr char defaultCompression[] = "defaultCompression";
inline constexpr char keepDiscMKV[] = "keepDiscMKV";
inline constexpr char keepPartialOnStop[] = "keepPartialOnStop";
inline constexpr char defaultColorScheme[] = "defaultColorScheme";

// Behaviour.
inline constexpr char migratedFromSandbox[] = "migratedFromSandbox";
inline constexpr char finishedSound[] = "finishedSound";
inline constexpr char betaUpdates[] = "betaUpdates";
// Whether the updater checks for new versions by itself.
inline constexpr char automaticallyChecksForUpdates[] = "automaticallyChecksForUpdates";
// The update feed's address (https, or http to this machine); empty: no updates.
inline constexpr char updateFeedURL[] = "UpdateFeedURL";
// Seconds between automatic update checks.
inline constexpr char updateCheckInterval[] = "UpdateCheckInterval";
// When the last update check completed (seconds since 1970, UTC).
inline constexpr char lastUpdateCheckTime[] = "LastUpdateCheckTime";
// A version the user chose to skip; background checks do not offer it.
inline constexpr char skippedUpdateVersion[] = "SkippedUpdateVersion";
inline constexpr char consoleLogPath[] = "ConsoleLogPath";

// Interface language: the user's choice and its mirror for the next launch.
inline constexpr char language[] = "language";
inline constexpr char appleLanguages[] = "AppleLanguages";

// Launch switches for user-interface tests.
inline constexpr char uiTestingDisc[] = "UITestingDisc";
inline constexpr char uiTestingAutoStart[] = "UITestingAutoStart";
inline constexpr char uiTestingLightMain[] = "UITestingLightMain";
inline constexpr char uiTestingOpenFiles[] = "UITestingOpenFiles";

} // namespace veltrine::keys
