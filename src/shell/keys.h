#pragma once

// Names shared by the application shell: defaults keys, notification names
// and fixed texts.

namespace ltf {

// ---- Start-up and shutdown

inline constexpr const char* NOTE_SETUP_COMPLETE = "NOTE_SETUP_COMPLETE";
// Standard defaults keys.
inline constexpr const char* kAutoStart = "autoStart";
inline constexpr const char* kLaunchCount = "launchCount";

// ---- Port-forwarding helper and resource templates

// Standard defaults keys: digests of the templates last installed, and the
// version of the start-page site last copied.
inline constexpr const char* kPreviousWendleMD5 = "previousWendleMD5";
inline constexpr const char* kPreviousVHConfMD5 = "previousVHConfMD5-003";
inline constexpr const char* kStartWebsiteVersion = "startWebsiteVersion";
inline constexpr const char* kCurrentStartWebsiteVersion = "3";

// Resources (name, type).
inline constexpr const char* kLoadPortsResource = "load-ports";
inline constexpr const char* kInstallPortsResource = "install-ports";
inline constexpr const char* kUninstallPortsResource = "uninstall-ports";
inline constexpr const char* kShellScriptType = "sh";
inline constexpr const char* kPortForwardingUnitResource = "com.fernhollow.Lanternfold.portForwarding";
inline constexpr const char* kPortForwardingUnitType = "service";
inline constexpr const char* kWendleResource = "Lanternfold";
inline constexpr const char* kWendleType = "wendle";
inline constexpr const char* kVirtualHostResource = "VirtualHost";
inline constexpr const char* kVirtualHostType = "conf";

// The unit template's placeholder for the path of load-ports.sh.
inline constexpr const char* kScriptPathPlaceholder = "{{script-path}}";
// Administrator commands run the scripts with bash.
inline constexpr const char* kBashPath = "/bin/bash";

// Installed into the Vagrant project folder (generated, never shipped).
inline constexpr const char* kServerKeyFileName = "server.key";
inline constexpr const char* kServerCertificateFileName = "server.crt";
inline constexpr const char* kVirtualHostFileName = "VirtualHost.conf";
// The start-page site counts as installed while its page is there.
inline constexpr const char* kStartSiteIndexFileName = "index.html";

// ---- Welcome window

// The version line; %1 is the short version string.
inline constexpr const char* kWelcomeVersionFormat = "Version %1";
// Step images: a finished step and a pending one.
inline constexpr const char* kImageThumbsUp = "thumbs-up";
inline constexpr const char* kImageArrowRight = "arrow-right";
// Pages of the maker's website (below kMakerWebsiteBaseURL).
inline constexpr const char* kSupportPagePath = "/support/";
inline constexpr const char* kInstallGuidePagePath = "/lanternfold/install/";

// ---- Sidebar

// Standard defaults keys: what the sidebar rows show.
inline constexpr const char* kUserDefaultsShowFavIcons = "kUserDefaultsShowFavIcons";
inline constexpr const char* kUserDefaultsShowStatusIcons = "kUserDefaultsShowStatusIcons";
// Section headings (also the section nodes' identities).
inline constexpr const char* kSectionYourWebsites = "YOUR WEBSITES";
inline constexpr const char* kSectionLANWebsites = "LAN WEBSITES";
inline constexpr const char* kSectionRemoteWebsites = "REMOTE WEBSITES";
// The one drag type of the sidebar; its drags carry no data.
inline constexpr const char* kOutlineNodeDragType = "com.fernhollow.Lanternfold.outlineNode";
// Cell kinds.
inline constexpr const char* kOutlineTableCellViewIdentifier = "OutlineTableCellView";
inline constexpr const char* kOutlineHeaderCellIdentifier = "OutlineHeaderCell";
// Images of the rows (the status lights are the pill's).
inline constexpr const char* kImageOutlineFolder = "outline_folder";
inline constexpr const char* kImageCloud = "cloud";

// ---- Group and empty-state views

inline constexpr const char* kOpenOneWebsiteFormat = "Open %1 in Web Browser";
inline constexpr const char* kOpenWebsitesFormat = "Open %1 Websites in Web Browser";

} // namespace ltf
