/*
 * Picks, once per process, a font that really renders fixed-pitch and hands out copies at the size
 * asked for: the system's fixed font, then a generic monospace request, then the first installed
 * family that passes both checks.
 */
#include "platform/fixed_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace ltf {

namespace {

bool isFixedPitch(const QFont& font)
{
    // QFontInfo describes the font actually matched rather than the one requested, so a
    // proportional substitute is caught here.
    return QFontInfo(font).fixedPitch();
}

QFont chooseFixedFont()
{
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (isFixedPitch(system))
        return system;
    QFont monospace(QStringLiteral("monospace"));
    monospace.setStyleHint(QFont::Monospace);
    monospace.setFixedPitch(true);
    if (isFixedPitch(monospace))
        return monospace;
    for (const QString& family : QFontDatabase::families()) {
        const QFont candidate(family);
        if (QFontDatabase::isFixedPitch(family) && isFixedPitch(candidate))
            return candidate;
    }
    return system;
}

} // namespace

QFont fixedFont(int pointSize)
{
    // Chosen once: the fonts installed do not change while the program runs.
    static const QFont chosen = chooseFixedFont();
    QFont font = chosen;
    font.setPointSize(pointSize);
    return font;
}

} // namespace ltf
