#pragma once

#include <QLabel>
#include <QWidget>

#include <memory>

namespace Ui {
class FloatingURLWindowController;
}

namespace ltf {

// The caption under the picker panel: the link's host, the whole link, or
// the number of waiting links.  The controller is the window itself.
class FloatingURLWindowController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;
    static constexpr int kPadding = 16;

    explicit FloatingURLWindowController(QWidget* parent = nullptr);
    ~FloatingURLWindowController() override;

    QLabel* textfield() const;
    // Shows the text and sizes the window to it: text width + 16, height 36.
    void setURLString(const QString& text);

private:
    std::unique_ptr<Ui::FloatingURLWindowController> m_ui;
};

} // namespace ltf
