/*
 * Runs LTFPicker's tray presence and reacts to its control links. On launch it registers the
 * bundled defaults, then shows a system tray icon only when kShowStatusItem is true. The icon's
 * menu is built again each time it opens, from BrowserHelper's saved browser list and its
 * running-only setting. Menu actions write back through BrowserHelper, open Lanternfold, start
 * Make Default, or emit terminateRequested. handleURLEvent handles the picker's own make-default,
 * hide, show and quit URLs and passes every other link that WebLink accepts to BrowserHelper. Each
 * browser item stores its index in the saved list, and browserSelected uses that index to find the
 * entry again.
 */
#include "app_delegate.h"

#include "keys.h"
#include "picker/browser_helper.h"
#include "picker/keys.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "platform/plist.h"
#include "platform/workspace.h"

#include <QApplication>
#include <QCursor>
#include <QStyle>

namespace ltf::browser {

namespace {

QString str(const char* text)
{
    return QString::fromLatin1(text);
}

// Tries the bundled SVG under ltfpicker/, then the theme icon, then the style's standard pixmap;
// an empty path skips building an icon from the file.
QIcon namedIcon(const char* name, const QString& themeName, QStyle::StandardPixmap fallback)
{
    const QString file = Bundle::pathForResource(QStringLiteral("ltfpicker/") + str(name), QStringLiteral("svg"));
    QIcon icon = file.isEmpty() ? QIcon() : QIcon(file);
    if (icon.isNull())
        icon = QIcon::fromTheme(themeName);
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(fallback);
    return icon;
}

} // namespace

// The menu is made once and outlives every tray icon; a tray icon does not take ownership of its
// context menu.
AppDelegate::AppDelegate()
    : m_theMenu(std::make_unique<QMenu>())
{
}

AppDelegate::~AppDelegate() = default;

// The picker's own settings suite, apart from helper.ltfDefaults, which holds the running-only
// setting.
Defaults& AppDelegate::standardDefaults()
{
    return Defaults::suite(str(kPickerDefaultsDomain));
}

void AppDelegate::applicationWillFinishLaunching()
{
    // main() hands every opened URL to handleURLEvent through UrlEvents.
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Defaults are registered before kShowStatusItem is read, so the bundled value applies until
    // the user sets one.
    registerBundleDefaults();
    if (standardDefaults().boolForKey(str(kShowStatusItem)))
        setupStatusItem();
    // The desktop asks nobody when its default browser changes: LTFPicker
    // becomes it only on Make Default (ltfpicker://makeDefault), never by
    // being started.  Until then its menu offers the way there.
    Log::write(QStringLiteral("LTFPicker is running"));
}

void AppDelegate::applicationDidResignActive()
{
    BrowserHelper::sharedInstance().hidePickerWindow();
}

void AppDelegate::registerBundleDefaults()
{
    const QString path = Bundle::pathForResource(QStringLiteral("ltfpicker/Defaults"), QStringLiteral("plist"));
    // A missing file gives an invalid QVariant, which fails the map check below.
    const QVariant values = path.isEmpty() ? QVariant() : Plist::readFile(path);
    if (values.typeId() != QMetaType::QVariantMap)
        return; // nothing registered: kShowStatusItem reads as NO
    standardDefaults().registerDefaults(values.toMap());
}

void AppDelegate::setAsDefaultBrowser()
{
    // A web browser is the handler of both schemes and of web pages.
    Workspace::setDefaultApplication({QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/https"),
                                      QStringLiteral("text/html"), QStringLiteral("application/xhtml+xml")},
                                     str(kPickerDesktopId));
}

void AppDelegate::setupStatusItem()
{
    // Removing the old icon first means repeated calls, such as two show URLs, replace the icon
    // rather than add a second one.
    removeStatusItem();
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    m_statusItem->setIcon(namedIcon(kStatusIconName, QStringLiteral("web-browser"), QStyle::SP_DesktopIcon));
    m_statusItem->setToolTip(QStringLiteral("LTFPicker"));
    m_statusItem->setContextMenu(m_theMenu.get());
    // A plain click opens the menu too.
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_theMenu->popup(QCursor::pos());
    });
    buildMenu();
    // UniqueConnection because setupStatusItem can run many times on the same menu; without it,
    // menuWillOpen and so buildMenu would run once per earlier call.
    connect(m_theMenu.get(), &QMenu::aboutToShow, this, &AppDelegate::menuWillOpen, Qt::UniqueConnection);
    // A static flag, so the missing tray is logged only once per process; the icon is still shown
    // either way.
    static bool trayMissingLogged = false;
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !trayMissingLogged) {
        trayMissingLogged = true;
        Log::write(QStringLiteral("No system tray is available: LTFPicker keeps running without its status item"));
    }
    m_statusItem->show();
    Log::write(QStringLiteral("Showing the status item"));
}

void AppDelegate::removeStatusItem()
{
    if (!m_statusItem)
        return;
    m_statusItem->hide();
    m_statusItem.reset();
    Log::write(QStringLiteral("Removed the status item"));
}

void AppDelegate::menuWillOpen()
{
    buildMenu();
}

