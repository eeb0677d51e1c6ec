#pragma once

// Names of LTFPicker's own settings and menu.
namespace ltf::browser {

// LTFPicker's own settings domain (not the shared suite).
inline constexpr const char* kPickerDefaultsDomain = "com.fernhollow.lanternfold.LTFPicker";
inline constexpr const char* kShowStatusItem = "kShowStatusItem";

inline constexpr const char* kStatusIconName = "LTFPickerStatusIcon";
inline constexpr const char* kWarningIconName = "warning";

inline constexpr const char* kNotDefaultBrowserTitle = "Lanternfold is Not Your Default Browser...";
inline constexpr const char* kUseRunningBrowsersTitle = "Use Running Browsers";
inline constexpr const char* kOpenLanternfoldTitle = "Open Lanternfold...";
inline constexpr const char* kQuitTitle = "Quit Lanternfold";

inline constexpr const char* kLanternfoldApplicationName = "Lanternfold";
inline constexpr const char* kLanternfoldMakeDefaultURL = "lanternfold://makeDefault";

} // namespace ltf::browser
