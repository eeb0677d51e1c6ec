#pragma once

#include <Qt>

#include <functional>

namespace ltf {

// The keyboard modifiers held right now (Ctrl, Alt, Meta, Shift as Qt reports
// them); tests substitute their own answer.
class KeyboardModifiers {
public:
    static Qt::KeyboardModifiers current();
    static void setProvider(std::function<Qt::KeyboardModifiers()> provider);
};

} // namespace ltf
