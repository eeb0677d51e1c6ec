// What the main window shows of a website is what the apply serves: the
// sidebar's light and its reason, and the detail form's Local URL.

#include "main_window_fixture.h"

#include "shell/keys.h"
#include "shell/ltf_application.h"
#include "shell/sidebar/sidebar_cells.h"
#include "shell/sidebar/sidebar_data_source.h"
#include "store/keys.h"

using namespace ltf;
using namespace ltf::test;

namespace {

// Adds lookups to the main-window fixture, from a website guid to its sidebar row, model index and
// drawn cell, plus a real mouse click to select a row.
class ValidityWindowTest : public MainWindowTest {
protected:
    // Scans the outline rows for the item whose value has this guid, skipping rows without a
    // value; nullptr means the website has no row.
    const OutlineItem* itemOf(const QString& guid) const
    {
        for (int row = 0; row < outline()->numberOfRows(); ++row)
            if (const OutlineItem* item = outline()->itemAtRow(row); item->value && item->value->guid() == guid)
                return item;
        return nullptr;
    }
    QModelIndex indexOf(const QString& guid) const
    {
        return controller()->sidebarViewController()->ltfDataSource()->indexForItem(itemOf(guid));
    }
    // Looked up anew on every call, so polls see the current cell rather than a pointer kept from
    // earlier.
    const OutlineCell* cellOf(const QString& guid) const { return outline()->cellDelegate()->cellFor(indexOf(guid)); }
    // A click on the row of the website, as the user makes it.
    void select(const QString& guid) const
    {
        // ASSERT in a void helper returns only from the helper, so a missing row fails the test
        // while the caller carries on.
        ASSERT_NE(itemOf(guid), nullptr);
        // Clicks the centre of the row's visual rect in the viewport, where the outline takes
        // mouse input, then settles so the form shows the selection.
        QTest::mouseClick(outline()->viewport(), Qt::LeftButton, {}, outline()->visualRect(indexOf(guid)).center());
        settle();
    }
};

} // namespace

