#pragma once

#include <QByteArray>

namespace ltf {

// Percent-decoding as browsers do it (the URL Standard's): "%41" is "A", and
// a '%' not followed by two hexadecimal digits stays as it is (*malformed is
// then set, when given).
inline QByteArray percentDecode(const QByteArray& bytes, bool* malformed = nullptr)
{
    const auto isHexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '%' && i + 2 < bytes.size() && isHexDigit(bytes.at(i + 1)) && isHexDigit(bytes.at(i + 2))) {
            decoded.append(char(QByteArray::fromHex(bytes.mid(i + 1, 2)).at(0)));
            i += 2;
            continue;
        }
        if (bytes.at(i) == '%' && malformed)
            *malformed = true;
        decoded.append(bytes.at(i));
    }
    return decoded;
}

} // namespace ltf
