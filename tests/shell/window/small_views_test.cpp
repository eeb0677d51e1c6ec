/*
 * Tests four small window pieces on their own: the split view's sidebar limits and how it resizes,
 * the domain-name formatter used directly and attached to a line edit, the clickable label's link
 * look, cursor and delegate reports, and the helpers endEditing and pinEdgesTo. Drags on the
 * splitter handle use sendMouse, which builds separate press, move and release events with an
 * explicit held-button state, so one drag can be split into steps.
 */
#include "shell/window/clickable_text_label.h"
#include "shell/window/ltf_split_view.h"
#include "shell/window/view_helpers.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QTest>
#include <QVBoxLayout>

using namespace ltf;

namespace {

// Stores each label handed to the delegate callback, in call order, so a test can check both how
// many clicks were reported and from which label.
class RecordingClickDelegate : public ClickableTextLabelDelegate {
public:
    void clickableLabelWasClicked(ClickableTextLabel* label) override { clicked << label; }
    QList<ClickableTextLabel*> clicked;
};

// The event's button is always Qt::LeftButton while buttons carries the held state, so a release
// passes Qt::NoButton to mark the left button as let go.
void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& position, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), Qt::LeftButton, buttons, {});
    QApplication::sendEvent(widget, &event);
}

} // namespace

TEST(LTFSplitViewTest, TheSidebarPaneStaysBetweenItsLimitsAndKeepsItsWidth)
{
    // The limits are read before any widget is added, so 150 and 300 come from the split view
    // itself.
    LTFSplitView split;
    EXPECT_EQ(split.minimumSplitViewSize(), 150);
    EXPECT_EQ(split.maximumSplitViewSize(), 300);
    auto* sidebar = new QWidget;
    auto* detail = new QWidget;
    split.addWidget(sidebar);
    split.addWidget(detail);
    // The view must be shown for widths to be laid out; with 900 in all, the detail gets 700 once
    // the sidebar takes 200.
    split.resize(900, 400);
    split.show();
    split.setSizes({200, 700});
    ASSERT_EQ(sidebar->width(), 200);

    // Drag the divider far left, then far right.
    QSplitterHandle* handle = split.handle(1);
    // Each drag starts from the handle's current centre: -400 from 200 stops at the 150 minimum,
    // +600 from 150 stops at the 300 maximum, and -50 from 300 lands inside the range at 250.
    for (const auto& [dx, expected] : {std::pair{-400, 150}, std::pair{+600, 300}, std::pair{-50, 250}}) {
        const QPoint start = handle->rect().center();
        sendMouse(handle, QEvent::MouseButtonPress, start, Qt::LeftButton);
        sendMouse(handle, QEvent::MouseMove, start + QPoint(dx, 0), Qt::LeftButton);
        sendMouse(handle, QEvent::MouseButtonRelease, start + QPoint(dx, 0), Qt::NoButton);
        EXPECT_EQ(sidebar->width(), expected) << "moved by " << dx;
    }

    // Widening the window widens only the detail area.
    const int detailBefore = detail->width();
    // All 200 extra pixels go to the detail pane, so the sidebar keeps the 250 left by the last
    // drag.
    split.resize(1100, 400);
    EXPECT_EQ(sidebar->width(), 250);
    EXPECT_EQ(detail->width(), detailBefore + 200);
}

