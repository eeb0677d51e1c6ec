#pragma once

#include "server/download_window_controller.h"
#include "store/website.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

namespace ltf {



// One-click installers of web applications into a website's folder: the
// archive is downloaded with a download window, unpacked off the main
// thread into a folder beside the website's, checked, and only then moved
// in; the application is configured, the pending changes are applied and
// the user is told how to log in.  A failed download or unpack leaves the
// folder as it was, makes no database, runs no finishing step and shows a
// failure alert.  Main thread.
class RecipeManager : public QObject {
    Q_OBJECT
public:
    explicit RecipeManager(QObject* parent = nullptr);
    ~RecipeManager() override;

    void installWordPressInto(const WebsitePtr& website);
    void installKirbyInto(const WebsitePtr& website);
    void installPHPMyAdminInto(const WebsitePtr& website);
    void installDrupalInto(const WebsitePtr& website);
    void installJoomlaInto(const WebsitePtr& website);

    // The running download's window (null before and after it).
    DownloadWindowController* downloadWindow() const { return m_downloadWindow; }
    // True from the start of an install until its last step.
    bool isBusy() const { return m_busy; }

signals:
    // The install ended: succeeded (finishing steps run, success alert shown) or not.
    void finished(bool succeeded);

private:
    struct Recipe;
    void start(const Recipe& recipe, const WebsitePtr& website);
    void downloaded(const Recipe& recipe, const WebsitePtr& website, const QString& archive);
    void unpacked(const Recipe& recipe, const WebsitePtr& website, const QString& archive, const QString& staged);
    void configureWordPress(const WebsitePtr& website);
    void finishingSteps(const Recipe& recipe);
    void fail(const Recipe& recipe, const QString& why);

    QPointer<DownloadWindowController> m_downloadWindow;
    bool m_busy = false;
};

} // namespace ltf
