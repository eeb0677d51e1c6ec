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

// ---- Machine and log actions

inline constexpr const char* kYesButton = "Yes";
inline constexpr const char* kCancelButton = "Cancel";
inline constexpr const char* kNotNowButton = "Not Now";

inline constexpr const char* kDestroyMessage = "Destroy Virtual Machine?";
inline constexpr const char* kDestroyInformative =
    "Destroying your virtual machine will wipe out any customizations you may have made to it and let you "
    "rebuild it from a clean slate.\n\n"
    "Your websites' files will remain safe, but you WILL LOSE your MySQL databases. Please back them up before "
    "continuing.";
inline constexpr const char* kRebuildAfterUpdateMessage = "Rebuild Virtual Machine After Updating?";
inline constexpr const char* kRebuildAfterUpdateInformative =
    "After updating the Vagrant box to the latest version, you need to destroy your current virtual machine and "
    "rebuild it for the updated changes to take effect.\n\n"
    "Destroying your virtual machine will wipe out any customizations you may have made to it. Your websites' "
    "files will remain safe, but you WILL LOSE your MySQL databases. Please back them up before continuing.\n\n"
    "Would you like to rebuild the virtual machine after updating?";
inline constexpr const char* kStartPageMissingMessage = "Start Page Not Yet Available";
inline constexpr const char* kStartPageMissingInformative =
    "Lanternfold's Start Page has not been installed yet. This is done each time you reboot the virtual machine. "
    "Would you like to reboot and install it now?";
// Shown when applying changes stopped before the web server was told.
inline constexpr const char* kChangesNotAppliedMessage = "Changes Not Applied";
inline constexpr const char* kChangesNotAppliedInformative =
    "Your changes were not applied to the web server. Use Save Changes to try again.";

// Usage event of the terminal action.
inline constexpr const char* kOpenTerminalEvent = "openTerminal";

// The log viewers' titles: where the logs live inside the machine.
inline constexpr const char* kAccessLogTitle = "/var/log/apache2/access.log";
inline constexpr const char* kErrorLogTitle = "/var/log/apache2/error.log";

// The window of the web-server configuration test.
inline constexpr const char* kApacheConfigTestTitle = "Web Server Config Test";

// The start page and phpMyAdmin, by the port-forwarding helper's state.
inline constexpr const char* kStartPageForwardedFormat = "https://start.%1";
inline constexpr const char* kStartPageFormat = "http://start.%1:8080";
inline constexpr const char* kPHPMyAdminPath = "/phpmyadmin/";

// The uninstaller among the resources, run with bash in a terminal.
inline constexpr const char* kUninstallToolsResource = "uninstall-tools";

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

// ---- URL commands (whole URLs, compared exactly)

inline constexpr const char* kURLSupport = "lanternfold://support";
inline constexpr const char* kURLFeature = "lanternfold://feature";
inline constexpr const char* kURLBug = "lanternfold://bug";
inline constexpr const char* kURLSSH = "lanternfold://ssh";
inline constexpr const char* kURLUpdate = "lanternfold://update";
inline constexpr const char* kURLMakeDefault = "lanternfold://makeDefault";
inline constexpr const char* kEventManualUpdateCheck = "manualUpdateCheck";
// The preferences toolbar item the Backups command selects.
inline constexpr const char* kPreferencesBackupsIdentifier = "Backups";

// ---- Scripting (D-Bus)

inline constexpr const char* kScriptingServiceName = "com.fernhollow.Lanternfold";
inline constexpr const char* kScriptingApplicationInterface = "com.fernhollow.Lanternfold.Application";
inline constexpr const char* kScriptingWebsiteInterface = "com.fernhollow.Lanternfold.Website";
inline constexpr const char* kScriptingWebsitesPath = "/websites";

} // namespace ltf
