/*
 * Keeps the browser list and the per-domain rules in a shared defaults suite, and routes each
 * link. savedBrowsers merges the stored dictionary, keyed by .desktop path, with a fresh discovery
 * from availableSystemBrowsers, sorts it with comesBefore and writes it back through store. store
 * renumbers the entries and keeps stored browsers that are not discovered now. openURL tries the
 * domain rules first; otherwise showBrowserPickerForURL opens the only candidate directly or hands
 * the list to the picker panel, which is built on first use. A browser that fails to start goes
 * through launchFailed, which reopens the panel without it.
 */
#include "picker/browser_helper.h"

#include "picker/browser_picker_window_controller.h"
#include "picker/keys.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "platform/url_events.h"
#include "platform/workspace.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace ltf {

namespace {

// Builds a QString from Latin-1 text; the key constants are read through it.
QString str(const char* text)
{
    return QString::fromLatin1(text);
}

// The order of the list: by sortOrder; equal keys (browsers found together)
// by name, then path, so the order is always the same.
bool comesBefore(const QVariantMap& a, const QVariantMap& b)
{
    // A missing sortOrder reads as 0.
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
    // Each desktop entry that handles http is a candidate. The map is keyed by .desktop path, so a
    // later entry with the same path replaces an earlier one.
    for (const DesktopEntry& application : Workspace::applicationsForScheme(QStringLiteral("http"))) {
        // Our own programs are skipped: any entry whose lower-cased name contains the product
        // name, or whose id is the picker's desktop id.
        if (application.name.toLower().contains(str(kProductNameLowercase)) || application.id == str(kPickerDesktopId))
            continue;
        // An entry lacking a name, a path or an id is dropped.
        if (application.name.isEmpty() || application.path.isEmpty() || application.id.isEmpty())
            continue;
        // Helpers kept out of menus, and entries that cannot start, are no
        // browsers to offer.
        if (application.noDisplay || !Workspace::canLaunch(application))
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
    // Keys are .desktop paths; a stored value that is not a dictionary is treated below as absent.
    QVariantMap stored = ltfDefaults().dictionaryForKey(str(kSavedBrowsers));
    const QVariantMap found = availableSystemBrowsers();
    QVariantMap merged;
    // Only discovered browsers enter merged. A known one keeps its stored name, enabled flag and
    // sortOrder, with only its version refreshed. A new one takes its discovery entry, with
    // kNewBrowserSortOrder. Browsers that are stored but not found now are left out here and put
    // back by store.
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
    // stable_sort keeps the map's path order among entries that comesBefore ranks equal.
    std::stable_sort(entries.begin(), entries.end(), comesBefore);

    QVariantList sorted;
    for (const QVariantMap& entry : entries)
        sorted << entry;
    // Writing back on every read persists new browsers and refreshed versions, and renumbers
    // sortOrder to 0, 2, 4, ...
    store(sorted, found);
    return sorted;
}

void BrowserHelper::setSavedBrowsers(const QVariantList& browsers)
{
    // Stored browsers missing from a fresh discovery keep their place after the browser they
    // followed before.
    store(browsers, availableSystemBrowsers());
}

void BrowserHelper::store(const QVariantList& browsers, const QVariantMap& found)
{
    // A stored browser that is not found now (its .desktop file is replaced
    // during a package upgrade, say) keeps its settings and its place: after
    // the listed browser it followed before.
    QSet<QString> listed;
    // Example: stored A(0), B(2), C(4), browsers = [C, A], and B not found now. When B is reached,
    // previous is A, so following[A] = [B]. all becomes C, A, B, stored with sortOrder 0, 2, 4.
    for (const QVariant& browser : browsers)
        listed.insert(browser.toMap().value(str(kBrowserPath)).toString());
    QList<QVariantMap> before;
    for (const QVariant& entry : ltfDefaults().dictionaryForKey(str(kSavedBrowsers)))
        if (entry.typeId() == QMetaType::QVariantMap)
            before << entry.toMap();
    std::stable_sort(before.begin(), before.end(), comesBefore);
    QVariantList leading;
    QHash<QString, QVariantList> following;
    QString previous;
    for (const QVariantMap& entry : before) {
        const QString path = entry.value(str(kBrowserPath)).toString();
        // A stored browser that is found now but missing from browsers is dropped; only browsers
        // not found are carried over.
        if (listed.contains(path))
            previous = path;
        else if (!found.contains(path))
            (previous.isEmpty() ? leading : following[previous]) << entry;
    }
    // Carried-over browsers that came before every listed one stay at the front.
    QVariantList all = leading;
    for (const QVariant& browser : browsers)
        all << browser << following.value(browser.toMap().value(str(kBrowserPath)).toString());

    QVariantMap stored;
    for (qsizetype i = 0; i < all.size(); ++i) {
        QVariantMap entry = all.at(i).toMap();
        // Positions are stored doubled: index 3 gets sortOrder 6.
        entry.insert(str(kBrowserSortOrder), 2 * i);
        // Keyed by path, so a path that appears twice in all keeps only its last entry.
        stored.insert(entry.value(str(kBrowserPath)).toString(), entry);
    }
    // The whole dictionary is replaced, then flushed.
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
    // Iterating the QVariantMap yields entries in path order. Each entry's .desktop file is read
    // again to test for a running process; one that cannot be read is skipped.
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
    // Only the https handler is consulted, and an empty id means none is set. Besides the picker's
    // own id, any entry whose name contains the product name counts.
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
    // Only a running LTFPicker is asked to quit: starting one just to quit
    // it would be wasted.
    UrlEvents::forwardToRunning(str(kPickerSocketName), {str(kPickerQuitURL)});
    if (!isDefaultBrowser())
        return;
    // LTFPicker starts without a window of its own.
    Dispatch::afterOnMain(1000, [] { Workspace::launchApplication(str(kPickerDesktopId)); });
}

bool BrowserHelper::registerPicker()
{
    // Installs the bundled ltfpicker.desktop resource under the picker's id, pointing at the
    // program path from the environment, and returns whether that worked.
    return Workspace::installDesktopEntry(str(kPickerDesktopId),
                                          Bundle::pathForResource(QStringLiteral("ltfpicker"), QStringLiteral("desktop")),
                                          Environment::shared().pickerProgram);
}

bool BrowserHelper::tellPicker(const QString& command)
{
    // Its result is ignored: the command is sent either way, and the return value reflects only
    // whether the handler could be opened.
    registerPicker();
    return Workspace::openURLWithHandler(command);
}

void BrowserHelper::openURL(const WebLink& link)
{
    // Rules are tried in stored order; a rule whose name the link does not match is skipped.
    for (const QVariant& value : savedDomains()) {
        const QVariantMap rule = value.toMap();
        if (!link.matchesRule(rule.value(str(kDomainName)).toString()))
            continue;
        bool chosen = false;
        std::optional<QVariantMap> failed;
        const QVariantMap selections = rule.value(str(kDomainBrowserSelections)).toMap();
        // Each browser whose selection is true gets the link in its own request. Keys are .desktop
        // paths, so the entry built here carries only the path.
        for (auto it = selections.begin(); it != selections.end(); ++it) {
            if (!it.value().toBool())
                continue;
            chosen = true;
            const QVariantMap browser{{str(kBrowserPath), it.key()}};
            // Only the first browser that fails is remembered, so launchFailed shows the panel
            // once even when several fail.
            if (!openURLs({link}, browser) && !failed)
                failed = browser;
        }
        // A matching rule with no browser selected falls back to the panel, as if no rule had
        // matched.
        if (!chosen)
            showBrowserPickerForURL(link);
        else if (failed)
            launchFailed({link}, *failed);
        return; // the first rule of that name decides
    }
    showBrowserPickerForURL(link);
}

QVariantList BrowserHelper::candidates()
{
    // With the running-only option on, running browsers are offered whether or not they are
    // enabled.
    if (ltfDefaults().boolForKey(str(kUserDefaultsOnlyShowRunningBrowsers)))
        return runningBrowsers();
    QVariantList enabled;
    for (const QVariant& entry : savedBrowsers())
        if (entry.toMap().value(str(kBrowserEnabled)).toBool())
            enabled << entry;
    return enabled;
}

BrowserPickerWindowController& BrowserHelper::panel()
{
    // Built on first use. Its pendingURLsChanged is connected once and re-emitted as this object's
    // signal.
    if (!m_pickerWindowController) {
        m_pickerWindowController = std::make_unique<BrowserPickerWindowController>();
        connect(m_pickerWindowController.get(), &BrowserPickerWindowController::pendingURLsChanged, this,
                &BrowserHelper::pendingURLsChanged);
    }
    return *m_pickerWindowController;
}

void BrowserHelper::showBrowserPickerForURL(const WebLink& link)
{
    BrowserPickerWindowController& picker = panel();
    const QVariantList offered = candidates();
    // With no candidate, the panel lists every saved browser, enabled or not; if that list is
    // empty too, it shows its no-browser view.
    if (offered.isEmpty()) {
        picker.displayWithBrowsers(savedBrowsers(), link);
    } else if (offered.size() == 1) {
        // A single candidate is opened without the panel; the panel appears only if it fails to
        // start.
        if (!openURLs({link}, offered.first().toMap()))
            launchFailed({link}, offered.first().toMap());
    } else {
        picker.displayWithBrowsers(offered, link);
    }
}

void BrowserHelper::launchFailed(const QList<WebLink>& links, const QVariantMap& browser)
{
    const QString path = browser.value(str(kBrowserPath)).toString();
    QString name = browser.value(str(kBrowserName)).toString();
    // Example: an entry with no name and path .../foo.bar.desktop takes the Name from that file,
    // else "foo.bar", since completeBaseName strips only the last suffix.
    if (name.isEmpty()) {
        const std::optional<DesktopEntry> application = DesktopEntry::read(path);
        name = application && !application->name.isEmpty() ? application->name : QFileInfo(path).completeBaseName();
    }
    // The others are offered: the enabled (or running) ones, else any.
    const auto without = [&path](const QVariantList& list) {
        QVariantList rest;
        for (const QVariant& entry : list)
            if (entry.toMap().value(str(kBrowserPath)).toString() != path)
                rest << entry;
        return rest;
    };
    // The offered list can end up empty, in which case the panel shows its no-browser view with
    // the notice as caption.
    QVariantList offered = without(candidates());
    if (offered.isEmpty())
        offered = without(savedBrowsers());
    const QString notice = str(kCouldNotStartBrowserFormat).arg(name);
    Log::write(notice);
    // Each link is passed on its own, so each is appended to the panel's pending links and the
    // caption is rewritten each time.
    for (const WebLink& link : links)
        panel().displayWithBrowsers(offered, link, notice);
}

void BrowserHelper::hidePickerWindow()
{
    // A panel never built has nothing to close, and a panel waiting for a browser keeps its links.
    if (!m_pickerWindowController || m_pickerWindowController->isWaitingForABrowser())
        return;
    // The caption is a separate window and is closed first; closing the panel then clears its
    // pending links.
    if (FloatingURLWindowController* caption = m_pickerWindowController->floatingURLWindowController())
        caption->close();
    m_pickerWindowController->close();
}

bool BrowserHelper::openURLs(const QList<WebLink>& links, const QVariantMap& browser)
{
    // Only a .desktop file of an applications folder is launched, whatever
    // the shared suite says.
    QStringList texts;
    for (const WebLink& link : links)
        texts << link.text();
    // All the links go to one launch of the entry's .desktop path; an entry without a path gives
    // an empty path.
    return Workspace::openURLsWithApplication(texts, browser.value(str(kBrowserPath)).toString());
}

} // namespace ltf
