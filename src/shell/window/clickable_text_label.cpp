/*
 * Implements a label that can act as a link: setClickable turns on hover tracking the first time
 * it is called and switches the text colour between the default palette's link and window-text
 * colours. Entering the label shows a pointing hand only while it is clickable, and a left-button
 * release on a clickable label calls the delegate, which the label does not own.
 */
#include "shell/window/clickable_text_label.h"

#include <QMouseEvent>

namespace ltf {

ClickableTextLabel::ClickableTextLabel(QWidget* parent)
    : QLabel(parent)
{
}

void ClickableTextLabel::setClickable(bool clickable)
{
    // Tracking is switched on once, on the first call; later calls only change the clickable
    // state, alignment and colour.
    if (!m_trackingArea) {
        // Entry and exit are reported from now on, whatever the size.
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover, true);
        m_trackingArea = true;
    }
    m_clickable = clickable;
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette colours = palette();
    // The colour comes from a default-constructed QPalette rather than the label's own palette, so
    // toggling back and forth always restores the same colours.
    colours.setColor(QPalette::WindowText, QPalette().color(clickable ? QPalette::Link : QPalette::WindowText));
    setPalette(colours);
}

void ClickableTextLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // Needs all three: a clickable label, the left button and a delegate; anything else leaves the
    // base class's handling alone.
    if (m_clickable && event->button() == Qt::LeftButton && m_clickDelegate)
        m_clickDelegate->clickableLabelWasClicked(this);
}

void ClickableTextLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    setCursor(m_clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ClickableTextLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
}

} // namespace ltf
