#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>

namespace ltf {

// The tabs of the feedback window.
enum class FeedbackTab { Support, Feature, Bug };

// How the application delegate makes the windows of the preferences
// subsystem, which the shell does not know by type.  main() fills it in;
// a slot left empty makes no window.  Every window made here frees itself
// when it closes.
struct WindowFactory {
    // A new about window, not shown yet.
    std::function<QWidget*()> aboutWindow;
    // A new newsletter window, not shown yet.
    std::function<QWidget*()> newsletterWindow;
    // A new feedback front object, its window shown on tab.
    std::function<std::unique_ptr<QObject>(FeedbackTab tab)> openFeedback;
};

} // namespace ltf
