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
// What a window that follows a log says while it shows no text.  %1: the
// file, %2: why it could not be read.
inline constexpr const char* kFollowedLogMissingFormat = "The log %1 does not exist yet: nothing has been logged.";
inline constexpr const char* kFollowedLogEmptyFormat = "The log %1 is empty: nothing has been logged yet.";
inline constexpr const char* kFollowedLogUnreadableFormat = "The log %1 could not be read: %2.";
inline constexpr const char* kFollowedLogIsFolderReason = "it is a folder";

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


// ---- Applying changes

// Standard defaults keys.
inline constexpr const char* kModifyEtcHosts = "modifyEtcHosts";
inline constexpr const char* kUserDefaultsHasInstalledStartSite = "kUserDefaultsHasInstalledStartSite";

// The virtual host Apache answers names no website has with: the start
// page's, in a file read before every other.  Apache reads the folder in
// byte order, and "+" comes before every character a website's file name
// (a host name) or the machine's 000-default.conf can start with.
inline constexpr const char* kDefaultVirtualHostFileName = "+default.conf";

// The batches of an apply, in the Vagrant project folder (the machine sees
// them below its /vagrant): the new files while Apache tests them (and, once
// refused, until the next apply), and the files Apache last ran with.  Each holds its virtual-host files in a folder named
// as the live one, beside the Vagrantfile and bootstrap.sh.
inline constexpr const char* kApplyFolderName = "apply";
inline constexpr const char* kStagedBatchName = "staged";
inline constexpr const char* kPreviousBatchName = "previous";
inline constexpr const char* kBatchSitesFolderName = "sites-available";
// Lists the virtual-host files of a batch while it is promoted; a promotion
// that a kill interrupted is finished from it at the next start.
inline constexpr const char* kPromotionMarkerName = "promoting";
// Stands in a batch once every file of it was kept (the previous batch).
inline constexpr const char* kBatchWholeMarkerName = "whole";
// Records an apply whose files are in place while Apache's verdict on them
// is not known yet, in the apply folder.
inline constexpr const char* kUnverifiedApplyName = "unverified";

// Apache's verdict on an apply.
inline constexpr const char* kApacheRefusedMessage = "Apache Refused the Changes";
inline constexpr const char* kApacheRefusedWebsiteFormat =
    "The virtual host of the website \"%1\" has an error, so Apache was not restarted and your changes were not "
    "applied. Correct the website's Apache directives, then use Save Changes again.\n\nApache says:\n%2";
inline constexpr const char* kApacheRefusedFormat =
    "Apache's configuration has an error, so Apache was not restarted and your changes were not applied. Correct "
    "it, then use Save Changes again.\n\nApache says:\n%1";
inline constexpr const char* kApacheRolledBackMessage = "Apache Did Not Start With the Changes";
// An apply interrupted before Apache's verdict (the program was killed or
// quit), checked at the next start.
inline constexpr const char* kInterruptedApplyRolledBackFormat =
    "Lanternfold ended while Apache restarted with your last changes. Apache did not start with them, so "
    "Lanternfold put the previous configuration back and Apache runs with it again. Your changes were not "
    "applied. Correct the problem, then use Save Changes again.\n\nApache says:\n%1";
inline constexpr const char* kApacheRolledBackFormat =
    "Apache stopped when it was restarted with your changes, so Lanternfold put the previous configuration back "
    "and Apache runs with it again. Your changes were not applied. Correct the problem, then use Save Changes "
    "again.\n\nApache says:\n%1";
inline constexpr const char* kApacheNotRunningMessage = "Apache Is Not Running";
inline constexpr const char* kApacheNotRunningFormat =
    "Apache could not be started with your changes, nor with the configuration it ran before, so your websites "
    "are not served and your changes were not applied. Correct the problem, then use Save Changes again."
    "\n\nApache says:\n%1";
inline constexpr const char* kMachineUnreachableMessage = "Changes Not Applied";
inline constexpr const char* kMachineUnreachableInformative =
    "Lanternfold could not reach the virtual machine to test Apache's configuration and restart it, so your "
    "changes were not applied. Make sure the virtual machine is running, then use Save Changes again.";
