#include "picker/browser_helper.h"

#include "picker/browser_picker_window_controller.h"
#include "picker/keys.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "platform/url_events.h"
#include "platform/workspace.h"

#include <algorithm>

namespace ltf {

namespace {

QString str(const char* text)
{
    return QString::fromLatin1(text);
}

// The order of the list: by sortOrder; equal keys (browsers found together)
// by name, then path, so the order is always the same.
bool comesBefore(const QVariantMap& a, const QVariantMap& b)
{
    const qint64 orderA = a.value(str(kBrowserSortOrder)).toLongLong();
    const qint64 orderB = b.value(str(kBrowserSortOrder)).toLongLong();
    if (orderA != orderB)
        return orderA < orderB;
    const int byName = QString::compare(a.value(str(kBrowserName)).toString(), b.value(str(kBrowserName)).toString(),
                                        Qt::CaseInsensitive);
    if (byName != 0)
        return byName < 0;
    return a.value(str(kBrowserPath)).toString() < b.value(str(kBrowserPath)).toString();
}

} // namespace

BrowserHelper& BrowserHelper::sharedInstance()
{
    return SharedInstance<BrowserHelper>::get();
}

BrowserHelper::BrowserHelper()
{
    ltfDefaults(); // opened once, for the life of the process
}

BrowserHelper::~BrowserHelper() = default;

Defaults& BrowserHelper::ltfDefaults() const
{
    return Defaults::suite(str(kUserDefaultsDefaultSharedDomain));
}

QVariantMap BrowserHelper::availableSystemBrowsers() const
{
    QVariantMap browsers;
    for (const DesktopEntry& application : Workspace::applicationsForScheme(QStringLiteral("http"))) {
        if (application.name.toLower().contains(str(kProductNameLowercase)) || application.id == str(kPickerDesktopId))
            continue;
        if (application.name.isEmpty() || application.path.isEmpty() || application.id.isEmpty())
            continue;
        // A .desktop file carries no version; an unknown one is empty.
        browsers.insert(application.path, QVariantMap{
            {str(kBrowserName), application.name},
            {str(kBrowserEnabled), true},
            {str(kBrowserPath), application.path},
            {str(kBrowserSortOrder), kNewBrowserSortOrder},
            {str(kBrowserVersion), Workspace::applicationVersion(application.path)},
            {str(kBrowserBundleID), application.id},
        });
    }
    return browsers;
}

QVariantList BrowserHelper::savedBrowsers()
{
    QVariantMap stored = ltfDefaults().dictionaryForKey(str(kSavedBrowsers));
    const QVariantMap found = availableSystemBrowsers();
    QVariantMap merged;
    for (auto it = found.begin(); it != found.end(); ++it) {
        if (stored.value(it.key()).typeId() == QMetaType::QVariantMap) {
            QVariantMap entry = stored.value(it.key()).toMap();
            entry.insert(str(kBrowserVersion), it.value().toMap().value(str(kBrowserVersion)));
            merged.insert(it.key(), entry);
        } else {
            merged.insert(it.key(), it.value());
        }
    }

    QList<QVariantMap> entries;
    for (const QVariant& entry : merged)
        entries << entry.toMap();
    std::stable_sort(entries.begin(), entries.end(), comesBefore);

    QVariantList sorted;
    for (const QVariantMap& entry : entries)
        sorted << entry;
    setSavedBrowsers(sorted);
    return sorted;
}

void BrowserHelper::setSavedBrowsers(const QVariantList& browsers)
{
    QVariantMap stored;
    for (qsizetype i = 0; i < browsers.size(); ++i) {
        QVariantMap entry = browsers.at(i).toMap();
        entry.insert(str(kBrowserSortOrder), 2 * i);
        stored.insert(entry.value(str(kBrowserPath)).toString(), entry);
    }
    ltfDefaults().setObject(str(kSavedBrowsers), stored);
    ltfDefaults().synchronize();
}

QVariantList BrowserHelper::savedDomains() const
{
    return ltfDefaults().arrayForKey(str(kSavedDomains));
}

void BrowserHelper::setSavedDomains(const QVariantList& domains)
{
    ltfDefaults().setObject(str(kSavedDomains), domains);
    ltfDefaults().synchronize();
}

QVariantList BrowserHelper::runningBrowsers() const
{
    QVariantList running;
    const QVariantMap found = availableSystemBrowsers();
    for (const QVariant& value : found) {
        const QVariantMap entry = value.toMap();
        const std::optional<DesktopEntry> application = DesktopEntry::read(entry.value(str(kBrowserPath)).toString());
        if (application && Workspace::isApplicationRunning(*application))
            running << entry;
    }
    return running;
}

bool BrowserHelper::isDefaultBrowser() const
{
    const QString id = Workspace::defaultApplicationForScheme(QStringLiteral("https"));
    if (id.isEmpty())
        return false;
    if (id == str(kPickerDesktopId))
        return true;
    const std::optional<DesktopEntry> application = Workspace::applicationWithId(id);
    return application && application->name.toLower().contains(str(kProductNameLowercase));
}

void BrowserHelper::setup()
{
    // Only a running LTFPicker is asked to quit: starting it just to quit
    // it would make it claim the default browser unasked.
    UrlEvents::forwardToRunning(str(kPickerSocketName), {str(kPickerQuitURL)});
    if (!isDefaultBrowser())
        return;
    // LTFPicker starts without a window of its own.
    Dispatch::afterOnMain(1000, [] { Workspace::launchApplication(str(kPickerDesktopId)); });
}

void BrowserHelper::openURL(const QUrl& url)
{
    if (!Workspace::isWebURL(url)) {
        Log::write(QStringLiteral("Not routing %1: only http and https links go to a browser").arg(url.toDisplayString()));
        return;
    }
    QString rest = url.toString(QUrl::FullyEncoded);
    rest.remove(QStringLiteral("http://"));
    rest.remove(QStringLiteral("https://"));
    const QString host = rest.section(QLatin1Char('/'), 0, 0).toLower();

    for (const QVariant& value : savedDomains()) {
        const QVariantMap rule = value.toMap();
        if (rule.value(str(kDomainName)).toString().toLower() != host)
            continue;
        bool opened = false;
        const QVariantMap selections = rule.value(str(kDomainBrowserSelections)).toMap();
        for (auto it = selections.begin(); it != selections.end(); ++it) {
            if (!it.value().toBool())
                continue;
            openURLs({url}, QVariantMap{{str(kBrowserPath), it.key()}});
            opened = true;
        }
        if (!opened)
            showBrowserPickerForURL(url);
        return; // the first rule of that name decides
    }
    showBrowserPickerForURL(url);
}

void BrowserHelper::showBrowserPickerForURL(const QUrl& url)
{
    if (!m_pickerWindowController)
        m_pickerWindowController = std::make_unique<BrowserPickerWindowController>();

    QVariantList candidates;
    if (ltfDefaults().boolForKey(str(kUserDefaultsOnlyShowRunningBrowsers))) {
        candidates = runningBrowsers();
    } else {
        for (const QVariant& entry : savedBrowsers())
            if (entry.toMap().value(str(kBrowserEnabled)).toBool())
                candidates << entry;
    }

    if (candidates.isEmpty())
        m_pickerWindowController->displayWithBrowsers(savedBrowsers(), url);
    else if (candidates.size() == 1)
        openURLs({url}, candidates.first().toMap());
    else
        m_pickerWindowController->displayWithBrowsers(candidates, url);
}

void BrowserHelper::hidePickerWindow()
{
    if (!m_pickerWindowController)
        return;
    if (FloatingURLWindowController* caption = m_pickerWindowController->floatingURLWindowController())
        caption->close();
    m_pickerWindowController->close();
}

void BrowserHelper::openURLs(const QList<QUrl>& urls, const QVariantMap& browser)
{
    // Only a .desktop file of an applications folder is launched, whatever
    // the shared suite says; results are not examined.
    Workspace::openURLsWithApplication(urls, browser.value(str(kBrowserPath)).toString());
}

} // namespace ltf
