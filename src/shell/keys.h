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

// ---- Menus

inline constexpr const char* kMachineMenuTitle = "Virtual Machine";
inline constexpr const char* kBindPortsTitle = "Bind to Ports 80 and 443...";
inline constexpr const char* kUnbindPortsTitle = "Unbind from Ports 80 and 443...";

// ---- Machine and log actions

inline constexpr const char* kYesButton = "Yes";
inline constexpr const char* kCancelButton = "Cancel";
inline constexpr const char* kNotNowButton = "Not Now";
// The index of "No" in a Yes/No question: what Return answers in a
// destructive one.
inline constexpr int kNoAnswer = 1;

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

// ---- Website detail form
inline constexpr const char* kDomainNameCaption = "Domain Name:";
inline constexpr const char* kWebsiteNameCaption = "Website Name:";
inline constexpr const char* kShareButtonTitle = "Share";
inline constexpr const char* kDisconnectButtonTitle = "Disconnect...";
inline constexpr const char* kInvalidLocalPathMessage = "Invalid Local Path";
inline constexpr const char* kInvalidLocalPathInformative =
    "Your website's Local Path must be a directory that contains the Web Root you already selected. You can clear "
    "your Web Root selection or you can choose another Local Path.";
inline constexpr const char* kChooseAnotherLocalPathButton = "Choose Another Local Path";
inline constexpr const char* kClearWebRootButton = "Clear Web Root";
inline constexpr const char* kInvalidWebRootMessage = "Invalid Web Root";
inline constexpr const char* kInvalidWebRootInformative =
    "Your website's Web Root must be a directory inside its Local Path directory. Please choose another folder.";
inline constexpr const char* kEnableHTTPSMessage = "Enable HTTPS connections on this computer?";
// %1: the title of the menu item that undoes it, %2: its menu.
inline constexpr const char* kEnableHTTPSInformative =
    "In order to view your website over a secure HTTPS connection, Lanternfold needs to modify this computer's "
    "settings to allow the web server to run on the standard HTTP port numbers (80 and 443).\n\n"
    "This will require your Administrator password.\n\n"
    "Would you like to make this change now?\n\n"
    "(You can undo these settings at any time using the \"%1\" command under the \"%2\" menu.)";
inline constexpr const char* kDisconnectPublicURLMessage = "Disconnect Public URL?";
inline constexpr const char* kDisconnectPublicURLInformative =
    "Are you sure you want to stop sharing this website's Public URL?";
// The website shown was deleted elsewhere (by a script) before what the user
// typed could be stored.  %1: its name; the alert's copyable text holds each
// field's caption and what was typed in it.
inline constexpr const char* kWebsiteGoneMessageFormat = "\"%1\" no longer exists";
inline constexpr const char* kWebsiteGoneInformative =
    "The website was deleted outside this window, so what you typed was not stored. Copy it from here if you need "
    "it:";
// ServerAlias lines of the directives that stay out of the hosts file: the
// warning beside the directives' caption (%1: one line per alias line, with
// its reason).
inline constexpr const char* kAliasProblemsFormat =
    "These alias lines stay out of the hosts file, so this computer does not reach their names; correct them:\n%1";
// Directives longer than this (characters) or with a longer line are not laid
// out in the form, which shows kDirectivesTooLongFormat (%1: the length) and
// keeps the stored text as it is.
inline constexpr int kDirectivesShownLengthLimit = 65536;
inline constexpr int kDirectivesShownLineLimit = 4096;
inline constexpr const char* kDirectivesTooLongFormat =
    "These directives are too long to edit here (%1 characters) and stay as they are. Shorten them with a script "
    "to edit them here.";
// Usage events of the form.
inline constexpr const char* kHTTPSClickedEvent = "httpsClicked";
inline constexpr const char* kStartNGROKEvent = "startNGROK";
inline constexpr const char* kStopNGROKEvent = "stopNGROK";
inline constexpr const char* kAutoRefreshEvent = "autoRefresh";
// Help pages (below kMakerWebsiteBaseURL).
inline constexpr const char* kAutoRefreshHelpPath = "/support/a/63/auto-refresh/";
inline constexpr const char* kWebRootHelpPath = "/support/a/66/ltf7-local-path-web-root/";
inline constexpr const char* kLocalDomainHelpPath = "/support/a/87/how-to-share-your-websites-over-the-local-network/";
inline constexpr const char* kNgrokHelpPath = "/support/a/70/ngrok-url/";
// The text areas' font size in points and inset in pixels.
inline constexpr int kDirectivesFontSize = 12;
inline constexpr int kDirectivesInset = 8;
// ---- Main window
// The window never opens smaller than this (pixels).
inline constexpr int kMainWindowMinimumWidth = 980;
inline constexpr int kMainWindowMinimumHeight = 586;
inline constexpr const char* kNewGroupName = "New Group";
inline constexpr const char* kDeleteGroupMessageFormat = "Are you sure you want to delete \"%1\" and all of its websites?";
inline constexpr const char* kDeleteGroupInformative =
    "If deleted, this group and all of its websites will remain active in your web server settings until you Apply "
    "Changes.";
inline constexpr const char* kDeleteWebsiteMessageFormat = "Are you sure you want to delete \"%1\"?";
inline constexpr const char* kDeleteWebsiteInformative =
    "If deleted, this website will remain active in your web server settings until you Apply Changes.";
// The same, for websites the web server does not serve (never applied,
// or not valid when last applied).
inline constexpr const char* kDeleteUnservedGroupInformative =
    "None of its websites is served by the web server, so your web server settings stay as they are.";
