#pragma once

#include "picker/web_link.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace ltf {

class BrowserPickerWindowController;
class Defaults;

// The single object behind the browser picker, built into both programs:
// the browser list and the per-domain rules kept in the shared suite, the
// discovery of installed browsers, the default-browser test, Lanternfold's
// hand-over to LTFPicker at start-up, and the routing of every link.
//
// A browser entry is a dictionary {name, enabled, path, sortOrder, version,
// bundleID}; its path (the application's .desktop file) is its identity.  A
// domain rule is a dictionary {name, browserSelections: path -> bool}.
// Main thread.
class BrowserHelper : public QObject {
    Q_OBJECT
public:
    static BrowserHelper& sharedInstance();
    BrowserHelper();
    ~BrowserHelper() override;

    // The shared suite; the option flags are read and written through it.
    Defaults& ltfDefaults() const;
    // The picker panel's controller, once a link has needed it.
    BrowserPickerWindowController* pickerWindowController() const { return m_pickerWindowController.get(); }

    // ---- Browser list and rules
    // The stored list merged with a fresh discovery, in the user's order;
    // every call stores the merged list.
    QVariantList savedBrowsers();
    // Stores the list numbered 0, 2, 4, ... by position.
    void setSavedBrowsers(const QVariantList& browsers);
    QVariantList savedDomains() const;
    void setSavedDomains(const QVariantList& domains);

    // The installed browsers (handlers of http) by path, without our own programs.
    QVariantMap availableSystemBrowsers() const;
    // The discovered browsers of which a process runs, in discovery order.
    QVariantList runningBrowsers() const;
    // True when LTFPicker is the desktop's default handler of https links.
    bool isDefaultBrowser() const;

    // Lanternfold's hand-over at start-up: a running LTFPicker is asked to
    // quit; when it is the default browser it is started again 1 s later.
    void setup();
    // Sends LTFPicker a command of its scheme ("ltfpicker://makeDefault");
    // the desktop starts it when it does not run.  An LTFPicker that no
    // .desktop file names yet (one run from its build folder) is registered
    // first.  False when nothing could be started.
    static bool tellPicker(const QString& command);
    // Writes LTFPicker's .desktop file for the user when none is installed
    // (or the one written earlier names another program).
    static bool registerPicker();

    // ---- Routing
    // Routes one link: to the browsers of the first rule naming its host,
    // else to the only candidate browser, else to the picker panel.  A link
    // that no browser could be started for comes back in the panel.
    void openURL(const WebLink& link);
    void showBrowserPickerForURL(const WebLink& link);
    // Closes the caption and the panel, dropping its pending links; a panel
    // that tells the user no browser was found keeps them until the user
    // answers it.
    void hidePickerWindow();

    // Opens the links in one request with the browser of the entry; false
    // when it could not be started.
    static bool openURLs(const QList<WebLink>& links, const QVariantMap& browser);
    // Tells the user that browser could not be started and shows the panel
    // for the links again, without that browser.
    void launchFailed(const QList<WebLink>& links, const QVariantMap& browser);

signals:
    // The links waiting in the picker panel changed.
    void pendingURLsChanged();

private:
    // Stores the list renumbered, keeping browsers stored before that are
    // not in found.
    void store(const QVariantList& browsers, const QVariantMap& found);
    // The browsers the panel offers: the running ones, or the enabled ones.
    QVariantList candidates();
    BrowserPickerWindowController& panel();

    std::unique_ptr<BrowserPickerWindowController> m_pickerWindowController;
};

} // namespace ltf
