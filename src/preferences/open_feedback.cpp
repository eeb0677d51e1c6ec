/*
 * Each OpenFeedback creates its own feedback window and links the window back to itself. The three
 * present calls reach that window only while it still exists, because the QPointer turns null once
 * the window frees itself.
 */
#include "preferences/open_feedback.h"

#include "preferences/of_controller.h"

namespace ltf {

OpenFeedback::OpenFeedback()
    : m_windowController(new OFController())
{
    m_windowController->openFeedback = this;
}

OpenFeedback::~OpenFeedback()
{
    // A shown window outlives this object; only a window that was never shown is deleted here.
    if (m_windowController && !m_windowController->isVisible())
        delete m_windowController.data();
}

OFController* OpenFeedback::windowController() const
{
    return m_windowController;
}

void OpenFeedback::presentFeedbackPanelForSupport()
{
    if (m_windowController)
        m_windowController->presentFeedbackPanelForSupport();
}

void OpenFeedback::presentFeedbackPanelForFeature()
{
    if (m_windowController)
        m_windowController->presentFeedbackPanelForFeature();
}

void OpenFeedback::presentFeedbackPanelForBug()
{
    if (m_windowController)
        m_windowController->presentFeedbackPanelForBug();
}

} // namespace ltf
