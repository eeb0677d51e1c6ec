#pragma once

#include <QProxyStyle>

namespace ltf {

// The application's style with standard icons made on first use.  Qt's own
// styles read and decode every size of a standard icon's images (and load
// every image-format plugin to find out what a file is) as soon as the icon
// is asked for: a window that sets a dozen toolbar and field icons pays for
// all of it before it can show, mostly for sizes it never draws and for
// buttons it never shows (the toolbar's overflow button).  The icons of
// this style ask the underlying style only when they are first drawn or
// measured, and then draw exactly as its own would.
class DeferredIconStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

} // namespace ltf
