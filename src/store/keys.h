#pragma once

// Names shared by the website store and its users: defaults keys, suite
// names, notification names and fixed texts.

namespace ltf {

// Notifications
inline constexpr const char* NOTE_REFRESH_BONJOUR = "NOTE_REFRESH_BONJOUR";
inline constexpr const char* NOTE_NGROK_SHARE_CHANGED = "NOTE_NGROK_SHARE_CHANGED";
inline constexpr const char* NOTE_IP_CHANGED = "NOTE_IP_CHANGED";
inline constexpr const char* NOTE_PORT_CHANGED = "NOTE_PORT_CHANGED";
inline constexpr const char* NotificationSingleWebsiteDidUpdate = "NotificationSingleWebsiteDidUpdate";
inline constexpr const char* NotificationWebsitesDidUpdate = "NotificationWebsitesDidUpdate";

// Standard defaults keys
inline constexpr const char* kBackupsDirectory = "kBackupsDirectory";
inline constexpr const char* kCustomDirectoryDirectives = "customDirectoryDirectives";
inline constexpr const char* kCustomVirtualHostDirectives = "customVirtualHostDirectives";
inline constexpr const char* kDirtyGUIDs = "dirtyGUIDs";
// The guids of websites deleted since the last apply (a list of texts).
inline constexpr const char* kDeletedGUIDs = "deletedGUIDs";
inline constexpr const char* kStatusPillIconImageName = "kStatusPillIconImageName";
inline constexpr const char* kNeedsToDoAFullRestart = "kNeedsToDoAFullRestart";

// Per-website suites, keyed by guid
inline constexpr const char* kUserDefaultsDefaultExpansionsDomain =
    "com.fernhollow.Lanternfold.kUserDefaultsDefaultExpansionsDomain";
inline constexpr const char* kUserDefaultsDefaultDatabasesDomain =
    "com.fernhollow.Lanternfold.kUserDefaultsDefaultDatabasesDomain";

// Host names: every name below localhost resolves to the loopback address;
// nip.io resolves label.A.B.C.D.nip.io to A.B.C.D.
inline constexpr const char* kLocalSiteDomain = "lanternfold.localhost";
inline constexpr const char* kWildcardDNSDomain = "nip.io";

// Status pill images
inline constexpr const char* NSImageNameStatusAvailable = "NSStatusAvailable";
inline constexpr const char* NSImageNameStatusPartiallyAvailable = "NSStatusPartiallyAvailable";
inline constexpr const char* NSImageNameStatusUnavailable = "NSStatusUnavailable";

} // namespace ltf
