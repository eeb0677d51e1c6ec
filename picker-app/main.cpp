// LTFPicker: the companion of Lanternfold that routes every link to the
// right browser.
#include "app_delegate.h"

#include "picker/browser_helper.h"
#include "picker/keys.h"
#include "platform/defaults.h"
#include "platform/shared_instance.h"
#include "platform/url_events.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    // One instance per user receives every link.  A later launch hands its
    // links over and ends before it builds an application: that is the
    // launch every clicked link makes.
    QStringList urls;
    for (int i = 1; i < argc; ++i)
        urls << QString::fromLocal8Bit(argv[i]);
    ltf::UrlEvents urlEvents(QString::fromLatin1(ltf::kPickerSocketName));
    if (!urlEvents.claimOrForward(urls))
        return 0;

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
    urlEvents.setURLHandler([&delegate](const QString& url) { delegate.handleURLEvent(url); });
    QObject::connect(&delegate, &ltf::browser::AppDelegate::terminateRequested, &app, &QApplication::quit, Qt::QueuedConnection);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate, [&delegate](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            delegate.applicationDidResignActive();
    });

    QTimer::singleShot(0, &app, [&delegate, &urlEvents] {
        delegate.applicationDidFinishLaunching();
        urlEvents.deliver();
    });
    const int status = QApplication::exec();
    ltf::SharedInstances::resetAll();
    ltf::Defaults::resetAll();
    return status;
}