inline constexpr const char* kDeleteUnservedWebsiteInformative =
    "This website is not served by the web server, so your web server settings stay as they are.";
inline constexpr const char* kRepairHelperMessage = "Lanternfold's helper tool is installed incorrectly.";
inline constexpr const char* kRepairHelperInformative =
    "The helper tool that Lanternfold uses to run its web server on port 80 is installed incorrectly. Would you like "
    "to fix this now?";
// Standard defaults key: the repair question is not asked again.  It
// names the digest of a helper path that is always absent when asked.
inline constexpr const char* kRepairHelperSuppressionKey = "launchdPortsScriptIsValidAlert:(null)";
inline constexpr const char* kPowerOnMessage = "Virtual machine is not running. Power it on now?";
inline constexpr const char* kPowerOnInformative =
    "Your changes will not be applied until the virtual machine has powered on and finished booting.";
inline constexpr const char* kPowerOnButton = "Power On";
inline constexpr const char* kRemainOffButton = "Remain Off";
inline constexpr const char* kSavingChangesText = "Saving Changes...";
// Usage events of the main window.
inline constexpr const char* kNumberOfSitesEvent = "numberOfSites";
inline constexpr const char* kNewWebsiteEvent = "newWebsite";
inline constexpr const char* kNewGroupEvent = "newGroup";
inline constexpr const char* kDeleteWebsiteEvent = "deleteWebsite";
inline constexpr const char* kApplyChangesEvent = "applyChanges";
// ---- Installs, backups and certificates
inline constexpr const char* kCantInstallMessage = "Can't Perform One-Click Install";
// %1: the field that names no usable folder ("Local Path" or "Web Root").
inline constexpr const char* kCantInstallInformative =
    "Sorry, but we can't perform a one-click install into the selected website because its \"%1\" is not a "
    "valid directory on this computer. Please choose a new directory.";
inline constexpr const char* kCantInstallLocalPathField = "Local Path";
inline constexpr const char* kCantInstallWebRootField = "Web Root";
inline constexpr const char* kCantInstallWebRootOutsideInformative =
    "Sorry, but we can't perform a one-click install into the selected website because its \"Web Root\" lies "
    "outside its \"Local Path\" folder, which is all the virtual machine can see. Choose a web root inside that "
    "folder.";
inline constexpr const char* kCantInstallDisabledInformative =
    "Sorry, but we can't perform a one-click install into the selected website because it is disabled. Tick "
    "\"Enabled\" in its settings, then try again.";
inline constexpr const char* kCantInstallNoNameInformative =
    "Sorry, but we can't perform a one-click install into the selected website because it has no Website Name. "
    "Give it a name, then try again.";
inline constexpr const char* kCertificateHelpPath = "/support/a/80/use-custom-ssl-certificate/";
inline constexpr const char* kCertificateImportedMessage = "SSL Certificate Imported";
inline constexpr const char* kCertificateImportedInformative =
    "Lanternfold has imported your custom SSL certificate. Would you like to apply your changes now?";
// What the import took, after the informative text above.
inline constexpr const char* kCertificateImportedWithChain = "Imported: the certificate, its private key and its chain.";
inline constexpr const char* kCertificateImportedWithoutChain =
    "Imported: the certificate and its private key, without a chain.";
inline constexpr const char* kCertificateNotImportedMessage = "SSL Certificate Not Imported";
// A file of the import is not there.  %1: which ("certificate", "private
// key"), %2: the path.
inline constexpr const char* kCertificateFileNotChosenInformative = "Choose the %1 file, then import again.";
inline constexpr const char* kCertificateFileMissingInformative =
    "The %1 file %2 does not exist. Choose an existing file, then import again.";
inline constexpr const char* kChainFileMissingInformative =
    "The chain file %1 does not exist. Choose an existing file, or leave the chain field empty to import without "
    "one.";
inline constexpr const char* kCertificateKind = "certificate";
inline constexpr const char* kPrivateKeyKind = "private key";
// What the TLS library found in the chosen files.  %1: the file.
inline constexpr const char* kNotACertificateInformative =
    "%1 is not a PEM certificate. Choose the website's certificate (a file that begins with \"-----BEGIN "
    "CERTIFICATE-----\"), then import again.";
inline constexpr const char* kNotAPrivateKeyInformative =
    "%1 is not an unencrypted PEM private key. Choose the certificate's private key (Apache cannot use a key "
    "protected by a pass phrase), then import again.";
// %1: the key, %2: the certificate.
inline constexpr const char* kKeyDoesNotMatchInformative =
    "The private key %1 does not belong to the certificate %2. Choose the key that was made with the "
    "certificate, then import again.";
inline constexpr const char* kChainNotCertificatesInformative =
    "%1 is not a chain of PEM certificates. Choose the chain file from your certificate authority, or leave the "
    "chain field empty to import without one.";
inline constexpr const char* kCertificateUncheckedInformative =
    "Lanternfold could not load its TLS library to check the files, so nothing was imported.";
// %1: the file, %2: the limit.
inline constexpr const char* kCertificateFileTooLargeInformative =
    "%1 is larger than %2, too large for a certificate, key or chain. Choose the right file, then import again.";
inline constexpr int kMaxCertificateFileBytes = 1024 * 1024;
// %1: the file that could not be copied, %2: why.
inline constexpr const char* kCertificateNotImportedInformative =
    "Lanternfold could not copy %1: %2. The website keeps its previous certificate; check the file and try again.";
inline constexpr const char* kCertificateRemovedMessage = "SSL Certificate Removed";
inline constexpr const char* kCertificateRemovedInformative =
    "Lanternfold has removed your custom SSL certificate. Would you like to apply your changes now?";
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
