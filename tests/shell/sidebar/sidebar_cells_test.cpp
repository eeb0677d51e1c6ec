/*
 * Checks how the sidebar's cell delegate turns each kind of row into an OutlineCell: the status
 * light and its reason for websites, folder and cloud images for groups and shared websites, bold
 * headings, and favicons. Each test builds records with the SidebarTest helpers (site, group,
 * edit), shows the sidebar, and then reads the cell the delegate made for a row, or sends a real
 * tool-tip event over that cell's image. Preference flags changed with setFlag reach the cells
 * only after settle() lets the rebuild run. Cells are kept between reloads, so an edited record
 * shows only once its row is reloaded.
 */
#include "sidebar_fixture.h"

#include "store/keys.h"

#include <QHelpEvent>
#include <QImage>
#include <QTextDocumentFragment>
#include <QToolTip>

using namespace ltf;
using ltf::test::latin1;
using ltf::test::SidebarTest;
using ltf::test::spinUntil;
using ltf::test::happensWithin;

class SidebarCellsTest : public SidebarTest {
protected:
    // Finds the row by its shown text, turns it into a model index and asks the delegate for the
    // cell it made for it; callers that may see no cell assert it is not null first.
    const OutlineCell* cellOf(const QString& text) const
    {
        return view()->cellDelegate()->cellFor(indexOfRow(rowOf(text)));
    }

