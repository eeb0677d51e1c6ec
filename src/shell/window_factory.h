#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace ltf {

// The tabs of the feedback window.
enum class FeedbackTab { Support, Feature, Bug };

// What the application delegate asks of the preferences window, which the
// shell does not know by type: the panes it opens the window on.
class PreferencesPanes {
public:
    virtual ~PreferencesPanes() = default;
    virtual void showBackups() = 0;
    virtual void showBrowser() = 0;
    // The toolbar's selected item ("General", "Sharing", "Backups", "Browsers").
    virtual void setSelectedItemIdentifier(const QString& identifier) = 0;
};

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
    // A new preferences window (also a PreferencesPanes), not shown yet.
    std::function<QWidget*()> preferencesWindow;
};

} // namespace ltf
