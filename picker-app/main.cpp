// LTFPicker: the companion of Lanternfold that routes every link to the
// right browser.
#include "app_delegate.h"
#include "waiting_links.h"

#include "picker/browser_helper.h"
#include "picker/browser_picker_window_controller.h"
#include "picker/keys.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "platform/single_instance.h"
#include "platform/url_events.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <csignal>

namespace {

// Ends the program once the picker panel is not shown: at once, or when the
// panel closes after the user's choice.
class QuitWhenNoPanel : public QObject {
public:
    void check()
    {
        ltf::BrowserPickerWindowController* panel = ltf::BrowserHelper::sharedInstance().pickerWindowController();
        if (panel && panel->window()->isVisible())
            panel->window()->installEventFilter(this);
        else
            QCoreApplication::quit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Trying again closes the panel and may show it at once again.
        if (event->type() == QEvent::Hide)
            QTimer::singleShot(0, this, &QuitWhenNoPanel::check);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // One instance per user receives every link.  A later launch hands its
    // links over and ends before it builds an application, with 1 when one
    // was refused or not taken.  (Launches through the ltfpicker launcher
    // hand over without ever starting this program.)
    QStringList urls;
    for (int i = 1; i < argc; ++i)
        urls << QString::fromStdString(ltf::single_instance::encodeInvalidUtf8(argv[i]));
    ltf::UrlEvents urlEvents(QString::fromLatin1(ltf::kPickerSocketName));
    if (!urlEvents.claimOrForward(urls))
        return urlEvents.allTaken() ? 0 : 1;
    // A log line to a standard error that nobody reads any more is lost, not fatal.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LTFPicker"));
    QApplication::setOrganizationDomain(QStringLiteral("fernhollow.com"));
    QApplication::setDesktopFileName(QStringLiteral("ltfpicker"));
    // A status-bar program: it runs on without windows.
    QApplication::setQuitOnLastWindowClosed(false);
    urlEvents.listen();

    // Started from its build folder, it has no .desktop file yet: the one it
    // writes names the launcher beside it.
    ltf::BrowserHelper::registerPicker();

    ltf::browser::AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    bool refused = false;
    urlEvents.setLinkHandler([&delegate, &refused](const QString& url, const QString& workingFolder) {
        const bool taken = delegate.handleURLEvent(url, workingFolder);
        refused = refused || !taken;
        return taken;
    });
    // Links waiting in the panel are kept beside the socket while they wait.
    ltf::browser::WaitingLinks waiting(urlEvents.socketPath().isEmpty() ? QString() : urlEvents.socketPath() + QStringLiteral(".waiting"));
    // From the moment it goes, links wait for the next LTFPicker: those
    // handed over from then on, and those waiting in the panel.
    QObject::connect(&delegate, &ltf::browser::AppDelegate::terminateRequested, &app, [&urlEvents, &app, &waiting] {
        waiting.keepForNextStart();
        urlEvents.stopTaking();
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate, [&delegate](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            delegate.applicationDidResignActive();
    });

    // Without a private folder for its socket no later launch reaches this
    // one: it routes the links it was started with and ends.
    const bool alone = urlEvents.socketPath().isEmpty() && !urls.isEmpty();
    QuitWhenNoPanel quitWhenNoPanel;
    QTimer::singleShot(0, &app, [&] {
        delegate.applicationDidFinishLaunching();
        // Links that waited in the panel when the last LTFPicker went come first.
        for (const QString& link : waiting.leftOver()) {
            ltf::Log::write(QStringLiteral("Routing again a link that waited when the program last went away: %1").arg(link.left(200)));
            delegate.handleURLEvent(link);
        }
        waiting.follow();
        urlEvents.deliver();
        if (alone)
            quitWhenNoPanel.check();
    });
    const int status = QApplication::exec();
    ltf::SharedInstances::resetAll();
    ltf::Defaults::resetAll();
    return status != 0 ? status : alone && refused ? 1 : 0;
}