    // The tool tip shown for a help event over the row's status image.
    // shown: whether the row has a tip to wait for.
    QString toolTipOverImage(const QString& text, bool shown = true)
    {
        // Hides any tip left by an earlier call, so the wait below can only see the tip this event
        // brings up.
        QToolTip::hideText();
        const QRect rect = rectOfRow(rowOf(text));
        // The image rect comes from the delegate's own layout of the row rect, so the event lands
        // on the status image and not on the text beside it.
        const QRect image = view()->cellDelegate()->layoutFor(*cellOf(text), rect).image;
        // The rect is in viewport coordinates, so the local position is used as it is, and the
        // global one is mapped from the viewport.
        QHelpEvent event(QEvent::ToolTip, image.center(), view()->viewport()->mapToGlobal(image.center()));
        QApplication::sendEvent(view()->viewport(), &event);
        const auto visible = [] { return QToolTip::isVisible(); };
        // Waits until the expected tip shows. Otherwise it waits a bounded 500 ms to show that
        // none appears, so a row without a tip does not keep the test waiting.
        if (shown)
            spinUntil(visible);
        else
            happensWithin(visible, 500);
        // An empty string means no tip was visible when the wait ended.
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
};

TEST_F(SidebarCellsTest, WebsiteRowsShowTheirStateAndWhy)
{
    site(QStringLiteral("clean"));
    const auto dirty = site(QStringLiteral("dirty"));
    // Makes a website whose folder does not exist, as its expected reason in the table below
    // shows.
    site(QStringLiteral("nofolder"), nullptr, -99, false);
    const auto disabled = site(QStringLiteral("disabled"));
    edit(disabled, [](Website& website) { website.setEnabledValue(false); });
    // Marked dirty before the sidebar is shown, so the first build already shows the partial
    // light.
    ChangeTracker::sharedInstance().markWebsiteDirty(dirty->guid());
    showSidebar();

    struct Expected {
        const char* row;
        const char* image;
        const char* reason;
    };
    // Each entry gives the row text, the expected status image name and the exact tool-tip reason.
    const Expected table[] = {
        {"clean", NSImageNameStatusAvailable, "Website is correctly configured"},
        {"dirty", NSImageNameStatusPartiallyAvailable, "Website has pending changes"},
        {"nofolder", NSImageNameStatusUnavailable, "Website folder is not valid: \"/nonexistent/nofolder\" does not exist; create it or choose another folder"},
        {"disabled", NSImageNameStatusUnavailable, "Website is disabled"},
    };
    for (const Expected& expected : table) {
        const OutlineCell* cell = cellOf(latin1(expected.row));
        ASSERT_NE(cell, nullptr) << expected.row;
        EXPECT_EQ(cell->imageName, latin1(expected.image)) << expected.row;
        EXPECT_EQ(toolTipOverImage(latin1(expected.row)), latin1(expected.reason)) << expected.row;
        // No website row is editable in place. Only group rows are, as the group test checks.
        EXPECT_FALSE(cell->editable) << expected.row;
    }

    // With status images off the lights go, the reasons stay.
    setFlag(kUserDefaultsShowStatusIcons, false);
    // Lets the rebuild started by the changed preference run before the cells are read again.
    settle();
    EXPECT_EQ(cellOf(QStringLiteral("clean"))->imageName, QString());
    // table[2] is the nofolder row. Its reason is still the tip over the image area, although no
    // status image is drawn.
    EXPECT_EQ(toolTipOverImage(QStringLiteral("nofolder")), latin1(table[2].reason));
}

// A reason that quotes a name with markup in it shows the markup as typed.
TEST_F(SidebarCellsTest, ReasonsShowNamesAsTyped)
{
    site(QStringLiteral("<i>x</i>"));
    showSidebar();
    // The name is not a valid host name, so its reason is the host-name format filled with the
    // name and the allowed characters.
    const QString reason = QString::fromLatin1(kValidityHostNameFormat)
                               .arg(QStringLiteral("<i>x</i>"), QString::fromLatin1(kHostNameCharacters));
    const QString shown = toolTipOverImage(QStringLiteral("<i>x</i>"));
    ASSERT_FALSE(shown.isEmpty());
    // If the tip is rich text, it is turned into plain text first. Either way it must equal the
    // reason, so the tags in the name have to reach the user as literal characters and not as
    // italics.
    EXPECT_EQ(Qt::mightBeRichText(shown) ? QTextDocumentFragment::fromHtml(shown).toPlainText() : shown, reason);
}

TEST_F(SidebarCellsTest, FavIconsShowUnlessTurnedOff)
{
    const auto shop = site(QStringLiteral("shop"));
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    // The icon goes into the website's folder under the file name the sidebar looks for. plain
    // gets no such file, so its favIcon stays null.
    ASSERT_TRUE(icon.save(shop->localPath() + QStringLiteral("/favicon-16x16.png")));
    site(QStringLiteral("plain"));
    showSidebar();
    EXPECT_FALSE(cellOf(QStringLiteral("shop"))->favIcon.isNull());
    EXPECT_TRUE(cellOf(QStringLiteral("plain"))->favIcon.isNull());

    setFlag(kUserDefaultsShowFavIcons, false);
    settle();
    EXPECT_TRUE(cellOf(QStringLiteral("shop"))->favIcon.isNull());
    // shop was selected by the first reload, and the rebuild caused by the flag must leave that
    // selection in place.
    EXPECT_EQ(selectedText(), QStringLiteral("shop")) << "the rebuild keeps the selection";
}

TEST_F(SidebarCellsTest, GroupsShowTheFolderAndSharedWebsitesTheCloud)
{
    const auto folder = group(QStringLiteral("Client Work"));
    // A group with a public URL counts as shared as well, so it gets the cloud image beside its
    // folder image.
    edit(folder, [](Website& website) { website.setNgrokURL(QStringLiteral("https://group.example.test")); });
    const auto shared = site(QStringLiteral("shared"));
    edit(shared, [](Website& website) { website.setNgrokURL(QStringLiteral("https://shared.example.test")); });
    showSidebar();

    const OutlineCell* group = cellOf(QStringLiteral("Client Work"));
    EXPECT_EQ(group->text, QStringLiteral("Client Work")) << "a group shows its name as typed";
    EXPECT_EQ(group->imageName, latin1(kImageOutlineFolder));
    EXPECT_TRUE(group->imageToolTip.isEmpty());
    EXPECT_TRUE(group->favIcon.isNull());
    EXPECT_TRUE(group->editable);
    EXPECT_EQ(group->sharedImageName, latin1(kImageCloud));
    // Passes false so the wait for a tip that never comes stays bounded.
    EXPECT_EQ(toolTipOverImage(QStringLiteral("Client Work"), false), QString());
    EXPECT_EQ(cellOf(QStringLiteral("shared"))->sharedImageName, latin1(kImageCloud));

    // A changed public URL shows once its row is reloaded.
    edit(shared, [](Website& website) { website.setNgrokURL(QString()); });
    // The record has changed, but the cell made earlier still shows the cloud until its row is
    // reloaded.
    EXPECT_EQ(cellOf(QStringLiteral("shared"))->sharedImageName, latin1(kImageCloud)) << "cells are kept until reloaded";
    sidebar->reloadSidebarRowWithGUID(shared->guid());
    EXPECT_EQ(cellOf(QStringLiteral("shared"))->sharedImageName, QString());

    // The images exist and differ.
    EXPECT_FALSE(namedSidebarImage(latin1(kImageOutlineFolder)).isNull());
    EXPECT_FALSE(namedSidebarImage(latin1(kImageCloud)).isNull());
    // Compares the pixels, so two image names that resolve to the same picture would fail here.
    EXPECT_NE(namedSidebarImage(latin1(kImageCloud)).toImage(), namedSidebarImage(latin1(kImageOutlineFolder)).toImage());
}

TEST_F(SidebarCellsTest, SectionHeadingsAreBoldSmallerUpperCaseAndCannotBeCollapsed)
{
    site(QStringLiteral("shop"));
    showSidebar();
    const OutlineCell* heading = cellOf(QStringLiteral("YOUR WEBSITES"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->identifier, latin1(kOutlineHeaderCellIdentifier));
    EXPECT_EQ(heading->text, QStringLiteral("YOUR WEBSITES"));
    EXPECT_TRUE(heading->font.bold());
    // Headings are exactly two points smaller than the application font.
    EXPECT_EQ(heading->font.pointSizeF(), QApplication::font().pointSizeF() - 2);
    EXPECT_FALSE(heading->editable);
    EXPECT_FALSE(heading->hasImageView);

    // No branch: clicks at the row's left edge and double clicks leave it open.
    const QRect rect = rectOfRow(0);
    // Clicks at x = 2, where a branch indicator would sit, and then double clicks the middle.
    // Neither may collapse the section.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, QPoint(2, rect.center().y()));
    doubleClick(view()->viewport(), rect.center());
    EXPECT_TRUE(view()->isItemExpanded(sidebar->rootItem().websitesItem()));
    EXPECT_FALSE(view()->rootIsDecorated());
    // The clicks land on a heading, but the selection stays on shop.
    EXPECT_EQ(view()->selectedRow(), rowOf(QStringLiteral("shop"))) << "a section row is not selectable";

    // Painting the rows makes one cell per shown row and no more.
    view()->cellDelegate()->forgetAllCells();
    view()->grab();
    EXPECT_EQ(view()->cellDelegate()->cellsMade(), view()->numberOfRows());
}

// Paints a sidebar with every kind of row; with LTF_SCREENSHOT_DIR set the
// picture is kept there as sidebar.png (docs/sidebar.png comes from it).
TEST_F(SidebarCellsTest, PaintsEveryKindOfRow)
{
    // Builds one row of each kind: a site with a favicon, a shared site, one whose folder is
    // missing, a disabled site in a second group, and a dirty top-level site.
    const auto clients = group(QStringLiteral("Client Work"));
    const auto shop = site(QStringLiteral("shop"), clients);
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(QColor(0xe4, 0x5c, 0x3a));
    ASSERT_TRUE(icon.save(shop->localPath() + QStringLiteral("/favicon-32x32.png")));
    const auto blog = site(QStringLiteral("blog"), clients);
    edit(blog, [](Website& website) { website.setNgrokURL(QStringLiteral("https://blog.example.test")); });
    site(QStringLiteral("portfolio"), clients, -99, false);
    const auto archive = group(QStringLiteral("Archive"));
    const auto old = site(QStringLiteral("oldsite"), archive);
    edit(old, [](Website& website) { website.setEnabledValue(false); });
    const auto docs = site(QStringLiteral("docs"));
    showSidebar();
    // Marked dirty after the sidebar is shown, so the light reaches the row through the change
    // notification. The settle below lets that redraw happen.
    ChangeTracker::sharedInstance().markWebsiteDirty(docs->guid());
    settle();
    // Selects shop so the picture also shows a selected row.
    view()->selectRow(rowOf(QStringLiteral("shop")));
    // A fixed size keeps the picture the same from run to run.
    sidebar->resize(240, 240);
    QApplication::processEvents();

    const QImage picture = sidebar->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // The full paint must still make exactly one cell per shown row.
    EXPECT_EQ(view()->cellDelegate()->cellsMade(), view()->numberOfRows());
    const QString folder = qEnvironmentVariable("LTF_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(picture.save(folder + QStringLiteral("/sidebar.png")));
    }
}
