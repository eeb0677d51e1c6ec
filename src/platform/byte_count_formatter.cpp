/*
 * Formats a signed byte count as decimal-unit text. Magnitudes below 1000 are written as bytes.
 * Larger ones are divided by 1000 per unit step until the rounded value drops below 1000, and EB
 * is the final unit.
 */
#include "platform/byte_count_formatter.h"

#include <array>
#include <cmath>

namespace ltf {

QString ByteCountFormatter::stringFromByteCount(qint64 byteCount, const QLocale& locale)
{
    if (byteCount == 0)
        return QStringLiteral("Zero KB");

    const bool negative = byteCount < 0;
    // The magnitude of the smallest qint64 does not fit a qint64; a double holds it.
    const double magnitude = negative ? -static_cast<double>(byteCount) : static_cast<double>(byteCount);
    const QString sign = negative ? locale.negativeSign() : QString();

    // Below 1000 the double holds a whole number, so the cast is exact.
    if (magnitude < 1000) {
        const qint64 count = static_cast<qint64>(magnitude);
        return sign + locale.toString(count) + (count == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }

    struct Unit {
        const char* name;
        int fractionDigits;
    };
    static constexpr std::array<Unit, 6> units = {{
        {"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2},
    }};

    double value = magnitude;
    for (std::size_t i = 0; i < units.size(); ++i) {
        value /= 1000.0;
        const double scale = std::pow(10.0, units[i].fractionDigits);
        // Rounding comes before the threshold test: 999,999 bytes is 999.999 KB and rounds to
        // 1000, so it moves on to MB, where 0.999999 rounds to 1.0 and is shown as "1 MB".
        const double rounded = std::round(value * scale) / scale;
        // EB is the last unit, so even the largest magnitude (about 9.22 EB) stops here.
        if (rounded < 1000.0 || i + 1 == units.size()) {
            QString number = locale.toString(rounded, 'f', units[i].fractionDigits);
            // KB has no fraction digits, so whole numbers like "100 KB" keep their trailing zeros.
            if (units[i].fractionDigits > 0) {
                // Drop trailing zeros and a bare decimal separator: "1.50" -> "1.5", "1.0" -> "1".
                const QString point = locale.decimalPoint();
                const QString zero = locale.zeroDigit();
                while (number.endsWith(zero))
                    number.chop(zero.size());
                if (number.endsWith(point))
                    number.chop(point.size());
            }
            return sign + number + QLatin1Char(' ') + QLatin1String(units[i].name);
        }
    }
    return QString(); // not reached
}

} // namespace ltf
