#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QMainWindow;

namespace ltf {

class AppDelegate;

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

// What the application delegate asks of the main window, which the
// application does not know by type.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual QMainWindow* window() const = 0;
    virtual void showWindow() = 0;
    // Saves the field of the detail form still being edited.
    virtual void commitPendingEdit() = 0;
};

// How the application delegate makes the main window and the windows of
// the preferences subsystem, which the application does not know by type.
// main() fills it in; a slot left empty (as tests leave some) makes no
// window.  Every window made here but the main window frees itself when it
// closes.
struct WindowFactory {
    // The main window, made the first time it is shown and kept by the
    // delegate.
    std::function<std::unique_ptr<MainWindow>(AppDelegate* delegate)> mainWindow = {};
    // A new about window, not shown yet.
    std::function<QWidget*()> aboutWindow = {};
    // A new newsletter window, not shown yet.
    std::function<QWidget*()> newsletterWindow = {};
    // A new feedback front object, its window shown on tab.
    std::function<std::unique_ptr<QObject>(FeedbackTab tab)> openFeedback = {};
    // A new preferences window (also a PreferencesPanes), not shown yet.
    std::function<QWidget*()> preferencesWindow = {};
};

} // namespace ltf
