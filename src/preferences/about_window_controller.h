#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace Ui {
class AboutWindowController;
}

namespace ltf {

// The about window: the version, the maker's notice and two pages of the
// maker's website.  The controller is the window; it is filled when it is
// created (the year of the notice is taken then) and frees itself when
// closed.  Main thread.
class AboutWindowController : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindowController(QWidget* parent = nullptr);
    ~AboutWindowController() override;

    void showWindow();
    // Fills the window: background dragging, the notice and the version line.
    void setup();

    // Open the acknowledgments page and the support page in the browser.
    void acknowlegments();
    void support();

    QLabel* lblVersion() const;
    QLabel* lblCopyright() const;
    QPushButton* acknowledgmentsButton() const;
    QPushButton* supportButton() const;

private:
    std::unique_ptr<Ui::AboutWindowController> m_ui;
};

} // namespace ltf
