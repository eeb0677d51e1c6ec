#pragma once

#include <QSplitter>

namespace ltf {

// The split view of the main window: the first pane (the sidebar) stays
// between the minimum and maximum width whichever way the divider is
// dragged, and keeps its width when the window is resized.
class LTFSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit LTFSplitView(QWidget* parent = nullptr);

    double minimumSplitViewSize() const { return m_minimumSplitViewSize; }
    void setMinimumSplitViewSize(double size);
    double maximumSplitViewSize() const { return m_maximumSplitViewSize; }
    void setMaximumSplitViewSize(double size);

protected:
    void childEvent(QChildEvent* event) override;

private:
    void constrainPanes();

    double m_minimumSplitViewSize = 150;
    double m_maximumSplitViewSize = 300;
};

} // namespace ltf
