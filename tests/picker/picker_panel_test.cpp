// The picker panel under the offscreen platform, driven with real key and
// mouse events; the chosen fake browser records what it was given.
#include "picker/browser_picker_window_controller.h"

#include "picker/browser_helper.h"
#include "picker/browser_picker_collection_view_item.h"
#include "picker/keys.h"
#include "platform/defaults.h"
#include "support/fake_browsers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace ltf;
using ltf::test::spinFor;

namespace {

QString str(const char* text) { return QString::fromLatin1(text); }

// Fixture holding one panel for the whole test, so successive show calls add links to the same
// pending list, while the fake-browser base records every launch under the browser's id.
class PickerPanelTest : public ltf::test::FakeBrowsersTest {
protected:
    // n browsers named b0, b1, ...; their Exec takes all links at once.
    QVariantList browsers(int n)
    {
        QVariantList list;
        for (int i = 0; i < n; ++i) {
            // Ids run b0, b1, ... and the display name is the upper-cased id, so the tests look
            // launches up by "b<i>" for the cell at index i.
            const QString id = QStringLiteral("b%1").arg(i);
            // The "%U" exec pattern is what lets one launch carry every pending link at once, as
            // the number-key test checks.
            const QString path = addBrowser(id, id.toUpper(), QStringLiteral("%U"));
            // Each entry is a map with name, executable path and the enabled flag set true, keyed
            // by the same constants the panel reads.
            list << QVariantMap{{str(kBrowserName), id.toUpper()}, {str(kBrowserPath), path}, {str(kBrowserEnabled), true}};
        }
        return list;
    }
    BrowserPickerWindowController& panel() { return m_panel; }
    void show(const QVariantList& list, const char* link)
    {
        // The parsed link is dereferenced unchecked, so each link passed here must parse as a
        // WebLink.
        m_panel.displayWithBrowsers(list, *WebLink::fromText(QString::fromLatin1(link)));
        // Waiting for activation makes sure the text field has focus before keys are sent; an
        // ASSERT inside this void helper ends only the helper, not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_panel.window()));
    }
    // Keys go to the text field, not the window, because the panel reads choices from what is
    // typed there.
    void type(const char* text) { QTest::keyClicks(m_panel.shittyTextField(), QString::fromLatin1(text)); }
    // The caption window shows the host for one link, the whole link under the full-link option,
    // or "Open N URLs" when several links wait.
    QString caption() { return m_panel.floatingURLWindowController()->textfield()->text(); }
    int selected() { return m_panel.collectionView()->selectedIndex(); }
    // Nobody got anything after a moment.
    bool nothingOpened(int n)
    {
        // Lets events run for a while first, so that a launch already on its way would have been
        // recorded before the check.
        spinFor(300);
        // Checks b0 through b(n-1); a single recorded launch on any of them makes the result
        // false.
        for (int i = 0; i < n; ++i)
            if (!launches(QStringLiteral("b%1").arg(i)).isEmpty())
                return false;
        return true;
    }

private:
    BrowserPickerWindowController m_panel;
};

} // namespace

