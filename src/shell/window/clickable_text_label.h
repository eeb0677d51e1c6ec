#pragma once

#include <QLabel>

namespace ltf {

class ClickableTextLabel;

class ClickableTextLabelDelegate {
public:
    virtual ~ClickableTextLabelDelegate() = default;
    virtual void clickableLabelWasClicked(ClickableTextLabel* label) = 0;
};

// A right-aligned text label that can act as a link: in the link colour,
// with the pointing-hand cursor, telling its delegate of clicks.
class ClickableTextLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableTextLabel(QWidget* parent = nullptr);

    bool clickable() const { return m_clickable; }
    void setClickable(bool clickable);
    bool hasTrackingArea() const { return m_trackingArea; }

    ClickableTextLabelDelegate* clickDelegate() const { return m_clickDelegate; }
    void setClickDelegate(ClickableTextLabelDelegate* delegate) { m_clickDelegate = delegate; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_clickable = false;
    bool m_trackingArea = false;
    ClickableTextLabelDelegate* m_clickDelegate = nullptr; // not owned
};

} // namespace ltf