TEST_F(ValidityWindowTest, TheLightItsReasonAndTheLocalURLSayWhatIsServed)
{
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    // The two names differ only in case: the first one added keeps the name, and the second is
    // refused as a duplicate.
    const WebsitePtr twin = addWebsite(QStringLiteral("SHOP"), makeFolder(QStringLiteral("Sites/twin")));
    const WebsitePtr underscore = addWebsite(QStringLiteral("my_site"), makeFolder(QStringLiteral("Sites/my_site")));
    const WebsitePtr outside = addWebsite(QStringLiteral("outside"), makeFolder(QStringLiteral("Sites/outside")));
    const WebsitePtr relative = addWebsite(QStringLiteral("relative"), makeFolder(QStringLiteral("Sites/relative")));
    // A relative web root is resolved inside the website folder, so it has to exist there.
    makeFolder(QStringLiteral("Sites/relative/public"));
    // An absolute web root outside the folder is refused.
    edit(outside, [](Website& w) { w.setWebRoot(QStringLiteral("/etc")); });
    edit(relative, [](Website& w) { w.setWebRoot(QStringLiteral("public")); });
    // A typo in the web root, and a web root that is a link out of the
    // folder (the machine mounts only the folder).
    const QString typoFolder = makeFolder(QStringLiteral("Sites/typo"));
    makeFolder(QStringLiteral("Sites/typo/public"));
    const WebsitePtr typo = addWebsite(QStringLiteral("typo"), typoFolder);
    edit(typo, [](Website& w) { w.setWebRoot(QStringLiteral("pubilc")); });
    const QString linkedFolder = makeFolder(QStringLiteral("Sites/linked"));
    // out is a relative link from Sites/linked to Sites/outside, so the resolved web root leaves
    // the folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("../outside"), linkedFolder + QStringLiteral("/out")));
    const WebsitePtr linked = addWebsite(QStringLiteral("linked"), linkedFolder);
    edit(linked, [](Website& w) { w.setWebRoot(QStringLiteral("out")); });
    // Everything is set up before launch, so the window's first load already judges every website.
    launch();

    const QString unavailable = QString::fromLatin1(NSImageNameStatusUnavailable);
    // Each row pairs a website with its expected light image, the reason in the light's tooltip
    // and its Local URL; only the valid websites get a URL, and the rest show an empty one.
    const struct {
        const char* name;
        QString guid;
        QString image;
        QString reason;
        QString localURL;
    } rows[] = {
        {"shop", shop->guid(), QString::fromLatin1(NSImageNameStatusAvailable), QString::fromLatin1(kValidityOK),
         QStringLiteral("http://shop.lanternfold.localhost:8080")},
        {"relative", relative->guid(), QString::fromLatin1(NSImageNameStatusAvailable), QString::fromLatin1(kValidityOK),
         QStringLiteral("http://relative.lanternfold.localhost:8080")},
        {"SHOP", twin->guid(), unavailable,
         QStringLiteral("Another website is already named \"shop\": choose another name for this one"), QString("")},
        {"my_site", underscore->guid(), unavailable,
         QStringLiteral("Website name \"my_site\" is not valid: use only letters a-z, digits, hyphens and dots"), QString("")},
        {"outside", outside->guid(), unavailable, QString::fromLatin1(kValidityWebRootOutside), QString("")},
        {"typo", typo->guid(), unavailable,
         QString::fromLatin1(kValidityWebRootMissingFormat).arg(typoFolder + QStringLiteral("/pubilc")), QString("")},
        {"linked", linked->guid(), unavailable,
         QString::fromLatin1(kValidityWebRootLinkOutsideFormat).arg(linkedFolder + QStringLiteral("/out")), QString("")},
    };
    // SCOPED_TRACE names the website in any failure inside the loop; selecting each row also
    // checks that the form follows the click.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const OutlineCell* cell = cellOf(row.guid);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->imageName, row.image);
        EXPECT_EQ(cell->imageToolTip, row.reason);
        select(row.guid);
        ASSERT_EQ(form()->selectedGUID(), row.guid);
        EXPECT_EQ(fields()->txtLocalURL->text(), row.localURL);
    }

    // Renaming the website that had the name first frees it for the other
    // at once.
    select(shop->guid());
    typeInto(fields()->txtDomainName, QStringLiteral("store"));
    QTest::keyClick(fields()->txtDomainName, Qt::Key_Return);
    // Waits until the store knows the new name before the lights are read.
    ASSERT_TRUE(spinUntil([&] { return byName(QStringLiteral("store")) != nullptr; }));
    settle();
    // Not served before the next apply: the light says the change is pending.
    const QString pending = QString::fromLatin1(NSImageNameStatusPartiallyAvailable);
    ASSERT_TRUE(spinUntil([&] { return cellOf(twin->guid()) && cellOf(twin->guid())->imageName == pending; }));
    EXPECT_EQ(cellOf(twin->guid())->imageToolTip, QString::fromLatin1(kValidityPending));
    EXPECT_EQ(cellOf(shop->guid())->imageName, pending);
    // The renamed website and the freed twin both count as unsaved changes.
    EXPECT_EQ(dirty().size(), 2);

    // Save Changes serves exactly the valid websites.
    clickToolbar(controller()->toolbarSave());
    // Exactly one restart follows the save, counted from the fixture's start value.
    ASSERT_TRUE(spinUntil([&] { return restarts() - startRestarts == 1; }));
    // Apart from files not tied to these websites, only store, relative and shop get a site file,
    // listed by name; shop is now the former twin, which holds that name.
    const QStringList files = QDir(ApplicationExtras::localSitesAvailableDirectory()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{QStringLiteral("+default.conf"), QStringLiteral("relative.lanternfold.localhost.conf"),
                                  QStringLiteral("shop.lanternfold.localhost.conf"), QStringLiteral("start.lanternfold.localhost.conf"),
                                  QStringLiteral("store.lanternfold.localhost.conf")}));
    EXPECT_TRUE(readFile(sitesFile(QStringLiteral("shop"))).contains(("/var/www/shop.lanternfold.localhost\"")));
    // A relative web root is appended to the website's path on the machine to form DocumentRoot.
    EXPECT_TRUE(readFile(sitesFile(QStringLiteral("relative"))).contains("DocumentRoot \"/var/www/relative.lanternfold.localhost/public\""));
    // Invalid websites raise no alert on save; they are only left out.
    EXPECT_TRUE(alerts->alerts().isEmpty());
    // After the save the twin's light turns available, since it is now being served.
    EXPECT_TRUE(spinUntil([&] { return cellOf(twin->guid())->imageName == QString::fromLatin1(NSImageNameStatusAvailable); }));

    // A script deleting the website that holds a name gives it to the other
    // one of that name, whose light then waits for the apply too.
    const WebsitePtr later = addWebsite(QStringLiteral("store"), makeFolder(QStringLiteral("Sites/later")));
    // A scripting application over the same delegate, so the delete goes through the scripting
    // path rather than through the window.
    LTFApplication scripting(*delegate);
    ASWebsite::newWithGUID(scripting, shop->guid()).deleteFromApp();
    ASSERT_TRUE(spinUntil([&] { return dirty().contains(later->guid()); }));
}

