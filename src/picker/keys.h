#pragma once

// Names shared by Lanternfold and LTFPicker for the browser picker.
namespace ltf {

// The shared settings suite both programs read and write.
inline constexpr const char* kUserDefaultsDefaultSharedDomain = "com.fernhollow.Lanternfold.kUserDefaultsDefaultSharedDomain";

// Keys of the shared suite.
inline constexpr const char* kSavedBrowsers = "kSavedBrowsers";
inline constexpr const char* kSavedDomains = "kSavedDomains";
inline constexpr const char* kUserDefaultsOnlyShowRunningBrowsers = "kUserDefaultsOnlyShowRunningBrowsers";
inline constexpr const char* kUserDefaultsShowFullPickerURL = "kUserDefaultsShowFullPickerURL";
inline constexpr const char* kUserDefaultsShowPickerOnActiveScreen = "kUserDefaultsShowPickerOnActiveScreen";

// Fields of a browser entry.
inline constexpr const char* kBrowserName = "name";
inline constexpr const char* kBrowserEnabled = "enabled";
inline constexpr const char* kBrowserPath = "path";
inline constexpr const char* kBrowserSortOrder = "sortOrder";
inline constexpr const char* kBrowserVersion = "version";
inline constexpr const char* kBrowserBundleID = "bundleID";

// Fields of a domain rule.
inline constexpr const char* kDomainName = "name";
inline constexpr const char* kDomainBrowserSelections = "browserSelections";

// A newly found browser's position key.
inline constexpr int kNewBrowserSortOrder = 999;

// The product name in lower case: an application whose name holds it is one
// of ours and never offered as a browser.
inline constexpr const char* kProductNameLowercase = "lanternfold";

// The companion program: its desktop file id (in place of a bundle
// identifier) and the socket its single instance listens on.
inline constexpr const char* kPickerDesktopId = "ltfpicker.desktop";
inline constexpr const char* kPickerSocketName = "ltfpicker.sock";

// Commands of the ltfpicker scheme.
inline constexpr const char* kPickerMakeDefaultURL = "ltfpicker://makeDefault";
inline constexpr const char* kPickerShowURL = "ltfpicker://show";
inline constexpr const char* kPickerHideURL = "ltfpicker://hide";
inline constexpr const char* kPickerQuitURL = "ltfpicker://quit";

// The picker panel.
inline constexpr const char* kPickerCellIdentifier = "BrowserPickerCollectionViewItem";
inline constexpr const char* kOpenURLsFormat = "Open %1 URLs";
inline constexpr const char* kCouldNotStartBrowserFormat = "%1 could not be started. Choose another browser.";
inline constexpr const char* kNoBrowserFoundText =
    "No web browser was found.\nInstall one, then choose Try Again (Return), or Cancel (Esc).";

} // namespace ltf
