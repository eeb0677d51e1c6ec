#pragma once

// The order in which Tab visits the fields of a window part, checked
// against where the fields are drawn: row by row from the top, left to
// right within a row.

#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <cmath>
#include <vector>

namespace ltf::test {

// The widgets inside container that Tab stops at, in the order Tab visits
// them (disabled ones included: they take their turn once enabled).
inline std::vector<QWidget*> tabStops(QWidget* container)
{
    std::vector<QWidget*> stops;
    QWidget* window = container->window();
    QWidget* widget = window;
    do {
        widget = widget->nextInFocusChain();
        if (widget != container && container->isAncestorOf(widget) && widget->isVisibleTo(window)
            && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
            stops.push_back(widget);
    } while (widget != window);
    return stops;
}

// "name (x,y) before name (x,y)" for each step of Tab that goes back up or
// to the left within a row; empty when Tab follows the reading order.
inline QStringList tabOrderProblems(QWidget* container)
{
    QStringList problems;
    const std::vector<QWidget*> stops = tabStops(container);
    QWidget* window = container->window();
    const auto place = [window](QWidget* widget) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); };
    const auto describe = [&](QWidget* widget) {
        const QRect r = place(widget);
        return QStringLiteral("%1 (%2,%3)").arg(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                                               : widget->objectName())
            .arg(r.x()).arg(r.y());
    };
    for (size_t i = 1; i < stops.size(); ++i) {
        const QRect a = place(stops[i - 1]);
        const QRect b = place(stops[i]);
        // One row: their middles lie within the shorter one's half height.
        const bool sameRow = std::abs(a.center().y() - b.center().y()) <= std::min(a.height(), b.height()) / 2;
        const bool forward = sameRow ? b.left() >= a.left() : b.top() >= a.top();
        if (!forward)
            problems << describe(stops[i - 1]) + QStringLiteral(" before ") + describe(stops[i]);
    }
    return problems;
}

} // namespace ltf::test
