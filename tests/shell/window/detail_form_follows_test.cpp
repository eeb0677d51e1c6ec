// The detail form follows its record while scripts change it: each field
// shows the stored value at once unless the user is typing in it, and
// leaving a field stores only what was typed there.

#include "main_window_fixture.h"

#include "shell/ltf_application.h"

using namespace ltf;
using namespace ltf::test;

namespace {

class DetailFormFollowsTest : public MainWindowTest {
protected:
    void leaveField()
    {
        outline()->setFocus(Qt::MouseFocusReason);
        settle();
    }
    // A change made by a script through the scripting object model.
    void scriptSets(const QString& guid, const char* property, const QVariant& value)
    {
        ASSERT_TRUE(ASWebsite::newWithGUID(*scripting, guid).setValue(QString::fromLatin1(property), value));
        settle();
    }
    WebsitePtr stored(const QString& guid) const
    {
        return Website::findFirstByAttribute(store().mainContext(), QStringLiteral("guid"), guid);
    }

    std::unique_ptr<LTFApplication> scripting;
};

} // namespace

TEST_F(DetailFormFollowsTest, ScriptChangesShowAtOnceAndAreNotUndoneByLeavingAField)
{
    const QString folder = makeFolder(QStringLiteral("Sites/shop"));
    const QString guid = addWebsite(QStringLiteral("shop"), QString(""))->guid();
    launch();
    scripting = std::make_unique<LTFApplication>(*delegate);
    const auto f = fields();
    ASSERT_EQ(form()->selectedGUID(), guid);
    EXPECT_TRUE(f->txtLocalURL->text().isEmpty()); // no folder yet: no address

    // The folder and then a new name arrive from a script: every field and
    // both addresses follow.
    scriptSets(guid, "localPath", folder);
    EXPECT_EQ(f->txtLocalPath->text(), folder);
    EXPECT_EQ(f->txtLocalURL->text(), stored(guid)->localURL());
    EXPECT_TRUE(f->txtLocalURL->text().contains(QStringLiteral("shop"))) << f->txtLocalURL->text().toStdString();
    scriptSets(guid, "domainName", QStringLiteral("Renamed Shop"));
    EXPECT_EQ(f->txtDomainName->text(), QStringLiteral("renamedshop"));
    EXPECT_TRUE(f->txtLocalURL->text().contains(QStringLiteral("renamedshop"))) << f->txtLocalURL->text().toStdString();
    EXPECT_EQ(f->txtXIPURL->text(), stored(guid)->xipURL());
    scriptSets(guid, "directoryDirectives", QStringLiteral("Options -Indexes"));
    EXPECT_EQ(f->txtDirectory->toPlainText(), QStringLiteral("Options -Indexes"));
    scriptSets(guid, "enabled", false);
    EXPECT_FALSE(f->chkEnabled->isChecked());
    EXPECT_TRUE(f->txtLocalURL->text().isEmpty()); // disabled: no address
    scriptSets(guid, "enabled", true);

    // The user edits the web root: only the web root is written, the
    // script's name and directives stay.
    clean();
    typeInto(f->txtWebRoot, folder);
    leaveField();
    const WebsitePtr record = stored(guid);
    EXPECT_EQ(record->webRoot(), folder);
    EXPECT_EQ(record->domainName(), QStringLiteral("renamedshop"));
    EXPECT_EQ(record->directoryDirectives(), QStringLiteral("Options -Indexes"));
    EXPECT_EQ(record->localPath(), folder);
    EXPECT_EQ(dirty(), QStringList{guid});
    EXPECT_FALSE(fullRestartPending()); // only the web root changed
}

TEST_F(DetailFormFollowsTest, TheFieldBeingTypedInKeepsTheUsersTextAndWins)
{
    const QString guid = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")))->guid();
    launch();
    scripting = std::make_unique<LTFApplication>(*delegate);
    const auto f = fields();

    typeInto(f->txtDomainName, QStringLiteral("typed"));
    scriptSets(guid, "domainName", QStringLiteral("scripted"));
    scriptSets(guid, "virtualHostDirectives", QStringLiteral("ServerAlias scripted.test"));
    EXPECT_EQ(f->txtDomainName->text(), QStringLiteral("typed"));
    EXPECT_EQ(f->txtVirtualHost->toPlainText(), QStringLiteral("ServerAlias scripted.test"));
    EXPECT_TRUE(f->txtDomainName->hasFocus());

    leaveField();
    EXPECT_EQ(stored(guid)->domainName(), QStringLiteral("typed"));
    EXPECT_EQ(stored(guid)->virtualHostDirectives(), QStringLiteral("ServerAlias scripted.test"));
    EXPECT_EQ(f->txtDomainName->text(), QStringLiteral("typed"));
}

