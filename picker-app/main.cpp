// LTFPicker: the companion of Lanternfold that routes every link to the
// right browser.
#include "app_delegate.h"

#include "picker/keys.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/shared_instance.h"
#include "platform/url_events.h"
#include "platform/workspace.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LTFPicker"));
    QApplication::setOrganizationDomain(QStringLiteral("fernhollow.com"));
    QApplication::setDesktopFileName(QStringLiteral("ltfpicker"));
    // A status-bar program: it runs on without windows.
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per user receives every link; a later launch hands over.
    ltf::UrlEvents urlEvents(QString::fromLatin1(ltf::kPickerSocketName));
    QStringList urls = QApplication::arguments();
    urls.removeFirst();
    if (!urlEvents.claimOrForward(urls))
        return 0;

    ltf::Workspace::installOwnDesktopEntry(QString::fromLatin1(ltf::kPickerDesktopId),
                                           ltf::Bundle::pathForResource(QStringLiteral("ltfpicker"), QStringLiteral("desktop")));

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
