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
// A website may have given up its name, or taken it back, to the others of
// that name (posted with the name): their validity may change.
inline constexpr const char* NotificationWebsiteNameChangedHands = "NotificationWebsiteNameChangedHands";

// Standard defaults keys
inline constexpr const char* kBackupsDirectory = "kBackupsDirectory";
inline constexpr const char* kCustomDirectoryDirectives = "customDirectoryDirectives";
inline constexpr const char* kCustomVirtualHostDirectives = "customVirtualHostDirectives";
inline constexpr const char* kDirtyGUIDs = "dirtyGUIDs";
// The guids of websites deleted since the last apply (a list of texts).
inline constexpr const char* kDeletedGUIDs = "deletedGUIDs";
// Each dirty guid's latest change, as a text of its own (a dictionary), so
// that an apply counts as applied only the changes its files carried.
inline constexpr const char* kDirtyChangeIDs = "dirtyChangeIDs";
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

// The start page is served under this name; no website may take it.
inline constexpr const char* kStartPageName = "start";

// Validity texts of a website (the sidebar's tool tip).  "%1" is the name.
inline constexpr const char* kValidityPending = "Website has pending changes";
inline constexpr const char* kValidityOK = "Website is correctly configured";
inline constexpr const char* kValidityDisabled = "Website is disabled";
inline constexpr const char* kValidityNoFolder = "Website folder is not valid: no folder is set; choose the website's folder";
// %1: the folder's path.
inline constexpr const char* kValidityFolderMissingFormat =
    "Website folder is not valid: \"%1\" does not exist; create it or choose another folder";
inline constexpr const char* kValidityFolderIsFileFormat =
    "Website folder is not valid: \"%1\" is a file, not a folder; choose the folder that holds the website";
// %1: the path as given, %2: the same with "~" expanded.
inline constexpr const char* kValidityTildeFolderFormat =
    "Website folder is not valid: \"%1\" starts with \"~\", which is not expanded here; give its full path, "
    "\"%2\"";
inline constexpr const char* kValidityNoName = "Website name is not valid: it is empty; type a name, such as mysite";
inline constexpr const char* kValidityNoNameNoFolder =
    "Website name and folder are not valid: type a name, such as mysite, and choose the website's folder";
inline constexpr const char* kValidityRelativeFolder =
    "Website folder is not valid: give its full path, starting with \"/\"";
inline constexpr const char* kValidityRootFolder =
    "Website folder is not valid: the whole file system cannot be a website's folder; choose the website's own folder";
inline constexpr const char* kValidityHostNameFormat = "Website name \"%1\" is not valid: %2";
inline constexpr const char* kValidityStartPageName =
    "Website name \"start\" is not valid: the start page is served under it; choose another name";
inline constexpr const char* kValidityWebRootCharacters =
    "Website web root is not valid: it may not hold a double quote, a backslash, \"${\" or a control character";
inline constexpr const char* kValidityWebRootOutside =
    "Website web root is not valid: it must be the website's folder or a folder inside it, since only the website's "
    "folder reaches the virtual machine";
// %1: the folder the web root names.
inline constexpr const char* kValidityWebRootMissingFormat =
    "Website web root is not valid: \"%1\" does not exist; create it or correct the web root";
inline constexpr const char* kValidityWebRootIsFileFormat =
    "Website web root is not valid: \"%1\" is a file, not a folder; choose a folder inside the website's folder";
inline constexpr const char* kValidityWebRootLinkOutsideFormat =
    "Website web root is not valid: \"%1\" is a link that leads outside the website's folder, where the virtual "
    "machine cannot follow it; choose a folder inside the website's folder";
// %1: the link, %2: its absolute target, %3: the same target relative to the
// link's folder.
inline constexpr const char* kValidityWebRootLinkAbsoluteFormat =
    "Website web root is not valid: the link \"%1\" leads to the absolute path \"%2\", which does not exist "
    "inside the virtual machine; make the link relative, leading to \"%3\"";
// %1: the web root as given, %2: the same with "~" expanded.
inline constexpr const char* kValidityTildeWebRootFormat =
    "Website web root is not valid: \"%1\" starts with \"~\", which is not expanded here; give its full path, "
    "\"%2\"";
inline constexpr const char* kValidityNameTakenFormat = "Another website is already named \"%1\": choose another name for this one";

// What keeps a name from being a host name, and how to mend it.
inline constexpr const char* kHostNameCharacters = "use only letters a-z, digits, hyphens and dots";
inline constexpr const char* kHostNameEmptyLabel = "begin and end it with a letter or a digit, with no two dots together";
inline constexpr const char* kHostNameHyphen = "no part between dots may begin or end with a hyphen";
inline constexpr const char* kHostNameLongLabel = "make each part between dots at most 63 characters long";
inline constexpr const char* kHostNameTooLong = "make it at most 253 characters long";
inline constexpr const char* kHostNameAddress =
    "browsers read a name whose last part is a number (such as 1, 0777 or 0x7f) as an address; end it with a part "
    "that is not a number, such as test";

// Status pill images
inline constexpr const char* NSImageNameStatusAvailable = "NSStatusAvailable";
inline constexpr const char* NSImageNameStatusPartiallyAvailable = "NSStatusPartiallyAvailable";
inline constexpr const char* NSImageNameStatusUnavailable = "NSStatusUnavailable";

} // namespace ltf
