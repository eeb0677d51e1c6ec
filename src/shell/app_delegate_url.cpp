// The commands of the lanternfold URL scheme and the preferences window the
// delegate keeps.  URLs reach handleURLEvent through UrlEvents: the one the
// program was started with once start-up is done, later ones as a second
// launch forwards them.
#include "shell/app_delegate.h"

#include "platform/analytics.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/updater.h"
#include "shell/keys.h"

#include <QTimer>

namespace ltf {

namespace {

PreferencesPanes* panesOf(QWidget* window)
{
    return dynamic_cast<PreferencesPanes*>(window);
}

} // namespace

void AppDelegate::handleURLEvent(const QString& url)
{
    m_receivedURLs << url;
    Log::write(QStringLiteral("Opened URL %1").arg(url));

    const auto is = [&url](const char* command) { return url == QLatin1String(command); };
    if (is(kURLSupport) || is(kURLFeature) || is(kURLBug)) {
        if (!m_windowFactory.openFeedback)
            return;
        const FeedbackTab tab = is(kURLSupport) ? FeedbackTab::Support
                                : is(kURLFeature) ? FeedbackTab::Feature
                                                  : FeedbackTab::Bug;
        // The previous front object goes; a window it showed stays open.
        m_openFeedback = m_windowFactory.openFeedback(tab);
    } else if (is(kURLSSH)) {
        openTerminal();
    } else if (is(kURLUpdate)) {
        checkForUpdates();
        Analytics::record(QString::fromLatin1(kEventManualUpdateCheck));
    } else if (is(kURLMakeDefault)) {
        showPreferences();
        if (PreferencesPanes* panes = panesOf(m_preferencesWindowController))
            panes->showBrowser();
        // LTFPicker, which sent the command, has the focus by then; a window
        // closed meanwhile is not brought back.
        QPointer<QWidget> window = m_preferencesWindowController;
        QTimer::singleShot(Environment::shared().makeDefaultRaiseDelayMs, this, [this, window] {
            if (!window || window != m_preferencesWindowController)
                return;
            window->show();
            window->raise();
            window->activateWindow();
        });
    }
}

void AppDelegate::showPreferences()
{
    showSingleWindow(m_preferencesWindowController, m_windowFactory.preferencesWindow);
}

void AppDelegate::showBackupsPreferences()
{
    showPreferences();
    PreferencesPanes* panes = panesOf(m_preferencesWindowController);
    if (!panes)
        return;
    panes->setSelectedItemIdentifier(QString::fromLatin1(kPreferencesBackupsIdentifier));
    panes->showBackups();
}

void AppDelegate::checkForUpdates()
{
    Updater::sharedInstance().checkForUpdates();
}

} // namespace ltf