// Each reason a website is not served says what is wrong and what to do,
// whatever the user types into the form.
TEST_F(ValidityWindowTest, EachFolderAndNameReasonSaysWhatToDo)
{
    const QString folder = makeFolder(QStringLiteral("Sites/shop"));
    // notes.txt is a plain file, used to get the reason for a folder that is a file.
    const QString file = writeFile(QStringLiteral("Sites/notes.txt"), "x");
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), folder);
    launch();
    select(shop->guid());
    const auto f = fields();

    // The cases run in order on one website, so each starts from the state the previous one left.
    // A path starting with ~ is not expanded, and its reason gives both the typed text and the
    // full path. The last two cases clear the name and then the folder, which gives the no-name
    // reason and then the no-name-no-folder reason.
    const struct {
        QLineEdit* field;
        QString typed;
        QString reason;
    } cases[] = {
        {f->txtLocalPath, home() + QStringLiteral("/Sites/hello"),
         QString::fromLatin1(kValidityFolderMissingFormat).arg(home() + QStringLiteral("/Sites/hello"))},
        {f->txtLocalPath, QStringLiteral("~/Sites/hello"),
         QString::fromLatin1(kValidityTildeFolderFormat).arg(QStringLiteral("~/Sites/hello"), home() + QStringLiteral("/Sites/hello"))},
        {f->txtLocalPath, file, QString::fromLatin1(kValidityFolderIsFileFormat).arg(file)},
        {f->txtLocalPath, QString(""), QString::fromLatin1(kValidityNoFolder)},
        {f->txtLocalPath, folder, QString::fromLatin1(kValidityPending)},
        {f->txtDomainName, QString(""), QString::fromLatin1(kValidityNoName)},
        {f->txtLocalPath, QString(""), QString::fromLatin1(kValidityNoNameNoFolder)},
    };
    // Return commits the field and the light's tooltip is polled; on failure the message prints
    // the tooltip last seen, or no row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        typeInto(c.field, c.typed);
        QTest::keyClick(c.field, Qt::Key_Return);
        EXPECT_TRUE(spinUntil([&] { return cellOf(shop->guid()) && cellOf(shop->guid())->imageToolTip == c.reason; }))
            << (cellOf(shop->guid()) ? cellOf(shop->guid())->imageToolTip.toStdString() : std::string("no row"));
        // Editing must not move the selection off the website.
        EXPECT_EQ(form()->selectedGUID(), shop->guid());
    }
}

// A web root is valid only as the machine reaches it: through links that
// are relative and stay inside the website's folder.  "~" is not expanded
// here either.
TEST_F(ValidityWindowTest, EachWebRootReasonSaysWhatToDo)
{
    // Links are made inside the website folder: linkin is absolute to public, linkrel relative to
    // public, and hop relative to linkin. app is absolute to src, out is absolute to a folder
    // outside, and loop points at itself.
    const QString folder = makeFolder(QStringLiteral("Sites/shop"));
    const QString publicFolder = makeFolder(QStringLiteral("Sites/shop/public"));
    makeFolder(QStringLiteral("Sites/shop/src/public"));
    makeFolder(QStringLiteral("Sites/elsewhere"));
    // Creates a link of that name inside the folder and returns its full path for use in the
    // expected reasons.
    const auto link = [&](const QString& target, const QString& name) {
        EXPECT_TRUE(QFile::link(target, folder + QLatin1Char('/') + name)) << name.toStdString();
        return folder + QLatin1Char('/') + name;
    };
    const QString linkin = link(publicFolder, QStringLiteral("linkin"));
    link(QStringLiteral("public"), QStringLiteral("linkrel"));
    link(QStringLiteral("linkin"), QStringLiteral("hop")); // relative, to the absolute one
    const QString app = link(folder + QStringLiteral("/src"), QStringLiteral("app"));
    const QString out = link(home() + QStringLiteral("/Sites/elsewhere"), QStringLiteral("out"));
    link(QStringLiteral("loop"), QStringLiteral("loop"));
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), folder);
    launch();
    select(shop->guid());
    const auto f = fields();
    const QString pending = QString::fromLatin1(kValidityPending);
    // The absolute-link reason takes the link's path, its target and the relative form to use
    // inside the folder, for example linkin, the public folder's path and public.
    const QString absolute = QString::fromLatin1(kValidityWebRootLinkAbsoluteFormat);

    // hop is relative but leads to linkin, so the reason names linkin. A link in the middle of an
    // absolute typed path, as in app/public, is judged the same way. loop never resolves and is
    // reported as missing, and src/public, which has no links, is valid.
    const struct {
        QString typed;
        QString reason;
    } cases[] = {
        {QStringLiteral("linkin"), absolute.arg(linkin, publicFolder, QStringLiteral("public"))},
        {QStringLiteral("linkrel"), pending},
        {QStringLiteral("hop"), absolute.arg(linkin, publicFolder, QStringLiteral("public"))},
        {folder + QStringLiteral("/app/public"), absolute.arg(app, folder + QStringLiteral("/src"), QStringLiteral("src"))},
        {QStringLiteral("out"), QString::fromLatin1(kValidityWebRootLinkOutsideFormat).arg(out)},
        {QStringLiteral("loop"), QString::fromLatin1(kValidityWebRootMissingFormat).arg(folder + QStringLiteral("/loop"))},
        {QStringLiteral("~/Sites/shop/public"),
         QString::fromLatin1(kValidityTildeWebRootFormat).arg(QStringLiteral("~/Sites/shop/public"), publicFolder)},
        {QStringLiteral("src/public"), pending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        typeInto(f->txtWebRoot, c.typed);
        QTest::keyClick(f->txtWebRoot, Qt::Key_Return);
        EXPECT_TRUE(spinUntil([&] { return cellOf(shop->guid()) && cellOf(shop->guid())->imageToolTip == c.reason; }))
            << (cellOf(shop->guid()) ? cellOf(shop->guid())->imageToolTip.toStdString() : std::string("no row"));
        // A pending reason means the website is valid but unsaved, with a partially available
        // light and a Local URL; every other reason gives the unavailable light and no URL.
        EXPECT_EQ(cellOf(shop->guid())->imageName,
                  QString::fromLatin1(c.reason == pending ? NSImageNameStatusPartiallyAvailable : NSImageNameStatusUnavailable));
        EXPECT_EQ(f->txtLocalURL->text().isEmpty(), c.reason != pending);
    }
}

