#pragma once

#include <QObject>
#include <QPointer>

namespace ltf {

class OFController;

// The front object of the feedback window: each one loads a new window.
// Dropping it leaves a shown window open (the window frees itself when
// closed); a window it never showed goes with it.
class OpenFeedback : public QObject {
    Q_OBJECT
public:
    OpenFeedback();
    ~OpenFeedback() override;

    void presentFeedbackPanelForSupport();
    void presentFeedbackPanelForFeature();
    void presentFeedbackPanelForBug();

    // Null once the window has closed.
    OFController* windowController() const;

private:
    QPointer<OFController> m_windowController;
};

} // namespace ltf