// Cells stand side by side while they fit on the screen, then in rows, and
// get smaller only when even rows would not fit.
TEST_F(PickerPanelTest, ThePanelFitsOnItsScreen)
{
    using Layout = BrowserPickerWindowController::Layout;
    // Each case gives the browser count and the room available, then the expected cell size,
    // column count and panel size.
    struct Case {
        int n;
        QSize room;
        int cellSize, columns;
        QSize size;
    };
    // Worked numbers with 150-pixel cells and 8-pixel gaps: three cells are 3*150+2*8 = 466 wide,
    // eight are 8*150+7*8 = 1256, and ten wrap into two rows of eight, 2*150+8 = 308 high. On the
    // 320x200 room, four 61-pixel columns give 4*61+3*8 = 268, and three rows give 3*61+2*8 = 199.
    // Zero browsers still gets a one-cell layout.
    const Case cases[] = {
        {1, {1280, 950}, 150, 1, {150, 150}},
        {3, {1280, 950}, 150, 3, {466, 150}},
        {8, {1280, 950}, 150, 8, {1256, 150}},
        {10, {1280, 950}, 150, 8, {1256, 308}},   // was 1572 wide: cells off screen
        {10, {320, 200}, 61, 4, {268, 199}},      // a tiny screen: smaller cells
        {0, {1280, 950}, 150, 1, {150, 150}},
    };
    for (const Case& c : cases) {
        // layoutFor is called statically, so the arithmetic is checked without showing any window.
        const Layout layout = BrowserPickerWindowController::layoutFor(c.n, c.room);
        EXPECT_EQ(layout.cellSize, c.cellSize) << c.n;
        EXPECT_EQ(layout.columns, c.columns) << c.n;
        EXPECT_EQ(layout.size, c.size) << c.n;
    }

    // On the screen itself: centred, whole, the caption under it.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Twelve browsers exceed the eight columns that fit, so this loop also places a wrapped panel
    // on the real screen.
    for (int n : {1, 3, 12}) {
        show(browsers(n), "https://example.test/");
        const QRect frame = panel().window()->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << n;
        EXPECT_EQ(frame.center().x(), screen.center().x()) << n;
        // Vertically the panel need only be centred to within one pixel, while horizontally it
        // must be exact.
        EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1) << n;
        const QWidget* captionWindow = panel().floatingURLWindowController();
        // QRect::bottom is inclusive, so bottom()+1 is the first row below the frame; the caption
        // sits 8 pixels under that.
        EXPECT_EQ(captionWindow->y(), frame.bottom() + 1 + 8) << n;
        EXPECT_EQ(captionWindow->height(), 36) << n;
        EXPECT_LE(captionWindow->geometry().bottom(), screen.bottom()) << n;
        EXPECT_EQ(panel().collectionView()->numberOfItems(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(frame.contains(panel().collectionView()->item(i)->geometry().translated(frame.topLeft()))) << n << " " << i;
        // Every fresh display selects the first cell.
        EXPECT_EQ(selected(), 0);
        // Closing the panel drops its pending link, so each count starts over with a single link.
        panel().close();
    }
    // The cells from the last, twelve-browser display still keep the full 150-pixel size on this
    // screen.
    EXPECT_EQ(panel().collectionView()->item(0)->width(), 150);
}

TEST_F(PickerPanelTest, OnlyTheFirstTenCellsCarryNumbers)
{
    show(browsers(11), "https://example.test/");
    QStringList labels;
    for (int i = 0; i < 11; ++i)
        labels << panel().collectionView()->item(i)->numberTextField()->text();
    // Cells 1 to 9 carry their digit and the tenth carries "0", matching the number keys; from the
    // eleventh cell on, a cell carries no label.
    EXPECT_EQ(labels, (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", ""}));
    // Only the selected cell, the first, shows its highlight.
    EXPECT_TRUE(panel().collectionView()->item(0)->selectedView()->isVisible());
    EXPECT_FALSE(panel().collectionView()->item(1)->selectedView()->isVisible());
}

TEST_F(PickerPanelTest, ANumberKeyOpensEveryPendingLinkInOneLaunch)
{
    const QVariantList list = browsers(3);
    // Three displays before any choice queue three links, which the caption then counts.
    show(list, "https://one.test/a");
    show(list, "https://two.test/b");
    show(list, "https://three.test/c");
    EXPECT_EQ(caption(), QStringLiteral("Open 3 URLs"));
    EXPECT_TRUE(panel().shittyTextField()->hasFocus());

    // Typing "2" picks the second cell, which is browser b1.
    type("2");
    EXPECT_FALSE(panel().window()->isVisible());
    // Choosing a browser hides the window and empties the pending list.
    EXPECT_TRUE(panel().pendingURLs().isEmpty());
    ASSERT_TRUE(waitForLaunches(QStringLiteral("b1"), 1));
    // A single launch carries all three links, in the order they were shown.
    EXPECT_EQ(launches(QStringLiteral("b1")), (QList<QStringList>{{"https://one.test/a", "https://two.test/b", "https://three.test/c"}}));
    // The field is emptied so that the next digit is read on its own.
    EXPECT_TRUE(panel().shittyTextField()->text().isEmpty());
}

TEST_F(PickerPanelTest, KeysThatChooseNothing)
{
    const QVariantList list = browsers(3);
    show(list, "https://example.test/");
    type("0");  // no tenth browser
    type("x");  // reads as 0
    type("4");  // beyond the list
    // Neither Up on the only row, nor Tab, nor Backspace picks a browser.
    QTest::keyClick(panel().shittyTextField(), Qt::Key_Up);
    QTest::keyClick(panel().shittyTextField(), Qt::Key_Tab);
    QTest::keyClick(panel().shittyTextField(), Qt::Key_Backspace);
    // Pasted text reads as one number: 12 is no key.
    QGuiApplication::clipboard()->setText(QStringLiteral("12"));
    QTest::keyClick(panel().shittyTextField(), Qt::Key_V, Qt::ControlModifier);
    // Clearing the field chooses nothing.
    emit panel().shittyTextField()->textEdited(QString());
    EXPECT_TRUE(panel().shittyTextField()->text().isEmpty());
    EXPECT_TRUE(panel().shittyTextField()->hasFocus());
    EXPECT_TRUE(panel().window()->isVisible());
    // The one link shown is still pending, since nothing was chosen.
    EXPECT_EQ(panel().pendingURLs().size(), 1);
    EXPECT_EQ(selected(), 0);
    EXPECT_TRUE(nothingOpened(3));
}

TEST_F(PickerPanelTest, WithTenBrowsersZeroAndLettersChooseTheTenth)
{
    const QVariantList list = browsers(10);
    show(list, "https://example.test/");
    // With exactly ten browsers, "0" picks the tenth cell, b9.
    type("0");
    ASSERT_TRUE(waitForLaunches(QStringLiteral("b9"), 1));
    // The first launch emptied the pending list, so the second launch carries only the new link.
    show(list, "https://example.test/again");
    // A letter reads as 0, so "q" also picks b9.
    type("q");
    ASSERT_TRUE(waitForLaunches(QStringLiteral("b9"), 2));
    EXPECT_EQ(launches(QStringLiteral("b9")).last(), QStringList{"https://example.test/again"});
}

TEST_F(PickerPanelTest, ArrowsMoveTheSelectionAndReturnChoosesIt)
{
    const QVariantList list = browsers(3);
    show(list, "https://example.test/");
    // Left on the first cell stays at index 0.
    QTest::keyClick(panel().shittyTextField(), Qt::Key_Left);
    EXPECT_EQ(selected(), 0);
    // Four presses of Right on three cells stop at the last index, 2.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(panel().shittyTextField(), Qt::Key_Right);
    EXPECT_EQ(selected(), 2);
    QTest::keyClick(panel().shittyTextField(), Qt::Key_Left);
    EXPECT_EQ(selected(), 1);
    QTest::keyClick(panel().shittyTextField(), Qt::Key_Return);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("b1"), 1));
    EXPECT_EQ(launches(QStringLiteral("b1")).first(), QStringList{"https://example.test/"});
}

// Cells wrapped into rows: Up and Down move between rows (and stay on the
// first and last), and an icon without a picture that large (these
// browsers name none) fills its cell as a real one does.
TEST_F(PickerPanelTest, ArrowsMoveAcrossRowsAndIconsFillTheirCells)
{
    const int n = 20;
    show(browsers(n), "https://example.test/");
    const int columns = panel().collectionView()->columns();
    // Checks that the twenty cells really wrapped, rather than assuming a particular screen width.
    ASSERT_LT(columns, n);
    const auto key = [this](Qt::Key k) { QTest::keyClick(panel().shittyTextField(), k); };
    key(Qt::Key_Up);
    EXPECT_EQ(selected(), 0);
    key(Qt::Key_Right);
    key(Qt::Key_Down);
    // Right then Down moves one whole row ahead: 1 + columns.
    EXPECT_EQ(selected(), 1 + columns);
    for (int i = 0; i < n; ++i)
        key(Qt::Key_Down);
    // Worked example with 8 columns: 1 + (18/8)*8 = 17, the cell in the second column of the third
    // and last row, where further Down presses stop.
    const int last = 1 + (n - 2) / columns * columns;
    EXPECT_EQ(selected(), last);
    key(Qt::Key_Up);
    // Up moves back one row, for example from 17 to 9.
    EXPECT_EQ(selected(), last - columns);
    for (int i = 0; i < n; ++i) {
        const QLabel* icon = panel().collectionView()->item(i)->iconImageView();
        // These browsers name no icon, so the drawn picture is expected to be scaled to exactly
        // the label's width.
        EXPECT_EQ(icon->pixmap().deviceIndependentSize().toSize().width(), icon->width()) << i;
    }
    key(Qt::Key_Return);
    const QString chosen = QStringLiteral("b%1").arg(last - columns);
    ASSERT_TRUE(waitForLaunches(chosen, 1));
    EXPECT_EQ(launches(chosen).first(), QStringList{"https://example.test/"});
}

TEST_F(PickerPanelTest, EscapeDropsThePendingLinksAndTheNextLinkStartsAfresh)
{
    const QVariantList list = browsers(2);
    show(list, "https://one.test/");
    show(list, "https://two.test/");
    // Escape hides the window and drops both pending links.
    QTest::keyClick(panel().shittyTextField(), Qt::Key_Escape);
    EXPECT_FALSE(panel().window()->isVisible());
    EXPECT_TRUE(panel().pendingURLs().isEmpty());

    show(list, "https://three.test/path?x=1");
    // A single link is captioned by its host alone, without the scheme, path or query.
    EXPECT_EQ(caption(), QStringLiteral("three.test"));
    // The caption window is the text's advance width in the field's font plus 16 pixels.
    EXPECT_EQ(panel().floatingURLWindowController()->width(),
              QFontMetrics(panel().floatingURLWindowController()->textfield()->font()).horizontalAdvance(caption()) + 16);
    QTest::keyClick(panel().shittyTextField(), Qt::Key_Return);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("b0"), 1));
    // Only the link shown after Escape is launched.
    EXPECT_EQ(launches(QStringLiteral("b0")), QList<QStringList>{{"https://three.test/path?x=1"}});
}