// The connection was lost while Apache restarted with an apply's files:
// whether it runs with them is not known, so the files it ran with before
// go back in place.
inline constexpr const char* kRestartUnconfirmedInformative =
    "Lanternfold lost the connection to the virtual machine while Apache restarted with your changes, so it could "
    "not see whether Apache runs with them. It put the previous configuration back in place, which Apache reads at "
    "its next restart, and your changes were not applied. Make sure the virtual machine is running, then use Save "
    "Changes again.";
// An apply that stopped before the machine was asked (the hosts file was
// not installed, the machine reload was refused, the files could not be
// written).
inline constexpr const char* kChangesNotAppliedMessage = "Changes Not Applied";
inline constexpr const char* kChangesNotAppliedInformative =
    "Your changes were not applied to the web server. Use Save Changes to try again.";

// Apache's verdict on a restart with the configuration in place (start-up,
// Power On, Restart, Resume).
inline constexpr const char* kApacheRestartRefusedMessage = "Apache Refused Its Configuration";
inline constexpr const char* kApacheRestartRefusedFormat =
    "Apache's configuration has an error, so Apache was not restarted.\n\nApache says:\n%1";
inline constexpr const char* kApacheStoppedFormat =
    "Apache stopped when it was restarted, so your websites are not served. Correct the problem, then use Save "
    "Changes or choose Restart in the Virtual Machine menu.\n\nApache says:\n%1";
// The machine could not be reached, or the connection was lost while the
// restart ran: whether Apache runs is not known.
inline constexpr const char* kApacheNotRestartedMessage = "Apache's Restart Not Confirmed";
inline constexpr const char* kApacheNotRestartedInformative =
    "Lanternfold could not reach the virtual machine to restart Apache, or lost the connection while Apache "
    "restarted, so it does not know whether Apache runs. Make sure the virtual machine is running, then choose "
    "Restart in the Virtual Machine menu.";
// What stands for Apache's words when it gave none.
inline constexpr const char* kApacheSaidNothing = "(nothing)";
// How much of Apache's message an alert quotes.
inline constexpr int kApacheMessageMaxLines = 12;
inline constexpr int kApacheMessageMaxCharacters = 2000;

// ---- Website backups

// A bundle: <backups folder>/<domainName>/<Unix seconds>.ltfp, a zip of
// three entries in this order.
inline constexpr const char* kBackupFileExtension = ".ltfp";
inline constexpr const char* kBackupPartialSuffix = ".part"; // while it is written
inline constexpr const char* kBackupInfoFileName = "Info.plist";
inline constexpr const char* kBackupContentsFileName = "contents.zip";
inline constexpr const char* kBackupDatabasesFileName = "db.zip";
// Keys of "Info.plist" beside the website's backupDictionary, and of the
// database rows of the export and restore sheets.
inline constexpr const char* kBackupCreatedKey = "created";
inline constexpr const char* kBackupDatabasesKey = "databases";
inline constexpr const char* kBackupRowName = "name";
inline constexpr const char* kBackupRowUUID = "uuid";
inline constexpr const char* kBackupRowSelected = "selected";
// One dump per database: <uuid>.sql in this folder of the project folder.
inline constexpr const char* kDumpFolderName = "LTFDBDUMPS";
inline constexpr const char* kDumpFileExtension = ".sql";
// The last line mysqldump writes when a dump is whole.
inline constexpr const char* kDumpCompletedMarker = "-- Dump completed";
inline constexpr const char* kDumpDoneLog = "DONE";
inline constexpr const char* kBackupWorkingFolderTemplate = "ltfbackups-XXXXXX";
// The restore script of one ticked database: its lasting account (%2,
// password %3) is made or taken, unlocked and given rights on the database
// alone (%4, its name as a pattern); only then is the database (%1) dropped
// and created anew, so a name that cannot be granted leaves it as it was.
// The account then loads the dump, owns the dump's triggers, views and
// routines, and is locked.
inline constexpr const char* kRestorePrepareFormat = "CREATE USER IF NOT EXISTS %2;\nALTER USER %2 IDENTIFIED BY '%3' ACCOUNT UNLOCK;\n"
                                                     "GRANT ALL PRIVILEGES ON %4.* TO %2;\n"
                                                     "DROP DATABASE IF EXISTS %1;\nCREATE DATABASE %1;\n";
