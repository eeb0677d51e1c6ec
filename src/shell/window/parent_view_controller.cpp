/*
 * Builds the plain base widget; its main window pointer stays null until set.
 */
#include "shell/window/parent_view_controller.h"

namespace ltf {

ParentViewController::ParentViewController(QWidget* parent)
    : QWidget(parent)
{
}

} // namespace ltf
