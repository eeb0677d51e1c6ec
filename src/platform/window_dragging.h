#pragma once

class QWidget;

namespace ltf {

// Lets the user move window by dragging its background (any part that does
// not take the mouse itself).  The window system moves the window where it
// can; elsewhere the window follows the pointer.
void setMovableByWindowBackground(QWidget* window);

} // namespace ltf
