/*
 * Gives the held keyboard modifiers from a replaceable provider, or from Qt's live query when none
 * is set; an empty replacement brings the live query back.
 */
#include "platform/keyboard_modifiers.h"

#include <QGuiApplication>

namespace ltf {

namespace {
std::function<Qt::KeyboardModifiers()>& provider()
{
    static std::function<Qt::KeyboardModifiers()> p;
    return p;
}
} // namespace

Qt::KeyboardModifiers KeyboardModifiers::current()
{
    if (provider())
        return provider()();
    return QGuiApplication::queryKeyboardModifiers();
}

void KeyboardModifiers::setProvider(std::function<Qt::KeyboardModifiers()> replacement)
{
    provider() = std::move(replacement);
}

} // namespace ltf
