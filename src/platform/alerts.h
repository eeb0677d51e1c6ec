#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ltf {

// One alert: a message, an informative text, buttons and an optional
// suppression check box ("Do not show this message again").
struct Alert {
    enum class Style { Warning, Informational, Critical };

    // Both texts are shown as plain text, whatever they hold.
    QString messageText;
    QString informativeText;
    // Text the user may need to keep (what could not be stored, say): shown
    // whole below the texts in a read-only area that selects and copies by
    // mouse and keyboard, with a Copy button that copies all of it and
    // leaves the alert open.  Empty: none.
    QString copyableText;
    QStringList buttons; // in order; none means one "OK"
    // The button Return presses: the first, unless a destructive question
    // makes its safe answer the default.
    int defaultButton = 0;
    // The button Escape (and closing the alert) presses; -1: the one titled
    // "Cancel", else "No", else the last.
    int escapeButton = -1;
    bool showsSuppressionButton = false;
    QString suppressionButtonTitle; // empty: "Do not show this message again"
    bool suppressionState = false;  // the box's initial state
    Style style = Style::Warning;

    QStringList buttonTitles() const; // buttons, or {"OK"} when none are given
    // defaultButton and escapeButton as indexes into buttonTitles().
    int defaultButtonIndex() const;
    int escapeButtonIndex() const;
};

struct AlertResponse {
    int buttonIndex = 0;     // index into Alert::buttonTitles(); Alerts::kCancelled when closed unanswered
    bool suppressed = false; // the suppression box's state when the alert closed
};

// What a scripted presenter saw: the alert and how it was shown.
struct AlertRecord : Alert {
    bool sheet = false;       // as a sheet on a window (else application-modal)
    QPointer<QWidget> window; // the sheet's window
};

// Shows alerts as sheets on a window (window-modal, the call returns at once
// and the completion runs later) or application-modal (the call returns the
// answer).  Main thread.  Tests install a ScriptedAlertPresenter.
class Alerts {
public:
    using Completion = std::function<void(int buttonIndex, bool suppressed)>;

    class Presenter {
    public:
        virtual ~Presenter() = default;
        virtual void beginSheet(const Alert& alert, QWidget* window, Completion completion) = 0;
        virtual AlertResponse runModal(const Alert& alert) = 0;
    };

    // A sheet on window (application-modal, but still returning at once,
    // when window is null).  The completion runs once on the main thread.
    static void beginSheet(const Alert& alert, QWidget* window, Completion completion);
    static AlertResponse runModal(const Alert& alert);

    // The answer of an alert closed without one.
    static constexpr int kCancelled = -1;
    // Closes every open alert, sheet and dialog (file choosers included)
    // as cancelled, for a quit that nobody can answer them in: a sheet's
    // completion does not run, runModal() answers kCancelled, a chooser
    // completes with nothing, any other dialog is rejected.
    static void cancelAll();

    // Replaces the presenter; an empty pointer restores the message boxes.
    // Reset between tests together with the single instances.
    static void setPresenter(std::shared_ptr<Presenter> presenter);
    static std::shared_ptr<Presenter> presenter();
};

// The real thing: QMessageBox (open() window-modal for sheets, exec() for
// application-modal alerts).
class MessageBoxPresenter : public Alerts::Presenter {
public:
    void beginSheet(const Alert& alert, QWidget* window, Alerts::Completion completion) override;
    AlertResponse runModal(const Alert& alert) override;
};

// For tests: records every alert and answers with scripted responses in
// order; with none left it answers the first button (index 0).  Sheet
// completions run later on the main loop, as a real sheet's would.
class ScriptedAlertPresenter : public Alerts::Presenter {
public:
    void answer(int buttonIndex, bool suppressed = false);

    void beginSheet(const Alert& alert, QWidget* window, Alerts::Completion completion) override;
    AlertResponse runModal(const Alert& alert) override;

    QList<AlertRecord> alerts() const;

private:
    AlertResponse next(const Alert& alert, QWidget* window, bool sheet);

    mutable std::mutex m_mutex;
    std::deque<AlertResponse> m_answers;
    QList<AlertRecord> m_alerts;
};

} // namespace ltf
