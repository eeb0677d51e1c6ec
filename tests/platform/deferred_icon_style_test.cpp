#include "platform/deferred_icon_style.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolBar>

#include <gtest/gtest.h>

namespace ltf::test {
namespace {

// The style underneath, counting what it is asked for.
class CountingStyle : public QProxyStyle {
public:
    CountingStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        ++asked;
        return QProxyStyle::standardIcon(icon, option, widget);
    }
    mutable int asked = 0;
};

QImage drawn(const QIcon& icon)
{
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    return image;
}

// Icons cost nothing until drawn or measured, then draw exactly as the
// style underneath would, which is asked once per icon.
TEST(DeferredIconStyleTest, AsksTheStyleOnlyWhenAnIconIsFirstNeeded)
{
    auto* counting = new CountingStyle;
    DeferredIconStyle style(counting);

    const QIcon trash = style.standardIcon(QStyle::SP_TrashIcon);
    const QIcon warning = style.standardIcon(QStyle::SP_MessageBoxWarning);
    EXPECT_FALSE(trash.isNull()); // a button lays itself out with it
    EXPECT_EQ(counting->asked, 0);

    const QIcon expected = counting->QProxyStyle::standardIcon(QStyle::SP_TrashIcon);
    EXPECT_EQ(drawn(trash), drawn(expected));
    EXPECT_EQ(trash.pixmap(24).toImage(), expected.pixmap(24).toImage());
    EXPECT_EQ(trash.availableSizes(), expected.availableSizes());
    EXPECT_EQ(counting->asked, 1);
    QIcon copy = trash; // copies share what was made
    copy.pixmap(16);
    EXPECT_EQ(counting->asked, 1);
    EXPECT_FALSE(warning.pixmap(16).isNull());
    EXPECT_EQ(counting->asked, 2);
}

// A plain option (a toolbar's overflow button gives one) waits too; the
// style gets it as it was, with the widget it came from while that lives.
TEST(DeferredIconStyleTest, KeepsAPlainOptionAndTheWidget)
{
    auto* counting = new CountingStyle;
    DeferredIconStyle style(counting);
    auto* toolbar = new QToolBar;
    toolbar->setLayoutDirection(Qt::RightToLeft);
    QStyleOption option;
    option.initFrom(toolbar);

    const QIcon overflow = style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option, toolbar);
    EXPECT_EQ(counting->asked, 0);
    const QImage rightToLeft = drawn(counting->QProxyStyle::standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option, toolbar));
    EXPECT_NE(rightToLeft, drawn(counting->QProxyStyle::standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)));
    EXPECT_EQ(drawn(overflow), rightToLeft);

    // Made after the widget is gone: the same icon, without the widget.
    const QIcon later = style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option, toolbar);
    delete toolbar;
    EXPECT_FALSE(later.pixmap(16).isNull());
}

} // namespace
} // namespace ltf::test
