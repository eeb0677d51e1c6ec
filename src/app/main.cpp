// Lanternfold: keeps local development websites and serves them from Apache
// inside a Vagrant machine.
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/deferred_icon_style.h"
#include "platform/dispatch.h"
#include "platform/font_warmup.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "platform/url_events.h"
#include "platform/workspace.h"
#include "quit_signals.h"
#include "shell/app_delegate.h"
#include "shell/scripting_bus.h"
#include "store/website_store.h"
#include "window_factory.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// How long a quit waits for background work to stop.
constexpr int kQuitWaitMilliseconds = 5000;

// The URLs the program was started with.  --help and --version are answered
// here (the process then ends with the answer as its status), and so is an
// argument that is not a URL (with a usage line).  Parsed before the window
// system is reached, so that both work without a display.
std::optional<int> parseArguments(int argc, char** argv, QStringList& urls)
{
    QCoreApplication parsing(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lanternfold"));
    QCoreApplication::setApplicationVersion(ltf::Bundle::shortVersionString());
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lanternfold keeps your local development websites and serves them from Apache inside a Vagrant machine."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("lanternfold:, http: or https: URLs to open."),
                                 QStringLiteral("[url...]"));
    const QString usage = QStringLiteral("Usage: lanternfold [--help] [--version] [url...]\n");
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "lanternfold: %s\n%s", qPrintable(parser.errorText()), qPrintable(usage));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", "Lanternfold", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    for (const QString& argument : parser.positionalArguments()) {
        const QUrl url(argument, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().size() < 2) {
            std::fprintf(stderr, "lanternfold: not a URL: %s\n%s", qPrintable(argument), qPrintable(usage));
            return 2;
        }
        urls << argument;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    // Without arguments there is nothing to parse (and no second
    // application object to pay for before the first window).
    QStringList urls;
    if (argc > 1)
        if (const std::optional<int> status = parseArguments(argc, argv, urls))
            return *status;

    // One instance per user: a later launch hands its URLs over and ends
    // before it builds an application.  The running one listens for them
    // once start-up is done (a later launch waits for it until then).
    ltf::UrlEvents urlEvents(QStringLiteral("lanternfold.sock"));
    if (!urlEvents.claimOrForward(urls))
        return urlEvents.allTaken() ? 0 : 1; // the caller learns of a refused URL
    // Work the first window waits for runs on other cores while the
    // application object is made: the check of the website store, and the
    // font configuration that the window's texts need.
    ltf::WebsiteStore::checkAhead();
    ltf::FontWarmup fontWarmup;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lanternfold"));
    QApplication::setOrganizationDomain(QStringLiteral("fernhollow.com"));
    QApplication::setDesktopFileName(QStringLiteral("lanternfold"));
    // The program keeps running without windows, like a menu-bar program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Icons are made when first drawn, so windows show sooner.
    QApplication::setStyle(new ltf::DeferredIconStyle());

    ltf::AppDelegate delegate;
    delegate.setWindowFactory(ltf::windowFactory());
    delegate.applicationWillFinishLaunching();
    urlEvents.setURLHandler([&delegate](const QString& url) { delegate.handleURLEvent(url); });
    urlEvents.setReopenHandler([&delegate] { delegate.applicationShouldHandleReopen(); });

    // Every way of quitting goes through the deferred quit; a signal or the
    // end of the session has no one to answer an alert.  Once the store is
    // saved and closed the program ends, whatever dialog opened meanwhile:
    // nothing may stay usable without the store.
    auto requestQuit = [&delegate, &urlEvents](bool interactive) {
        delegate.applicationShouldTerminate(
            [&delegate, &urlEvents] {
                // A later launch now waits for the next instance instead.
                urlEvents.stopTaking();
                ltf::Alerts::cancelAll();
                delegate.applicationWillTerminate();
                QCoreApplication::exit(0);
            },
            interactive);
    };
    QuitSignals quitSignals([requestQuit] { requestQuit(false); });
    QObject::connect(&delegate, &ltf::AppDelegate::quitRequested, &app, [requestQuit] { requestQuit(true); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [requestQuit](QSessionManager&) { requestQuit(false); });

    // Scripts reach the program on the user's session bus once the store is open.
    ltf::LTFApplication application(delegate);
    ltf::ScriptingBus scripting(application);
    QObject::connect(&delegate, &ltf::AppDelegate::launchingFinished, &app, [&urlEvents, &scripting] {
        // Started from the build folder: lanternfold:// links need a
        // .desktop file (looked for once the first window is up).
        ltf::Workspace::installOwnDesktopEntry(QStringLiteral("lanternfold.desktop"),
                                               ltf::Bundle::pathForResource(QStringLiteral("lanternfold"), QStringLiteral("desktop")));
        scripting.registerOnSessionBus();
        urlEvents.deliver();
    });
    QTimer::singleShot(0, &app, [&delegate] {
        delegate.applicationDidFinishLaunching();
    });
    // A start-up that waits for an answer to an alert hears later launches
    // meanwhile (deliver() listens otherwise).
    QTimer::singleShot(0, &urlEvents, [&urlEvents] { urlEvents.listen(); });
    const int status = QApplication::exec();
    // Work still running on other threads (an SSH command, a module being
    // loaded, a backup) is stopped and waited for before the services it
    // uses go; the store is saved and closed by now.  Work that does not end
    // in time ends with the process, which then skips the tear-down below.
    if (!ltf::Dispatch::finishBackground(kQuitWaitMilliseconds)) {
        ltf::Log::write(QStringLiteral("Quitting while background work is still running"));
        std::fflush(nullptr);
        std::_Exit(status);
    }
    // The services go while the application object still exists, and so
    // does what they hand to deleteLater() as they go (the loop that would
    // have deleted it has ended).
    ltf::SharedInstances::resetAll();
    ltf::Defaults::resetAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