// Accounts of restores: the lasting one of each restored database, and the
// temporary load users that older versions made (and a killed restore may
// have left).
inline constexpr const char* kRestoreAccountPrefix = "ltfd_";
inline constexpr const char* kRestoreTemporaryUserPrefix = "ltfr_";
// Names mysql lists that are not the user's databases ("Database" is the header).
inline constexpr const char* kMySQLHiddenDatabases[] = {"Database", "information_schema", "mysql",
                                                        "performance_schema", "sys"};

// ---- Machine definition and Vagrantfile

// The document type of the machine definition, and the text that stands for
// an empty text in its text fields.
inline constexpr const char* kWendleDocumentType = "wendle";
inline constexpr const char* kWendleNullText = "(null)";
// The files compiled into the Vagrant project folder.
inline constexpr const char* kVagrantfileName = "Vagrantfile";
inline constexpr const char* kBootstrapFileName = "bootstrap.sh";
// The user's own Vagrantfile template, directly in the support folder, and
// the template among the resources.
inline constexpr const char* kVagrantFileTemplateFileName = "VagrantFileTemplate.txt";
inline constexpr const char* kVagrantFileTemplateResource = "VagrantFileTemplate";
inline constexpr const char* kVagrantFileTemplateType = "txt";
// Placeholders of the Vagrantfile template, in the order they are filled.
inline constexpr const char* kTemplateDatePlaceholder = "{{{date}}}";
inline constexpr const char* kTemplatePreamblePlaceholder = "{{{preamble}}}";
inline constexpr const char* kTemplateBoxNamePlaceholder = "{{{boxName}}}";
inline constexpr const char* kTemplateBootstrapPlaceholder = "{{{bootstrap}}}";
inline constexpr const char* kTemplatePortForwardsPlaceholder = "{{{portForwards}}}";
inline constexpr const char* kTemplateSyncedDirectoriesPlaceholder = "{{{syncedDirectories}}}";
inline constexpr const char* kTemplateAdditionalCommandsPlaceholder = "{{{additionalVagrantCommands}}}";
// In the definition's script: the MySQL root password setting, shell-quoted.
inline constexpr const char* kBootstrapPasswordPlaceholder = "{{{mysqlRootPassword}}}";
// A box name stands bare between the template's quotes.
inline constexpr const char* kBoxNamePattern = "\\A[A-Za-z0-9._/-]*\\z";
inline constexpr const char* kBoxNameRefused =
    "its box name \"%1\" may hold only letters, digits, \".\", \"_\", \"-\" and \"/\"";
// Lines of the Vagrantfile.  The synced folder's two paths are Ruby
// single-quoted literals (the helper quotes them).
inline constexpr const char* kVagrantBootstrapLine = "\tconfig.vm.provision :shell, path: \"bootstrap.sh\"";
inline constexpr const char* kVagrantPortForwardFormat = "\tconfig.vm.network :forwarded_port, host: %1, guest: %2\n";
inline constexpr const char* kVagrantSyncedFolderFormat =
    "\tconfig.vm.synced_folder %1, %2, owner: \"%3\", group: \"%4\", mount_options: ['dmode=775', 'fmode=775']\n";
// Log lines of the compilation.
inline constexpr const char* kWendleRefusedFormat = "Machine definition %1 could not be read: %2";
inline constexpr const char* kWendleWriteFailedFormat = "Could not write %1";

// ---- Vagrant machine index and machine status

// Posted after every reread of Vagrant's machine index caused by a change on
// disk; the object is the table of machines.
inline constexpr const char* NOTE_MACHINE_INDEX_CHANGED = "NOTE_MACHINE_INDEX_CHANGED";

// Standard defaults keys written for the status pill.
inline constexpr const char* kVMStatusText = "vmStatusText";         // the own machine's state name
inline constexpr const char* kVMFullStatusText = "vmFullStatusText"; // the pill's main text
inline constexpr const char* kVMTaskTimer = "vmTaskTimer";           // elapsed time of a running command