TEST_F(PickerPanelTest, TheMouseSelectsAndClicksCells)
{
    const QVariantList list = browsers(3);
    show(list, "https://example.test/");
    BrowserPickerCollectionViewItem* third = panel().collectionView()->item(2);
    // The point (75, 75) is the middle of a 150-pixel cell; hovering there selects the cell once
    // the move event has been handled, hence the spin.
    QTest::mouseMove(third, QPoint(75, 75));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return selected() == 2; }));
    EXPECT_TRUE(third->selectedView()->isVisible());
    EXPECT_FALSE(panel().collectionView()->item(0)->selectedView()->isVisible());
    // Return launches whichever cell the mouse selected.
    QTest::keyClick(panel().shittyTextField(), Qt::Key_Return);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("b2"), 1));

    show(list, "https://clicked.test/");
    // A click launches the cell directly, without needing Return.
    QTest::mouseClick(panel().collectionView()->item(1), Qt::LeftButton, Qt::NoModifier, QPoint(75, 75));
    ASSERT_TRUE(waitForLaunches(QStringLiteral("b1"), 1));
    EXPECT_EQ(launches(QStringLiteral("b1")).first(), QStringList{"https://clicked.test/"});
}

TEST_F(PickerPanelTest, FullLinkCaptionOption)
{
    // The option has to be set before show, because the caption text is taken from it when the
    // panel is displayed.
    BrowserHelper::sharedInstance().ltfDefaults().setBool(str(kUserDefaultsShowFullPickerURL), true);
    show(browsers(2), "https://example.test/a b?c=%zz");
    // The caption is the link exactly as given, with its space and malformed escape left as they
    // are.
    EXPECT_EQ(caption(), QStringLiteral("https://example.test/a b?c=%zz"));
}

TEST_F(PickerPanelTest, ClosingTheWindowKeepsPendingLinksClosingThePanelDropsThem)
{
    const QVariantList list = browsers(2);
    show(list, "https://one.test/");
    // Closing only the window keeps the pending link.
    panel().window()->close();
    EXPECT_EQ(panel().pendingURLs().size(), 1);
    show(list, "https://two.test/");
    // The second link joins the first, so the caption counts two.
    EXPECT_EQ(caption(), QStringLiteral("Open 2 URLs"));
    // Closing the panel itself drops every pending link.
    panel().close();
    EXPECT_TRUE(panel().pendingURLs().isEmpty());
}
