/*
 * Holds the fixed names and user-facing texts of the backups browser, the export and restore
 * sheets and the web-application installers as compile-time UTF-8 C strings, which the code turns
 * into QString where it uses them. Names ending in Format carry Qt-style %1 (and %2) placeholders
 * that are filled with QString::arg. Alert texts come in pairs: a short message and an informative
 * text whose leading %1 is the specific reason. Names ending in XXXXXX have the form of
 * temporary-name templates.
 */
#pragma once

// Names shared by the recipes and backups subsystem: file names, formats and
// fixed texts.

namespace ltf {

// ---- Backups browser

inline constexpr const char* kBackupsRootTitle = "Backups";
// Heading in the backups browser for backups whose website is not recognised.
inline constexpr const char* kUnknownBackupsTitle = "Unknown Backups";

// ---- Export sheet

inline constexpr const char* kExportFailedMessage = "The Backup Could Not Be Written";
// Informative text for kExportFailedMessage: %1 is the reason, then a blank line and the folders
// to check.
inline constexpr const char* kExportFailedInformativeFormat = "%1\n\nCheck that the website's folder can be read and that the backups folder can be written, then try again.";
// Shown when the files were written but some dumps failed, which is not the same as a failed
// export.
inline constexpr const char* kExportDumpsFailedMessage = "Some Databases Were Not Backed Up";
// %1 is the list of databases that could not be dumped, set between blank lines.
inline constexpr const char* kExportDumpsFailedInformativeFormat =
    "The backup holds the website's files, but these databases could not be dumped and are not in it:\n\n%1\n\n"
    "Make sure the virtual machine is running, then back up again.";

// ---- Restore sheet

// Each restore's dumps and scripts (one per database) go to a folder of its
// own in the project folder; older versions used the fixed "db" folder and
// "dropscript.sql" beside it, removed as leftovers.
inline constexpr const char* kRestoreMachineFolderTemplate = "ltfrestore-XXXXXX";
// One %1 per script, so scripts for different databases get different names inside one restore
// folder.
inline constexpr const char* kRestoreScriptFormat = "dropscript-%1.sql";
inline constexpr const char* kRestoreDumpFolderName = "db";
inline constexpr const char* kRestoreScriptName = "dropscript.sql";
// Differs from kRestoreMachineFolderTemplate by a single letter ("ltfrestores" against
// "ltfrestore"), so the two templates are easy to confuse.
inline constexpr const char* kRestoreWorkingTemplate = "ltfrestores-XXXXXX";
// The unpack folder's dumps.
inline constexpr const char* kRestoreDumpsFolderName = "dumps";
// A bundle holds three files; a few more (a Mac's __MACOSX/) are tolerated.
inline constexpr int kBundleMaxEntries = 64;
// Older backups were readable by everyone: made private once.
inline constexpr const char* kBackupsMadePrivateKey = "backupsMadePrivate";
// %1 is the error text of a removal that failed.
inline constexpr const char* kRestoreRemovalErrorFormat = "Error: %1";

// Used for a bundle whose content is wrong; kRestoreCannotOpenMessage is used for a local failure
// to open it.
inline constexpr const char* kRestoreUnreadableMessage = "The Backup Cannot Be Read";
// %1 is the reader's reason; the text tells the user that nothing was changed.
inline constexpr const char* kRestoreUnreadableInformativeFormat =
    "%1\n\nThe backup file may be damaged or not a Lanternfold backup. Nothing was changed.";
// The bundle may be sound; this computer cannot open it (disk, zip module).
inline constexpr const char* kRestoreCannotOpenMessage = "The Backup Cannot Be Opened";
// %1 is the local reason; the text tells the user to open the bundle again once that is mended.
inline constexpr const char* kRestoreCannotOpenInformativeFormat =
    "%1\n\nThe backup file itself may be sound: once that is mended, open it again. Nothing was changed.";
// Used when the restore stopped before the website's folder was touched, as the informative text
// says.
inline constexpr const char* kRestoreFailedMessage = "The Website Could Not Be Restored";
// %1 is the reason; a blank line follows it.
inline constexpr const char* kRestoreFailedInformativeFormat = "%1\n\nThe website's folder was left as it was.";
// Paired with kRestoreLeftOutInformativeFormat, whose %1 is built from kRestoreLeftOutListFormat.
inline constexpr const char* kRestoreLeftOutMessage = "Some Parts of the Backup Were Not Restored";
inline constexpr const char* kRestoreLeftOutInformativeFormat = "%1\n\nEverything else was restored.";
// What was left out, one line each; past kRestoreLeftOutShown lines only their number.
inline constexpr const char* kRestoreLeftOutListFormat = "These parts of the backup were not restored:\n\n%1";
// With 25 left-out parts and kRestoreLeftOutShown at 20, the list shows 20 lines and then "... and
// 5 more".
inline constexpr const char* kRestoreLeftOutMoreFormat = "... and %1 more";
inline constexpr int kRestoreLeftOutShown = 20;
// No ticked database was restored, or some were not.
inline constexpr const char* kRestoreDatabasesFailedMessage = "The Databases Could Not Be Restored";
// Both messages use the informative text below, whose %1 is the list of databases that were not
// restored.
inline constexpr const char* kRestoreSomeDatabasesFailedMessage = "Some Databases Could Not Be Restored";
// The text explains that each dump is limited to its own database, so a failure in one does not
// stop the others.
inline constexpr const char* kRestoreDatabasesFailedInformativeFormat =
    "The website's files were restored, but these databases were not:\n\n%1\n\n"
    "Each dump may change only its own database: a dump that reaches another database, or is damaged, is stopped "
    "there, and the other databases are restored all the same. If the virtual machine is not running, start it and "
    "restore the backup again.";

// ---- Web-application recipes

// Below kDownloadServerBaseURL.
inline constexpr const char* kKirbyArchivePath = "/recipes/kirby.zip";
// Each path here is appended to the download server's base URL by downloadServer() in the recipe
// manager.
inline constexpr const char* kPHPMyAdminArchivePath = "/recipes/phpMyAdmin.zip";
inline constexpr const char* kDrupalArchivePath = "/recipes/drupal.zip";
inline constexpr const char* kJoomlaArchivePath = "/recipes/joomla.zip";
// The name under which an unpacked archive is kept in the website's folder; the recipe manager
// also compares against kKirbyArchiveName to tell that the recipe is Kirby.
inline constexpr const char* kKirbyArchiveName = "kirby.zip";
inline constexpr const char* kPHPMyAdminArchiveName = "phpMyAdmin.zip";
inline constexpr const char* kDrupalArchiveName = "drupal.zip";
inline constexpr const char* kJoomlaArchiveName = "joomla.zip";

// Template for a recipe working folder.
inline constexpr const char* kRecipeWorkingTemplate = "ltfrecipe-XXXXXX";
inline constexpr const char* kWordPressFolderName = "wordpress";
inline constexpr const char* kWordPressSampleConfig = "wp-config-sample.php";
inline constexpr const char* kWordPressConfig = "wp-config.php";
// The recipe manager replaces these three placeholders in the sample config with the database
// name, the MySQL root user and the password, each escaped for a PHP single-quoted string.
inline constexpr const char* kWordPressDatabasePlaceholder = "database_name_here";
inline constexpr const char* kWordPressUserPlaceholder = "username_here";
inline constexpr const char* kWordPressPasswordPlaceholder = "password_here";
inline constexpr const char* kKirbyConfigPath = "site/config/config.php";
// Appended at the end of the Kirby config after unpacking; the two leading newlines keep it off
// the file's last existing line.
inline constexpr const char* kKirbyPanelInstallLine = "\n\nc::set('panel.install', true);";

inline constexpr const char* kInstallWordPressTitle = "Installing WordPress...";
inline constexpr const char* kInstallWordPressDescription = "Lanternfold is installing WordPress into the selected website.";
inline constexpr const char* kWordPressInstalledTitle = "WordPress Has Been Installed";
inline constexpr const char* kWordPressInstalledText = "WordPress has been installed into the selected website.";
inline constexpr const char* kInstallKirbyTitle = "Installing Kirby...";
inline constexpr const char* kInstallKirbyDescription = "Lanternfold is installing Kirby into the selected website.";
inline constexpr const char* kKirbyInstalledTitle = "Kirby Has Been Installed";
inline constexpr const char* kKirbyInstalledText = "The Kirby CMS package has been installed into the selected website.";
inline constexpr const char* kInstallPHPMyAdminTitle = "Installing phpMyAdmin...";
inline constexpr const char* kInstallPHPMyAdminDescription = "Lanternfold is installing phpMyAdmin into the selected website.";
// The texts of this recipe and the next two carry the MySQL root password, filled in when the
// install starts.
inline constexpr const char* kPHPMyAdminInstalledTitle = "phpMyAdmin Username and Password";
// %1 is the MySQL root password.
inline constexpr const char* kPHPMyAdminInstalledTextFormat =
    "phpMyAdmin has been installed into the selected website.\n\nTo log in, the username is \"root\" and the password is \"%1\".";
inline constexpr const char* kInstallDrupalTitle = "Installing Drupal...";
inline constexpr const char* kInstallDrupalDescription = "Lanternfold is installing Drupal into the selected website.";
// Same pattern as phpMyAdmin: %1 is the MySQL root password.
inline constexpr const char* kDrupalInstalledTitle = "Drupal Database Username and Password";
inline constexpr const char* kDrupalInstalledTextFormat =
    "Drupal has been installed into the selected website.\n\nThe database username is \"root\" and the password is \"%1\".";
inline constexpr const char* kInstallJoomlaTitle = "Installing Joomla...";
inline constexpr const char* kInstallJoomlaDescription = "Lanternfold is installing Joomla into the selected website.";
inline constexpr const char* kJoomlaInstalledTitle = "Joomla Database Username and Password";
inline constexpr const char* kJoomlaInstalledTextFormat =
    "Joomla has been installed into the selected website.\n\nThe database username is \"root\" and the password is \"%1\".";

// %1 the application, %2 what failed.
inline constexpr const char* kRecipeFailedTitleFormat = "%1 Could Not Be Installed";
// Filled with the failure reason that fail() in the recipe manager receives.
inline constexpr const char* kRecipeFailedTextFormat = "%1\n\nThe website's folder was left as it was. Check your internet connection and try again.";

} // namespace ltf
