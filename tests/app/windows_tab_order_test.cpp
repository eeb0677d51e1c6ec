// Tab visits the fields of every window in the order the user reads them:
// row by row from the top, left to right within a row.
#include "app/window_factory.h"
#include "platform/alerts.h"
#include "platform/environment.h"
#include "preferences/of_controller.h"
#include "recipes/export_site_window_controller.h"
#include "recipes/import_site_window_controller.h"
#include "server/download_window_controller.h"
#include "server/output_window_controller.h"
#include "shell/app_delegate.h"
#include "shell/sidebar/sidebar_outline_view.h"
#include "shell/sidebar/sidebar_view_controller.h"
#include "shell/welcome_window_controller.h"
#include "shell/window/main_view_controller.h"
#include "shell/window/main_window_controller.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"
#include "support/store_fixture.h"
#include "support/tab_order.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>

#include <functional>

using namespace ltf;
using ltf::test::tabOrderProblems;

namespace {

class WindowsTabOrderTest : public ltf::test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The database listing of the backup sheets stays on loopback.
        Environment::shared().sshHost = QStringLiteral("127.0.0.1");
        Environment::shared().sshPort = ltf::test::freeLoopbackPort();
        Environment::shared().sshConnectTimeoutMs = 200;
        Alerts::setPresenter(std::make_shared<ScriptedAlertPresenter>());
        delegate = std::make_unique<AppDelegate>();
        delegate->setWindowFactory(windowFactory());
    }
    void TearDown() override
    {
        delegate.reset();
        qDeleteAll(QApplication::topLevelWidgets());
        Alerts::setPresenter(nullptr);
        StoreTest::TearDown();
    }
    // Shows the window at its size and checks each part.
    static void check(QWidget* window, const std::vector<std::pair<const char*, QWidget*>>& parts)
    {
        window->show();
        QApplication::processEvents();
        for (const auto& [name, part] : parts) {
            const QStringList problems = tabOrderProblems(part);
            EXPECT_TRUE(problems.isEmpty()) << name << ": " << problems.join(QStringLiteral("; ")).toStdString();
        }
    }

    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(WindowsTabOrderTest, MainWindowFormAndSheets)
{
    const WebsitePtr website = createWebsite([](Website& w) { w.setDomainName(QStringLiteral("shop")); });
    MainWindowController main(delegate.get());
    main.showWindow();
    QApplication::processEvents();
    check(main.window(), {{"detail form", main.mainViewController()}});
    // From the sidebar, Tab goes on into the form.
    QWidget* outline = main.sidebarViewController()->outlineView();
    QWidget* next = outline;
    do
        next = next->nextInFocusChain();
    while (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisibleTo(main.window()) || outline->isAncestorOf(next));
    EXPECT_EQ(next->objectName().toStdString(), "txtDomainName");

    main.importCustomCertificate();
    if (main.sheetCustomCertificate())
        check(main.sheetCustomCertificate(), {{"certificate sheet", main.sheetCustomCertificate()}});
    main.mainViewController()->autoRefreshWasClicked();
    check(main.mainViewController()->sheetAutoRefresh(), {{"live refresh sheet", main.mainViewController()->sheetAutoRefresh()}});

    auto* backup = new ExportSiteWindowController(website);
    check(backup, {{"backup sheet", backup}});
    auto* restore = new ImportSiteWindowController(website, QStringLiteral("/nonexistent.ltfp"));
    check(restore, {{"restore sheet", restore}});
}

TEST_F(WindowsTabOrderTest, AuxiliaryWindows)
{
    delegate->showPreferences();
    auto* preferences = qobject_cast<PreferencesWindowController*>(delegate->preferencesWindowController());
    ASSERT_NE(preferences, nullptr);
    const std::pair<const char*, std::function<void()>> panes[] = {
        {"general", [&] { preferences->showGeneral(); }},
        {"sharing", [&] { preferences->showSharing(); }},
        {"backups", [&] { preferences->showBackups(); }},
        {"browsers", [&] { preferences->showBrowser(); }},
    };
    for (const auto& [name, show] : panes) {
        show();
        ASSERT_TRUE(ltf::test::spinUntil([&] { return !preferences->isSwapping(); }));
        check(preferences, {{name, preferences->currentView()}});
    }

    delegate->showAboutWindow();
    check(delegate->aboutWindowController(), {{"about", delegate->aboutWindowController()}});
    delegate->joinNewsletter();
    check(delegate->newsletterWindowController(), {{"newsletter", delegate->newsletterWindowController()}});
    delegate->showWelcomeWindow();
    check(delegate->welcomeWindowController(), {{"welcome", delegate->welcomeWindowController()}});

    auto* output = new OutputWindowController();
    check(output, {{"output", output}});
    auto* download = new DownloadWindowController();
    check(download, {{"download", download}});

    const std::unique_ptr<QObject> front = windowFactory().openFeedback(FeedbackTab::Support);
    OFController* feedback = qobject_cast<OpenFeedback*>(front.get())->windowController();
    for (int tab = 0; tab < feedback->tabs()->count(); ++tab) {
        feedback->tabs()->setCurrentIndex(tab);
        check(feedback, {{"feedback", feedback}});
    }
}