TEST(DomainNameTextFormatterTest, RemovesSpacesAndLowerCases)
{
    // Spaces are dropped, leading and trailing ones too, but a tab is kept and only the letters
    // are lower-cased; empty input gives an empty value.
    const std::pair<const char*, const char*> cases[] = {
        {"My Site", "mysite"},
        {"Tab\tKept", "tab\tkept"},
        {"  Shop  ", "shop"},
        {"", ""},
    };
    for (const auto& [typed, stored] : cases) {
        QVariant value;
        // error starts non-empty, so the check after the call shows that getObjectValue clears it
        // on success rather than leaving it untouched.
        QString error = QStringLiteral("unset");
        EXPECT_TRUE(DomainNameTextFormatter::getObjectValue(&value, QString::fromUtf8(typed), &error));
        EXPECT_EQ(value.toString(), QString::fromUtf8(stored)) << typed;
        EXPECT_TRUE(error.isEmpty());
    }
    // Formatting for display leaves the value as it is, capitals and space included.
    EXPECT_EQ(DomainNameTextFormatter::stringForObjectValue(QStringLiteral("As Is")), QStringLiteral("As Is"));

    QLineEdit field;
    DomainNameTextFormatter::attach(&field);
    QTest::keyClicks(&field, QStringLiteral("My Blog"));
    // Return commits the field, and the attached formatter rewrites the text into its stored form.
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.text(), QStringLiteral("myblog"));
}

TEST(ClickableTextLabelTest, OnlyAClickableLabelReportsClicksAndShowsTheHand)
{
    QWidget window;
    auto* label = new ClickableTextLabel(&window);
    label->resize(120, 20);
    RecordingClickDelegate delegate;
    label->setClickDelegate(&delegate);
    window.show();

    // A label that is not yet clickable ignores clicks and has no tracking area, even with a
    // delegate set.
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(delegate.clicked.isEmpty());
    EXPECT_FALSE(label->hasTrackingArea());

    // An empty label becomes a link all the same.
    label->setClickable(true);
    // Setting it twice must not double the effect: the single click below must be reported exactly
    // once.
    label->setClickable(true);
    EXPECT_TRUE(label->hasTrackingArea());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QPalette().color(QPalette::Link));
    EXPECT_TRUE(label->alignment() & Qt::AlignRight);
    // The enter event is sent by hand, so the cursor change does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), label->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(label, &enter);
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(delegate.clicked, QList<ClickableTextLabel*>{label});
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(label, &leave);
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);

    // Once clickable is off, an enter keeps the arrow cursor, the click goes unreported (the count
    // stays 1) and the text colour returns to the default window text.
    label->setClickable(false);
    QApplication::sendEvent(label, &enter);
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(delegate.clicked.size(), 1);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QPalette().color(QPalette::WindowText));
}

TEST(WindowHelpersTest, EndEditingCommitsTheFieldAndGivesItFocusBack)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("OK"), &window);
    layout->addWidget(field);
    layout->addWidget(button);
    window.show();
    // Focus checks need an active window, so the test waits until the platform reports it as
    // active.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(ltf::test::spinUntil([&] { return window.isActiveWindow(); }));
    QSignalSpy finished(field, &QLineEdit::editingFinished);

    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("typed"));
    // endEditing commits the field being edited, which emits editingFinished once and keeps the
    // typed text, then gives the focus back to that field.
    EXPECT_TRUE(endEditing(&window));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(field->text(), QStringLiteral("typed"));
    EXPECT_TRUE(field->hasFocus());

    // With no field being edited the focus stays where it is.
    button->setFocus();
    // With the button focused no field is committed, so there is no second editingFinished and the
    // button keeps the focus.
    EXPECT_TRUE(endEditing(&window));
    EXPECT_TRUE(button->hasFocus());
    EXPECT_EQ(finished.count(), 1);
}

TEST(WindowHelpersTest, PinnedViewsFillTheirContainer)
{
    QWidget container;
    container.resize(300, 200);
    auto* first = new QWidget;
    // pinEdgesTo makes the view a child of the container, as checked below, and keeps its geometry
    // equal to the container's rect across resizes.
    pinEdgesTo(first, &container);
    container.show();
    // Pending events are processed so the layout applies before geometries are compared.
    QApplication::processEvents();
    EXPECT_EQ(first->parentWidget(), &container);
    EXPECT_EQ(first->geometry(), container.rect());
    container.resize(500, 260);
    QApplication::processEvents();
    EXPECT_EQ(first->geometry(), container.rect());
}