// A name whose last part browsers read as a number is refused as the
// website's name, and as an alias it stays out of the hosts file.
TEST_F(ValidityWindowTest, NamesBrowsersReadAsAddressesAreRefused)
{
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    select(shop->guid());
    const auto f = fields();
    // The last parts are in decimal, hexadecimal and octal forms, plus a bare 0x.
    for (const char* name : {"www.1", "0x7f000001", "shop.0777", "www.0x"}) {
        SCOPED_TRACE(name);
        typeInto(f->txtDomainName, QString::fromLatin1(name));
        QTest::keyClick(f->txtDomainName, Qt::Key_Return);
        const QString reason = QString::fromLatin1(kValidityHostNameFormat).arg(QString::fromLatin1(name), QString::fromLatin1(kHostNameAddress));
        EXPECT_TRUE(spinUntil([&] { return cellOf(shop->guid()) && cellOf(shop->guid())->imageToolTip == reason; }))
            << (cellOf(shop->guid()) ? cellOf(shop->guid())->imageToolTip.toStdString() : std::string("no row"));
        // A refused name leaves the Local URL empty.
        EXPECT_EQ(f->txtLocalURL->text(), QString(""));
    }

    // Back to a valid name, then three alias lines are typed into the directives field, each new
    // line started with Return.
    typeInto(f->txtDomainName, QStringLiteral("shop"));
    typeInto(f->txtVirtualHost, QStringLiteral("ServerAlias www.1"));
    for (const char* line : {"ServerAlias 0x7f000001", "ServerAlias api.shop.test"}) {
        QTest::keyClick(f->txtVirtualHost, Qt::Key_Return);
        QTest::keyClicks(f->txtVirtualHost, QString::fromLatin1(line));
    }
    // The form marks the directives and says which lines stay out, and why.
    auto* warning = form()->findChild<QLabel*>(QStringLiteral("lblAliasProblem"));
    ASSERT_NE(warning, nullptr);
    // The warning stays hidden until a save checks the aliases.
    EXPECT_FALSE(warning->isVisible());
    clickToolbar(controller()->toolbarSave());
    ASSERT_TRUE(spinUntil([&] { return warning->isVisible(); }));
    const QString address = QString::fromLatin1(kHostNameAddress);
    // The tooltip lists each refused line with its alias and the reason, one per line in the order
    // typed; the valid alias is not listed.
    EXPECT_EQ(warning->toolTip(),
              QString::fromLatin1(kAliasProblemsFormat)
                  .arg(QStringLiteral("ServerAlias www.1: \"www.1\" is not a host name: %1\n"
                                      "ServerAlias 0x7f000001: \"0x7f000001\" is not a host name: %1").arg(address)));
    // The directives field carries the same tooltip as the warning.
    EXPECT_EQ(f->txtVirtualHost->toolTip(), warning->toolTip());
    // Refused aliases are dropped from the hosts file, while the valid alias follows the website's
    // own name.
    ASSERT_TRUE(spinUntil([&] { return hostsFile().contains("api.shop.test"); }));
    EXPECT_TRUE(hostsFile().contains("127.0.0.1 shop.lanternfold.localhost\n127.0.0.1 api.shop.test\n"));
    EXPECT_FALSE(hostsFile().contains("www.1"));
    EXPECT_FALSE(hostsFile().contains("0x7f000001"));
}