// A script marking another website changed selects it in the sidebar while
// the user is typing: the typed text goes into the record it was typed for.
TEST_F(DetailFormFollowsTest, TypingSurvivesASelectionMadeElsewhere)
{
    const QString shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")))->guid();
    const QString blog = addWebsite(QStringLiteral("blog"), makeFolder(QStringLiteral("Sites/blog")))->guid();
    launch();
    scripting = std::make_unique<LTFApplication>(*delegate);
    const auto f = fields();
    ASSERT_EQ(form()->selectedGUID(), shop);

    typeInto(f->txtDirectory, QStringLiteral("Require all granted"));
    scriptSets(blog, "webRoot", QString(""));
    settle();
    EXPECT_EQ(stored(shop)->directoryDirectives(), QStringLiteral("Require all granted"));
    EXPECT_EQ(stored(blog)->directoryDirectives(), QString(""));
    EXPECT_EQ(dirty().size(), 2);
    // The saved edit marks its own website changed, which selects it again.
    EXPECT_EQ(form()->selectedGUID(), shop);
    EXPECT_EQ(f->txtDirectory->toPlainText(), QStringLiteral("Require all granted"));
}

// A name and folder typed into the form give the addresses at once, and a
// rename typed there moves them.
TEST_F(DetailFormFollowsTest, TypedNameAndFolderShowTheirAddressesAtOnce)
{
    const QString guid = addWebsite(QStringLiteral("shop"), QString(""))->guid();
    launch();
    const auto f = fields();
    ASSERT_EQ(form()->selectedGUID(), guid);
    EXPECT_TRUE(f->txtLocalURL->text().isEmpty());

    typeInto(f->txtLocalPath, makeFolder(QStringLiteral("Sites/shop")));
    leaveField();
    EXPECT_EQ(f->txtLocalURL->text(), stored(guid)->localURL());
    EXPECT_TRUE(f->txtLocalURL->text().contains(QStringLiteral("shop."))) << f->txtLocalURL->text().toStdString();
    EXPECT_EQ(f->txtXIPURL->text(), stored(guid)->xipURL());

    typeInto(f->txtDomainName, QStringLiteral("Market"));
    leaveField();
    EXPECT_TRUE(f->txtLocalURL->text().contains(QStringLiteral("market."))) << f->txtLocalURL->text().toStdString();
    EXPECT_EQ(f->txtXIPURL->text(), stored(guid)->xipURL());
}

// The addresses follow the other websites too: when a script renames the
// website that had a name first, the one shown, which shares it, is served
// and its addresses appear at once.
TEST_F(DetailFormFollowsTest, AddressesAppearWhenAnotherWebsiteFreesTheName)
{
    const QString first = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")))->guid();
    const QString second = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/twin")))->guid();
    launch();
    scripting = std::make_unique<LTFApplication>(*delegate);
    const auto f = fields();
    form()->setSelectedGUID(second);
    settle();
    EXPECT_TRUE(f->txtLocalURL->text().isEmpty());
    EXPECT_TRUE(f->txtXIPURL->text().isEmpty());

    scriptSets(first, "domainName", QStringLiteral("store"));
    EXPECT_EQ(f->txtLocalURL->text(), stored(second)->localURL());
    EXPECT_TRUE(f->txtLocalURL->text().contains(QStringLiteral("shop."))) << f->txtLocalURL->text().toStdString();
    EXPECT_EQ(f->txtXIPURL->text(), stored(second)->xipURL());

    // And disappear when another website takes the name back first.
    scriptSets(second, "domainName", QStringLiteral("store"));
    EXPECT_TRUE(f->txtLocalURL->text().isEmpty());
}
