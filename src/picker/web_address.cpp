#include "picker/web_address.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <array>

#include <arpa/inet.h>

namespace ltf {

namespace {

constexpr quint64 kTooLarge = quint64(1) << 40;

bool isAsciiAlpha(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A number of an IPv4 address: decimal, hexadecimal after "0x", octal after
// a leading 0.  Values too large for any address read as kTooLarge.
std::optional<quint64> ipv4Number(QString text)
{
    if (text.isEmpty())
        return std::nullopt;
    int radix = 10;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        text.remove(0, 2);
        radix = 16;
    } else if (text.size() > 1 && text.startsWith(QLatin1Char('0'))) {
        text.remove(0, 1);
        radix = 8;
    }
    quint64 value = 0;
    for (const QChar c : text) {
        const int digit = isAsciiDigit(c) ? c.unicode() - '0'
            : (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')) ? c.toLower().unicode() - 'a' + 10
                                                                                   : 99;
        if (digit >= radix)
            return std::nullopt;
        value = std::min(value * quint64(radix) + quint64(digit), kTooLarge);
    }
    return value;
}

QStringList ipv4Parts(const QString& host)
{
    QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

// A host whose last label is a number is an IPv4 address or no host at all.
bool endsInANumber(const QString& host)
{
    const QString last = ipv4Parts(host).last();
    if (!last.isEmpty() && std::all_of(last.begin(), last.end(), isAsciiDigit))
        return true;
    return last.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && ipv4Number(last).has_value();
}

std::optional<QString> readIPv4(const QString& host)
{
    const QStringList parts = ipv4Parts(host);
    if (parts.size() > 4)
        return std::nullopt;
    quint64 address = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<quint64> number = ipv4Number(parts.at(i));
        if (!number)
            return std::nullopt;
        if (i + 1 < parts.size()) {
            if (*number > 255)
                return std::nullopt;
            address |= *number << (8 * (3 - i));
        } else {
            // The last number fills the bytes left.
            if (*number >= (quint64(1) << (8 * (4 - i))))
                return std::nullopt;
            address += *number;
        }
    }
    return QStringLiteral("%1.%2.%3.%4").arg(address >> 24).arg((address >> 16) & 0xff).arg((address >> 8) & 0xff).arg(address & 0xff);
}

std::optional<QString> readIPv6(const QString& inside)
{
    std::array<unsigned char, 16> bytes {};
    if (::inet_pton(AF_INET6, inside.toLatin1().constData(), bytes.data()) != 1 || inside.contains(QLatin1Char('%')))
        return std::nullopt;
    std::array<quint16, 8> pieces {};
    for (int i = 0; i < 8; ++i)
        pieces[i] = quint16(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // The first longest run of two or more zero pieces becomes "::".
    int compress = -1, longest = 1;
    for (int i = 0; i < 8;) {
        int run = 0;
        while (i + run < 8 && pieces[i + run] == 0)
            ++run;
        if (run > longest) {
            longest = run;
            compress = i;
        }
        i += run ? run : 1;
    }
    QString text = QStringLiteral("[");
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            text += i == 0 ? QStringLiteral("::") : QStringLiteral(":");
            i += longest - 1;
            continue;
        }
        text += QString::number(pieces[i], 16);
        if (i != 7)
            text += QLatin1Char(':');
    }
    return text + QLatin1Char(']');
}

// The host text between the authority's last '@' and its port.
std::optional<QString> readHost(const QString& text)
{
    if (text.startsWith(QLatin1Char('['))) {
        if (!text.endsWith(QLatin1Char(']')))
            return std::nullopt;
        return readIPv6(text.mid(1, text.size() - 2));
    }
    const QString domain = QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
    QString ascii;
    if (std::all_of(domain.begin(), domain.end(), [](QChar c) { return c.unicode() < 0x80; }))
        ascii = domain.toLower(); // what the mapping of international names does to ASCII
    else
        ascii = QString::fromLatin1(QUrl::toAce(domain));
    static const QString kForbidden = QStringLiteral(" #%/:<>?@[\\]^|");
    if (ascii.isEmpty() || std::any_of(ascii.begin(), ascii.end(), [](QChar c) {
            return c.unicode() <= 0x20 || c.unicode() == 0x7f || kForbidden.contains(c);
        }))
        return std::nullopt;
    return endsInANumber(ascii) ? readIPv4(ascii) : ascii;
}

} // namespace

int WebAddress::defaultPort(const QString& scheme)
{
    return scheme == QLatin1String("https") ? 443 : 80;
}

std::optional<WebAddress> WebAddress::read(const QString& text)
{
    // Leading and trailing controls and spaces go, and tabs and line breaks
    // anywhere.
    QString input = text;
    while (!input.isEmpty() && input.front().unicode() <= 0x20)
        input.remove(0, 1);
    while (!input.isEmpty() && input.back().unicode() <= 0x20)
        input.chop(1);
    input.remove(QLatin1Char('\t')).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));

    const qsizetype colon = input.indexOf(QLatin1Char(':'));
    if (colon <= 0 || !isAsciiAlpha(input.front()))
        return std::nullopt;
    WebAddress address;
    address.scheme = input.left(colon).toLower();
    if (address.scheme != QLatin1String("http") && address.scheme != QLatin1String("https"))
        return std::nullopt;

    // Any slashes and backslashes after the scheme, then the authority up to
    // the first slash, backslash, query or fragment.
    qsizetype start = colon + 1;
    while (start < input.size() && (input.at(start) == QLatin1Char('/') || input.at(start) == QLatin1Char('\\')))
        ++start;
    qsizetype end = start;
    while (end < input.size() && !QStringLiteral("/\\?#").contains(input.at(end)))
        ++end;
    QString authority = input.mid(start, end - start);
    // User information ends at the last '@'.
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        authority.remove(0, at + 1);
        if (authority.isEmpty())
            return std::nullopt;
    }

    // The port follows the first ':' outside brackets.
    qsizetype portStart = -1;
    bool inBrackets = false;
    for (qsizetype i = 0; i < authority.size() && portStart < 0; ++i) {
        if (authority.at(i) == QLatin1Char('['))
            inBrackets = true;
        else if (authority.at(i) == QLatin1Char(']'))
            inBrackets = false;
        else if (authority.at(i) == QLatin1Char(':') && !inBrackets)
            portStart = i;
    }
    if (portStart >= 0) {
        const QString port = authority.mid(portStart + 1);
        if (!std::all_of(port.begin(), port.end(), isAsciiDigit))
            return std::nullopt;
        if (!port.isEmpty()) {
            quint64 value = 0;
            for (const QChar c : port)
                value = std::min<quint64>(value * 10 + quint64(c.unicode() - '0'), kTooLarge);
            if (value > 65535)
                return std::nullopt;
            address.port = int(value);
        }
        authority.truncate(portStart);
    }
    if (authority.isEmpty())
        return std::nullopt;
    const std::optional<QString> host = readHost(authority);
    if (!host)
        return std::nullopt;
    address.host = *host;
    return address;
}

} // namespace ltf
