#pragma once

class QAbstractButton;
class QWidget;

namespace ltf {

// Escape and Ctrl+W close the window as its Cancel button would: they click
// cancelButton (and do nothing while it is disabled, as during work that
// cannot stop), or without one close the window (a dialog is rejected).
// A field that uses Escape itself (an editor in a table, an open list)
// keeps it.
void closeOnEscape(QWidget* window, QAbstractButton* cancelButton = nullptr);

} // namespace ltf
