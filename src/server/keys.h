#pragma once

// Names shared by the server subsystem and its users: defaults keys,
// notification names and fixed texts.

namespace ltf {

// ---- Command output window

// Standard defaults key: close a command's output window after it succeeded
// (the window's close-when-complete checkbox shows and sets it).
inline constexpr const char* kAutoCloseOutputWindow = "autoCloseOutputWindow";

// Shown and logged in place of output that could not be read as text.
inline constexpr const char* kOutputUnavailableText = "Unable to connect to the virtual machine.";
inline constexpr const char* kCloseWhenCompleteTitle = "Close window when complete";

// Command log files: "<dateStr> - <taskIdentifier>.log" in the machine-logs folder.
inline constexpr const char* kLogDateFormat = "yyyy-MM-dd HH.mm.ss";
inline constexpr const char* kLogFileNameFormat = "/%1 - %2.log";
inline constexpr const char* kLogStartLineFormat = "%1 Start: %2\n";
inline constexpr const char* kLogVersionFormat = "Lanternfold %1 (%2)";
inline constexpr const char* kLogHeaderRule = "========================\n";
inline constexpr const char* kLogCompleteLineFormat = "\nComplete: %1\n";

// ---- SSH command service

// Log formats of the commands run inside the virtual machine.
inline constexpr const char* kSSHExecutingFormat = "*** EXECUTING: %1";
inline constexpr const char* kSSHExecutionErrorFormat = "****** %1";
inline constexpr const char* kSSHFailedFormat = "Failed to execute SSH command: %1";
inline constexpr const char* kSSHReconnecting = "Reconnecting to LTF...";
// The machine's pinned host key, in the support folder.
inline constexpr const char* kSSHKnownHostsFileName = "known_hosts";

} // namespace ltf
