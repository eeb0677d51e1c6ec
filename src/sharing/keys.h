#pragma once

// Names shared by the sharing services and their users: defaults keys,
// notification names, fixed texts and the fixed parts of their requests.

namespace ltf {

// ---- Notifications (posted by the Sharing preferences)
inline constexpr const char* NOTE_SHARING_CHANGED = "NOTE_SHARING_CHANGED";
inline constexpr const char* NOTE_SHARE_PIN_CHANGED = "NOTE_SHARE_PIN_CHANGED";

// ---- Standard defaults keys
inline constexpr const char* kShareLAN = "shareLAN";
inline constexpr const char* kSharePublic = "sharePublic";
inline constexpr const char* kSharePIN = "sharePIN";
inline constexpr const char* kShareUUID = "shareUUID";

// ---- Public tunnels (the ngrok agent)

inline constexpr const char* kNgrokStartArgument = "start";
inline constexpr const char* kNgrokNoneArgument = "--none";
inline constexpr const char* kNgrokTunnelsPath = "/api/tunnels";

// The one-tunnel sheet; %1 is the website that holds the tunnel.
inline constexpr const char* kTunnelExistsMessage = "A web tunnel has already been established";
inline constexpr const char* kTunnelExistsInformative =
    "A maximum of one connection is allowed to the ngrok service at a time. Would you like to close your "
    "existing connection (%1) and begin a new one, or leave the existing one running?";
inline constexpr const char* kTunnelCloseExistingButton = "Close Existing and Begin New Connection";
inline constexpr const char* kTunnelLeaveExistingButton = "Leave Existing Connection Running";
// The sheet of a failed create request.
inline constexpr const char* kTunnelFailedMessage = "Unable to establish connection";
inline constexpr const char* kTunnelFailedInformative =
    "Lanternfold was unable to establish a tunnel to the ngrok service. Please try again.";
inline constexpr const char* kOKButton = "OK";

// ---- Share service (below Environment::shareServiceBaseURL)
inline constexpr const char* kPublishSharePath = "/publishPublicShare.php";
inline constexpr const char* kUnpublishSharePath = "/unpublishPublicShare.php";
inline constexpr const char* kChangeUUIDPath = "/changeUUID.php";
inline constexpr const char* kNgrokIsNil = "ngrok is nil";

// ---- LAN announcements
inline constexpr const char* kMachineServiceType = "_ltf._tcp.";
inline constexpr const char* kWebsiteServiceType = "_http._tcp.";
inline constexpr const char* kMachineServiceNameFormat = "Lanternfold %1";
inline constexpr int kMachineServicePort = 80;
inline constexpr const char* kProviderName = "Lanternfold";
inline constexpr const char* kFetchHostQueueName = "fetchHostQueue";
// Posted (no object) when the websites that cannot be announced, or why, change.
inline constexpr const char* NotificationLANAnnouncementsDidChange = "NotificationLANAnnouncementsDidChange";

// ---- Live refresh
inline constexpr const char* kRefreshMessage = "refresh";
// Pages only ever send short messages; anything larger is refused.
inline constexpr int kRefreshMaxIncomingMessageSize = 4096;

} // namespace ltf
