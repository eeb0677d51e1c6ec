#pragma once

// Names of the preferences and auxiliary windows: defaults keys, paths and
// fixed texts.

namespace ltf {

// ---- About window

// The version line; %1 is the short version string.
inline constexpr const char* kAboutVersionFormat = "Version %1";
// The maker's notice; %1 is the current year.
inline constexpr const char* kAboutCopyrightFormat = "Copyright \u00a9 2014\u2013%1 Fernhollow. All rights reserved.";
// Pages of the maker's website (below kMakerWebsiteBaseURL).
inline constexpr const char* kAcknowledgmentsPagePath = "/lanternfold/acknowledgments/";
inline constexpr const char* kAboutSupportPagePath = "/support/";

// ---- Feedback window

inline constexpr const char* kFeedbackTitleFormat = "%1 Feedback";
// Info values read for the request and the title.
inline constexpr const char* kInfoDisplayName = "CFBundleDisplayName";
inline constexpr const char* kInfoBundleVersion = "CFBundleVersion";
inline constexpr const char* kInfoSubmitFeedbackURL = "OFSubmitFeedbackURL";

// Request body keys and values.
inline constexpr const char* kFeedbackAppName = "appname";
inline constexpr const char* kFeedbackAppVersion = "appversion";
inline constexpr const char* kFeedbackSystemVersion = "systemversion";
inline constexpr const char* kFeedbackAppStore = "appstore";
inline constexpr const char* kFeedbackEmail = "email";
inline constexpr const char* kFeedbackType = "type";
inline constexpr const char* kFeedbackMessage = "message";
inline constexpr const char* kFeedbackImportance = "importance";
inline constexpr const char* kFeedbackCritical = "critical";
inline constexpr const char* kFeedbackTypeSupport = "support";
inline constexpr const char* kFeedbackTypeFeature = "feature";
inline constexpr const char* kFeedbackTypeBug = "bug";
// The bug report's message; %1 the expected behaviour, %2 the steps.
inline constexpr const char* kFeedbackBugFormat =
    "What did you expect to happen?\n%1\n\nWhat steps will reproduce the problem?\n%2";

inline constexpr const char* kNoEmailMessage = "You haven't entered your email address.";
inline constexpr const char* kNoEmailInformative =
    "Providing your email address along with your feedback is optional, but please note that we won't be able to "
    "respond to you if it is not provided.";
inline constexpr const char* kAddEmailButton = "Add Email Address";
inline constexpr const char* kSendWithoutEmailButton = "Send Without Email Address";
inline constexpr const char* kFeedbackSentMessage = "Feedback Sent!";
inline constexpr const char* kFeedbackSentInformative = "Your feedback was successfully sent. Thank you!";
inline constexpr const char* kFeedbackFailedMessage = "Unable To Send Feedback";
inline constexpr const char* kFeedbackFailedInformative =
    "We were unable to send your feedback due to a network error. Please try again.";

// ---- Newsletter window

// Standard defaults key: the service confirmed the subscription.
inline constexpr const char* kNewsletterSubscribed = "newsletterSubscribed";
// Below kNewsletterServiceBaseURL.
inline constexpr const char* kNewsletterSubscribePath = "/subscribe";
inline constexpr const char* kNewsletterFieldEmail = "email";
inline constexpr const char* kNewsletterFieldList = "list";
inline constexpr const char* kNewsletterFieldBoolean = "boolean";
inline constexpr const char* kNewsletterBooleanValue = "true";

// The service's answers.
inline constexpr const char* kNewsletterAnswerSubscribed = "1";
inline constexpr const char* kNewsletterAnswerAlreadySubscribed = "Already subscribed.";
inline constexpr const char* kNewsletterAnswerInvalidEmail = "Invalid email address.";

inline constexpr const char* kNewsletterNoEmailMessage = "Please Enter Your Email Address";
inline constexpr const char* kNewsletterNoEmailInformative = "You must enter a valid email address to subscribe.";
inline constexpr const char* kNewsletterSuccessMessage = "Success!";
inline constexpr const char* kNewsletterSuccessInformative =
    "You have been successfully subscribed to our newsletter. Thanks for your interest!";
inline constexpr const char* kNewsletterAlreadyMessage = "That email address is already subscribed.";
inline constexpr const char* kNewsletterAlreadyInformative =
    "Your email address is already a member of our newsletter. If you're not receiving our emails, please check "
    "your spam folder. Our newsletter is sent from news@lanternfold.app.";
inline constexpr const char* kNewsletterInvalidMessage = "Invalid email address.";
inline constexpr const char* kNewsletterInvalidInformative = "The email address you entered is not valid.";
inline constexpr const char* kNewsletterOopsMessage = "Oops! Something went wrong.";
inline constexpr const char* kNewsletterOopsInformative =
    "We encountered an error when trying to subscribe you. Try again?";

// ---- Preferences window

// The program's page (below kMakerWebsiteBaseURL), opened by openAppStore.
inline constexpr const char* kProductPagePath = "/lanternfold/";
inline constexpr const char* kNewPINMessage = "Generate New PIN?";
inline constexpr const char* kNewPINInformative = "Generating a new PIN will disconnect all previously paired clients.";
// Standard defaults key: LTFPicker shows its tray icon (told by ltfpicker:// commands).
inline constexpr const char* kShowStatusItem = "kShowStatusItem";
inline constexpr const char* kIsDefaultBrowserText = "LTFPicker is your default web browser.";
inline constexpr const char* kIsNotDefaultBrowserText = "LTFPicker is not your default web browser.";

} // namespace ltf