void AppDelegate::buildMenu()
{
    BrowserHelper& helper = BrowserHelper::sharedInstance();
    QMenu* menu = m_theMenu.get();
    // Clearing drops the previous actions together with the lambdas connected to them before new
    // ones are added.
    menu->clear();
    const bool isDefault = helper.isDefaultBrowser();
    const bool onlyRunning = helper.ltfDefaults().boolForKey(str(kUserDefaultsOnlyShowRunningBrowsers));

    if (!isDefault) {
        QAction* warning = menu->addAction(namedIcon(kWarningIconName, QStringLiteral("dialog-warning"), QStyle::SP_MessageBoxWarning),
                                           str(kNotDefaultBrowserTitle));
        connect(warning, &QAction::triggered, this, &AppDelegate::makeDefault);
        menu->addSeparator();
    }

    const QVariantList browsers = helper.savedBrowsers();
    // Data holds the position in the saved list, not the menu row: for [map, 5, map] the two items
    // get data 0 and 2.
    for (qsizetype i = 0; i < browsers.size(); ++i) {
        if (browsers.at(i).typeId() != QMetaType::QVariantMap)
            continue; // takes its number, gets no item
        const QVariantMap entry = browsers.at(i).toMap();
        const QVariant enabled = entry.value(str(kBrowserEnabled));
        QAction* item = menu->addAction(Workspace::applicationIcon(entry.value(str(kBrowserPath)).toString()),
                                        entry.value(str(kBrowserName)).toString());
        item->setData(static_cast<int>(i));
        item->setCheckable(true);
        // Checked only when the enabled value is a real bool true; a missing value or one of
        // another type shows unchecked.
        item->setChecked(enabled.typeId() == QMetaType::Bool && enabled.toBool());
        // Browser items are greyed out while running-only is on or while the picker is not the
        // default browser.
        item->setEnabled(!onlyRunning && isDefault);
        connect(item, &QAction::triggered, this, [this, item] { browserSelected(item); });
    }

    menu->addSeparator();
    QAction* running = menu->addAction(str(kUseRunningBrowsersTitle));
    running->setCheckable(true);
    running->setChecked(onlyRunning);
    running->setEnabled(isDefault);
    connect(running, &QAction::triggered, this, [this, running] { useRunning(running); });

    menu->addSeparator();
    connect(menu->addAction(str(kOpenLanternfoldTitle)), &QAction::triggered, this, &AppDelegate::openLTF);
    menu->addSeparator();
    connect(menu->addAction(str(kQuitTitle)), &QAction::triggered, this, &AppDelegate::quit);
}

void AppDelegate::makeDefault()
{
    Workspace::openURLWithHandler(str(kLanternfoldMakeDefaultURL));
}

void AppDelegate::browserSelected(QAction* item)
{
    BrowserHelper& helper = BrowserHelper::sharedInstance();
    QVariantList browsers = helper.savedBrowsers();
    // The list is read again at click time, so the bounds and type check catches a list that
    // changed after the menu was built.
    const int index = item->data().toInt();
    if (index < 0 || index >= browsers.size() || browsers.at(index).typeId() != QMetaType::QVariantMap)
        return;
    // A checkable action has already flipped its mark: it shows the new state.
    QVariantMap entry = browsers.at(index).toMap();
    entry.insert(str(kBrowserEnabled), item->isChecked());
    browsers[index] = entry;
    // The whole list is written back, with only this entry's enabled flag changed.
    helper.setSavedBrowsers(browsers);
}

void AppDelegate::useRunning(QAction* item)
{
    BrowserHelper::sharedInstance().ltfDefaults().setBool(str(kUserDefaultsOnlyShowRunningBrowsers), item->isChecked());
}

void AppDelegate::openLTF()
{
    Workspace::launchApplication(str(kLanternfoldApplicationName));
}

void AppDelegate::quit()
{
    emit terminateRequested();
}

bool AppDelegate::handleURLEvent(const QString& url, const QString& workingFolder)
{
    // Answers false for an empty URL or a refused link and true for everything it handled.
    if (url.isEmpty())
        return false;
    Defaults& defaults = standardDefaults();
    if (url == str(kPickerMakeDefaultURL)) {
        setAsDefaultBrowser();
    } else if (url == str(kPickerHideURL)) {
        // Hide and show save kShowStatusItem and synchronize before changing the tray, so the
        // setting still holds on the next launch.
        defaults.setBool(str(kShowStatusItem), false);
        defaults.synchronize();
        removeStatusItem();
        Workspace::hideApplication();
    } else if (url == str(kPickerShowURL)) {
        defaults.setBool(str(kShowStatusItem), true);
        defaults.synchronize();
        setupStatusItem();
        Workspace::hideApplication();
    } else if (url == str(kPickerQuitURL)) {
        Log::write(QStringLiteral("Quitting on %1").arg(url));
        emit terminateRequested();
    } else {
        // Every http or https link goes on as it came (browsers repair what
        // strict parsing refuses); anything else is refused, and said so.
        QString refusal;
        const std::optional<WebLink> link = WebLink::fromText(url, workingFolder, &refusal);
        if (!link) {
            // The URL is cut to 200 characters in the log.
            Log::write(QStringLiteral("Ignoring %1: %2").arg(url.left(200), refusal));
            return false;
        }
        BrowserHelper::sharedInstance().openURL(*link);
    }
    return true;
}

} // namespace ltf::browser
