#pragma once

// The main window and the windows of the preferences subsystem, as main()
// hands them to the application delegate.  Header only, so that tests make
// the same windows.
#include "preferences/about_window_controller.h"
#include "preferences/newsletter_window_controller.h"
#include "preferences/open_feedback.h"
#include "preferences/preferences_window_controller.h"
#include "shell/window/main_window_controller.h"
#include "shell/window_factory.h"

#include <memory>

namespace ltf {

inline WindowFactory windowFactory()
{
    return {
        .mainWindow = makeMainWindow,
        .aboutWindow = [] { return new AboutWindowController(); },
        .newsletterWindow = [] { return new NewsletterWindowController(); },
        .openFeedback = [](FeedbackTab tab) -> std::unique_ptr<QObject> {
            auto feedback = std::make_unique<OpenFeedback>();
            if (tab == FeedbackTab::Support)
                feedback->presentFeedbackPanelForSupport();
            else if (tab == FeedbackTab::Feature)
                feedback->presentFeedbackPanelForFeature();
            else
                feedback->presentFeedbackPanelForBug();
            return feedback;
        },
        .preferencesWindow = [] { return new PreferencesWindowController(); },
    };
}

} // namespace ltf
