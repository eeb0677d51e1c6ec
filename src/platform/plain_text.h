#pragma once

#include <QString>
#include <QTextDocument>

namespace ltf {

// A tool tip that shows text as it stands: Qt draws a tool tip that looks
// like markup (a name such as "<b>x</b>") as rich text unless it is
// escaped.
inline QString plainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

} // namespace ltf
