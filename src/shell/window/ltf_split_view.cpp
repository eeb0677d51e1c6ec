#include "shell/window/ltf_split_view.h"

#include <QChildEvent>

#include <cmath>

namespace ltf {

LTFSplitView::LTFSplitView(QWidget* parent)
    : QSplitter(Qt::Horizontal, parent)
{
    setChildrenCollapsible(false);
    setOpaqueResize(true);
}

void LTFSplitView::setMinimumSplitViewSize(double size)
{
    m_minimumSplitViewSize = size;
    constrainPanes();
}

void LTFSplitView::setMaximumSplitViewSize(double size)
{
    m_maximumSplitViewSize = size;
    constrainPanes();
}

void LTFSplitView::childEvent(QChildEvent* event)
{
    QSplitter::childEvent(event);
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)
        constrainPanes();
}

void LTFSplitView::constrainPanes()
{
    // The divider's limits are the first pane's; only the second pane
    // takes up a change of the split view's own size.
    if (count() > 0) {
        widget(0)->setMinimumWidth(static_cast<int>(std::lround(m_minimumSplitViewSize)));
        widget(0)->setMaximumWidth(static_cast<int>(std::lround(m_maximumSplitViewSize)));
        setStretchFactor(0, 0);
    }
    if (count() > 1)
        setStretchFactor(1, 1);
}

} // namespace ltf