// Vagrant's machine index: <VAGRANT_HOME or ~/.vagrant.d>/data/machine-index/index
inline constexpr const char* kVagrantHomeVariable = "VAGRANT_HOME";
inline constexpr const char* kVagrantHomeFolderName = ".vagrant.d";
inline constexpr const char* kMachineIndexRelativePath = "data/machine-index/index";
inline constexpr const char* kMachineIndexMachines = "machines";
inline constexpr const char* kMachineIndexName = "name";
inline constexpr const char* kMachineIndexProvider = "provider";
inline constexpr const char* kMachineIndexState = "state";
inline constexpr const char* kMachineIndexLocalDataPath = "local_data_path";

// A machine whose project folder path contains this is the program's own.
inline constexpr const char* kOwnMachinePathMarker = "com.fernhollow.Lanternfold";
// The machine name Vagrant uses when the Vagrantfile names none.
inline constexpr const char* kDefaultMachineName = "default";

// Machine states and the status texts made of them.
inline constexpr const char* kStatePowerOff = "poweroff";
inline constexpr const char* kStateRunning = "running";
inline constexpr const char* kStateSaved = "saved";
inline constexpr const char* kFullStatePoweredOff = "Virtual Machine is Powered Off";
inline constexpr const char* kFullStateRunning = "Virtual Machine is Running";
inline constexpr const char* kFullStatePaused = "Virtual Machine is Paused";
inline constexpr const char* kFullStateOtherFormat = "Virtual Machine is %1";
inline constexpr const char* kTasksCompleteFormat = "%1 | %2 of %3 Tasks Complete";

// Programs looked for in the search folders (a setting) to tell whether
// Vagrant and VirtualBox are installed.
inline constexpr const char* kVagrantProgramName = "vagrant";
inline constexpr const char* kVirtualBoxProgramName = "vboxwebsrv";

// ---- Vagrant command runner

// Standard defaults key: show a command's output window when it starts.
inline constexpr const char* kAutoShowLogWindow = "kAutoShowLogWindow";

// Every command line runs as: /bin/bash -c <line>
inline constexpr const char* kCommandShell = "/bin/bash";
inline constexpr const char* kCommandShellOption = "-c";

// The machine commands.  %1 is pathToVagrant, %2 the machine id (both
// quoted for the shell where needed); in the titles %1 is the friendly name.
inline constexpr const char* kVagrantUpFormat = "%1 up --provider virtualbox %2";
inline constexpr const char* kVagrantSuspendFormat = "%1 suspend %2";
inline constexpr const char* kVagrantResumeFormat = "%1 resume %2";
inline constexpr const char* kVagrantHaltFormat = "%1 halt %2";
inline constexpr const char* kVagrantDestroyFormat = "%1 destroy -f %2";
inline constexpr const char* kVagrantReloadFormat = "%1 reload %2";
inline constexpr const char* kVagrantUpdateBoxFormat = "%1 box update %2";

inline constexpr const char* kStatusStarting = "Virtual Machine is Starting...";
inline constexpr const char* kStatusPausing = "Virtual Machine is Pausing...";
inline constexpr const char* kStatusResuming = "Virtual Machine is Resuming...";
inline constexpr const char* kStatusStopping = "Virtual Machine is Stopping...";
inline constexpr const char* kStatusDestroying = "Destroying Virtual Machine...";
inline constexpr const char* kStatusRestarting = "Virtual Machine is Restarting...";
inline constexpr const char* kStatusUpdating = "Virtual Machine is Updating...";

inline constexpr const char* kTitleStartingFormat = "%1 - Starting...";
inline constexpr const char* kTitlePausingFormat = "%1 - Pausing...";
inline constexpr const char* kTitleResumingFormat = "%1 - Resuming...";
inline constexpr const char* kTitlePoweringOffFormat = "%1 - Powering Off...";
inline constexpr const char* kTitleDestroyingFormat = "%1 - Destroying...";
inline constexpr const char* kTitleRestartingFormat = "%1 - Restarting...";
inline constexpr const char* kTitleUpdatingFormat = "%1 - Updating Vagrant box...";

// Task identifiers: they name the command's log file ("Destory" as it has
// always been spelled in the log file names).
inline constexpr const char* kTaskUp = "Up";
inline constexpr const char* kTaskSuspend = "Suspend";
inline constexpr const char* kTaskResume = "Resume";
inline constexpr const char* kTaskHalt = "Halt";
inline constexpr const char* kTaskDestroy = "Destory";
inline constexpr const char* kTaskReload = "Reload";
inline constexpr const char* kTaskUpdate = "Update";
inline constexpr const char* kTaskSetup = "Setup";

