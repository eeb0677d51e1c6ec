// Lanternfold: keeps local development websites and serves them from Apache
// inside a Vagrant machine.
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/shared_instance.h"
#include "platform/url_events.h"
#include "platform/workspace.h"
#include "quit_signals.h"
#include "shell/app_delegate.h"
#include "shell/scripting_bus.h"
#include "window_factory.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lanternfold"));
    QApplication::setOrganizationDomain(QStringLiteral("fernhollow.com"));
    QApplication::setDesktopFileName(QStringLiteral("lanternfold"));
    // The program keeps running without windows, like a menu-bar program.
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a second launch hands its URLs over and exits.
    ltf::UrlEvents urlEvents(QStringLiteral("lanternfold.sock"));
    QStringList urls = QApplication::arguments();
    urls.removeFirst();
    if (!urlEvents.claimOrForward(urls))
        return 0;
    // Started from the build folder: lanternfold:// links need a .desktop file.
    ltf::Workspace::installOwnDesktopEntry(QStringLiteral("lanternfold.desktop"),
                                           ltf::Bundle::pathForResource(QStringLiteral("lanternfold"), QStringLiteral("desktop")));

    ltf::AppDelegate delegate;
    delegate.setWindowFactory(ltf::preferencesWindowFactory());
    delegate.applicationWillFinishLaunching();
    urlEvents.setURLHandler([&delegate](const QString& url) { delegate.handleURLEvent(url); });
    urlEvents.setReopenHandler([&delegate] { delegate.applicationShouldHandleReopen(); });

    // Every way of quitting goes through the deferred quit.
    auto requestQuit = [&delegate] {
        delegate.applicationShouldTerminate([&delegate] {
            delegate.applicationWillTerminate();
            QApplication::quit();
        });
    };
    QuitSignals quitSignals(requestQuit);
    QObject::connect(&delegate, &ltf::AppDelegate::quitRequested, &app, requestQuit);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [requestQuit](QSessionManager&) { requestQuit(); });

    // Scripts reach the program on the user's session bus once the store is open.
    ltf::LTFApplication application(delegate);
    ltf::ScriptingBus scripting(application);
    QTimer::singleShot(0, &app, [&delegate, &urlEvents, &scripting] {
        delegate.applicationDidFinishLaunching();
        scripting.registerOnSessionBus();
        urlEvents.deliver();
    });
    const int status = QApplication::exec();
    // The services go while the application object still exists.
    ltf::SharedInstances::resetAll();
    ltf::Defaults::resetAll();
    return status;
}
