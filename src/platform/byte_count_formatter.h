#pragma once

#include <QLocale>
#include <QString>

namespace ltf {

// Byte counts as the file manager writes file sizes ("file style"):
// decimal units (1 KB = 1000 bytes).
//
//  - 0 is "Zero KB"; 1 is "1 byte"; 2..999 are "N bytes".
//  - Larger counts use the largest of KB, MB, GB, TB, PB, EB whose rounded
//    value stays below 1000 (999,999 bytes is "1 MB", not "1,000 KB").
//  - KB shows whole numbers, MB one fraction digit, GB and larger two;
//    fractions are rounded half away from zero and trailing zeros dropped
//    ("1 MB" for 1,000,000 bytes, "1.5 MB", "1.23 GB").
//  - A negative count is written as its magnitude with a minus sign
//    ("-1 byte", what a transfer of unknown size reports as its total).
//  - Digits and the decimal separator follow the given locale.
class ByteCountFormatter {
public:
    static QString stringFromByteCount(qint64 byteCount, const QLocale& locale = QLocale());
};

} // namespace ltf
