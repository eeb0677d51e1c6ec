#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QMenuBar;
class QPushButton;
class QTimer;

namespace ltf {

// The images of the welcome window's steps, by name: "thumbs-up" (a
// finished step) and "arrow-right" (a pending one), drawn at twice the
// logical size for sharp displays.  No image for other names.
QPixmap namedWelcomeImage(const QString& name);

// The window shown in place of the main window while Vagrant, VirtualBox or
// the program's machine is missing.  It guides the user through two steps:
// installing the helper applications and creating the machine.  Once a
// second it tests the components; when the machine is in Vagrant's index and
// the set-up started from this window has ended, it posts
// NOTE_SETUP_COMPLETE (once) and stops testing.
//
// The controller is the window itself (window() answers it).  Its
// preparation and its first test run when it is created; closing the window
// stops the test (the delegate frees the window then).  The window moves
// when its background is dragged.  Main thread.
class WelcomeWindowController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInspectionIntervalMs = 1000;

    explicit WelcomeWindowController(QWidget* parent = nullptr);
    ~WelcomeWindowController() override;

    void showWindow();

    // ---- Actions of the window's buttons
    // Downloads the combined installer of VirtualBox and Vagrant.
    void installHelperApps();
    // Creates the machine (after the pre-flight without the machine test).
    void setupVM();
    void openSupport();
    void openMoreInfo();

    // (Re)starts the once-a-second test; one timer at most.
    void startInspectionTimer();
    // One test of the components.
    void inspectComponents();
    // Prepares the window: background dragging and the version line.
    void setup();

    bool setupIsComplete() const { return m_setupIsComplete; }
    QTimer* inspectionTimer() const { return m_inspectionTimer; }

    QLabel* lblVersion() const { return m_lblVersion; }
    // The step images; each carries the name of the image it shows in its
    // "imageName" property.
    QLabel* btnApps() const { return m_btnApps; }
    QLabel* btnVirtualMachine() const { return m_btnVirtualMachine; }
    static QString imageNameOf(const QLabel* imageView);

    // The window's menus (the application delegate fills them in).
    QMenuBar* menuBar() const { return m_menuBar; }
    QPushButton* installHelperAppsButton() const { return m_installHelperAppsButton; }
    QPushButton* setupVMButton() const { return m_setupVMButton; }
    QPushButton* supportButton() const { return m_supportButton; }
    QPushButton* moreInfoButton() const { return m_moreInfoButton; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    static void setImage(QLabel* imageView, const char* name);

    QPointer<QLabel> m_lblVersion;
    QPointer<QLabel> m_btnApps;
    QPointer<QLabel> m_btnVirtualMachine;
    QMenuBar* m_menuBar = nullptr;
    QPushButton* m_installHelperAppsButton = nullptr;
    QPushButton* m_setupVMButton = nullptr;
    QPushButton* m_supportButton = nullptr;
    QPushButton* m_moreInfoButton = nullptr;
    QTimer* m_inspectionTimer = nullptr;
    bool m_setupIsComplete = false;
};

} // namespace ltf