// Expected output chunks of up and reload.
inline constexpr unsigned long kUpExpectedChunks = 25;
inline constexpr unsigned long kReloadExpectedChunks = 27;

// The machine set-up: cd <project folder> && <vagrant> up --provider virtualbox
// (vagrant runs only in the project folder)
inline constexpr const char* kSetupCommandFormat = "cd %1 && %2 up --provider virtualbox";
inline constexpr const char* kSetupWindowTitle = "Downloading and Creating Web Server...";
inline constexpr const char* kSetupAlreadyRunning = "The web server is already being created; not starting it again";

// The outcome of a command in its window's title, and its last line.
inline constexpr const char* kErrorTitleFormat = "Error: %1";
inline constexpr const char* kCompleteTitleFormat = "Complete: %1";
inline constexpr const char* kCompleteOutputLine = "===== COMPLETE =====";
// The elapsed time of the running command: (mm:ss).
inline constexpr const char* kTaskTimerFormat = "(%1:%2)";

// Refused commands (logged).
inline constexpr const char* kRefusedMachineIdFormat =
    "Not running vagrant %1: the machine id \"%2\" is not hexadecimal";
inline constexpr const char* kRefusedNoMachineFormat = "Not running vagrant %1: no machine was given";

// A pre-flight refusal while no one can answer (logged); %1 is the alert's title.
inline constexpr const char* kPreflightRefusedFormat = "Vagrant command refused: %1";
// Pre-flight alerts.
inline constexpr const char* kInstallNowButton = "Install Now...";
inline constexpr const char* kNoButton = "No";
inline constexpr const char* kVirtualBoxMissingMessage = "VirtualBox is Not Installed";
inline constexpr const char* kVirtualBoxMissingInformative =
    "VirtualBox is free software that Lanternfold uses to control your web server. It is either not installed "
    "on this computer, or it is in a location that Lanternfold couldn't find.\n\n"
    "Would you like to download and install VirtualBox now?";
inline constexpr const char* kVagrantMissingMessage = "Vagrant is Not Installed";
inline constexpr const char* kVagrantMissingInformative =
    "Vagrant is free software that Lanternfold uses to control your web server. It is either not installed "
    "on this computer, or it is in a location that Lanternfold couldn't find.\n\n"
    "Would you like to download and install Vagrant now?";
inline constexpr const char* kMachineMissingMessage = "Web Server is Not Installed";
inline constexpr const char* kMachineMissingInformative =
    "The web server that Lanternfold uses has not been installed.\n\n"
    "Would you like to download and install it now?";

// Installers (downloaded, then shown in the file manager).
inline constexpr const char* kVirtualBoxDownloadTitle = "Downloading VirtualBox...";
inline constexpr const char* kVirtualBoxDownloadDescription = "The VirtualBox install program is now downloading.";
inline constexpr const char* kVagrantDownloadTitle = "Downloading Vagrant...";
inline constexpr const char* kVagrantDownloadDescription = "The Vagrant install program is now downloading.";
inline constexpr const char* kHelperAppsDownloadTitle = "Downloading Helper Apps...";
inline constexpr const char* kHelperAppsDownloadDescription =
    "The install program is now downloading and will automatically open.";

// A failed installer download: %1 the URL, %2 what went wrong.
inline constexpr const char* kDownloadFailedMessage = "The download failed";
inline constexpr const char* kDownloadFailedInformativeFormat =
    "%1 could not be downloaded: %2\n\nCheck your internet connection and try again.";
inline constexpr const char* kDownloadFailedLogFormat = "Download of %1 failed: %2";

// VirtualBox counts as loaded when a line of the module list starts with this word.
inline constexpr const char* kVirtualBoxModuleName = "vboxdrv";

// ---- Download window

// The expected total beside the received byte count; %1 is the formatted total.
inline constexpr const char* kDownloadTotalFormat = "of %1";
inline constexpr const char* kDownloadCancelTitle = "Cancel";

} // namespace ltf
