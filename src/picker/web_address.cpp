/*
 * Reads http and https text the way the URL Standard does and writes it back out. read trims the
 * input, takes the scheme, and splits the authority into user information, host and port. It hands
 * the host to readHost, which yields a lower-case ASCII domain, a dotted IPv4 address or a
 * compressed bracketed IPv6 address. It then splits off the path, query and fragment, each
 * percent-encoded with its own byte set. toString joins the fields again and leaves out a default
 * port.
 */
#include "picker/web_address.h"

#include "platform/percent_decoding.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>

#include <arpa/inet.h>
#include <unicode/uidna.h>

namespace ltf {

namespace {

// A cap for accumulated numbers: it is larger than any IPv4 or port value, so clamping to it stops
// the multiply-add from overflowing while every range check still fails.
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
    // An empty part, as in "1..2", is no number.
    if (text.isEmpty())
        return std::nullopt;
    int radix = 10;
    // For example, "0x7f" reads as 127, "010" as 8, a lone "0" stays decimal as 0, and "0x" alone
    // reads as 0 because no digits follow.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        text.remove(0, 2);
        radix = 16;
    } else if (text.size() > 1 && text.startsWith(QLatin1Char('0'))) {
        text.remove(0, 1);
        radix = 8;
    }
    quint64 value = 0;
    for (const QChar c : text) {
        // A character that is not a hex digit maps to 99, which is above every radix, so the check
        // below refuses it; so does "9" in octal.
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
    // One trailing dot is dropped, so "1.2.3.4." splits into four parts; a second trailing dot
    // leaves an empty last part.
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
    // A hex last part counts only when all of it reads as hex, so a host ending in "0xg" stays a
    // domain.
    return last.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && ipv4Number(last).has_value();
}

std::optional<QString> readIPv4(const QString& host)
{
    const QStringList parts = ipv4Parts(host);
    // More than four parts can never make an address.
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
            // Each leading part fills one byte from the top: in "0x7f.1", 127 lands in the top
            // byte.
            address |= *number << (8 * (3 - i));
        } else {
            // The last number fills the bytes left.
            if (*number >= (quint64(1) << (8 * (4 - i))))
                return std::nullopt;
            // In "0x7f.1" the last part has three bytes left, so it must be below 16777216; adding
            // 1 gives 127.0.0.1.
            address += *number;
        }
    }
    return QStringLiteral("%1.%2.%3.%4").arg(address >> 24).arg((address >> 16) & 0xff).arg((address >> 8) & 0xff).arg(address & 0xff);
}

std::optional<QString> readIPv6(const QString& inside)
{
    std::array<unsigned char, 16> bytes {};
    // inet_pton does the parsing, and any '%' is refused as well, so no zone identifier is kept.
    if (::inet_pton(AF_INET6, inside.toLatin1().constData(), bytes.data()) != 1 || inside.contains(QLatin1Char('%')))
        return std::nullopt;
    std::array<quint16, 8> pieces {};
    // Each pair of bytes, high byte first, makes one of the eight 16-bit pieces.
    for (int i = 0; i < 8; ++i)
        pieces[i] = quint16(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // The first longest run of two or more zero pieces becomes "::".
    int compress = -1, longest = 1;
    // Because longest starts at 1, a single zero piece is never compressed, and the strict > keeps
    // the first of two equal runs.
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
            // At index 0 both colons are written here; later on, the colon after the previous
            // piece supplies one. For example, "::1" gives "[::1]" and "1:0:0:0:0:0:0:0" gives
            // "[1::]".
            text += i == 0 ? QStringLiteral("::") : QStringLiteral(":");
            // Skips the rest of the run; the loop's ++i then lands on the first piece after it.
            i += longest - 1;
            continue;
        }
        text += QString::number(pieces[i], 16);
        if (i != 7)
            text += QLatin1Char(':');
    }
    return text + QLatin1Char(']');
}

// The percent-encode sets of the URL Standard, for ASCII; every byte of a
// code point above U+007E is encoded in all of them.
bool inQuerySet(char c)
{
    return c < 0x20 || c == 0x7f || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool inSpecialQuerySet(char c)
{
    return inQuerySet(c) || c == '\'';
}
bool inFragmentSet(char c)
{
    return c < 0x20 || c == 0x7f || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool inPathSet(char c)
{
    return inQuerySet(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool inUserinfoSet(char c)
{
    return inPathSet(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

QString percentEncode(const QString& text, bool (*inSet)(char))
{
    QString encoded;
    for (const char byte : text.toUtf8()) {
        // Works byte by byte over UTF-8, so every byte of a non-ASCII character is escaped: "é"
        // becomes "%C3%A9", with upper-case hex digits.
        if (static_cast<unsigned char>(byte) >= 0x80 || inSet(byte))
            encoded += QLatin1Char('%') + QString::number(static_cast<unsigned char>(byte), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            encoded += QLatin1Char(byte);
    }
    return encoded;
}

// A host as a log line shows it: at most 100 characters.
QString shown(const QString& host)
{
    return host.size() > 100 ? host.left(100) + QStringLiteral("...") : host;
}

// UTS #46 ToASCII with the options of the URL Standard: non-transitional,
// Bidi and joiner rules checked, no STD3 rules, no hyphen or DNS length checks.
std::optional<QString> uts46ToAscii(const QString& domain, QString* refusal)
{
    // Built once on first use; if ICU cannot open it, it stays null and every later international
    // host is refused.
    static UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                                          | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    if (!idna) {
        *refusal = QStringLiteral("its international host %1 cannot be read (no UTS #46 data)").arg(shown(domain));
        return std::nullopt;
    }
    // Room for four UTF-16 units per input unit plus some slack; on overflow the call reports the
    // length it needs, and the second attempt uses exactly that.
    QList<UChar> output(domain.size() * 4 + 64);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        length = uidna_nameToASCII(idna, reinterpret_cast<const UChar*>(domain.utf16()), int32_t(domain.size()), output.data(),
                                   int32_t(output.size()), &info, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR)
            break;
        output.resize(length); // the length it needs
    }
    // These checks are off in the URL Standard's domain-to-ASCII (CheckHyphens and VerifyDnsLength
    // are false), so empty or long labels and hyphen positions never refuse a host.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG
        | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    const uint32_t errors = info.errors & ~kIgnored;
    // A status that still fails, including an overflow after the retry, refuses the host with
    // ICU's error name.
    if (U_FAILURE(status)) {
        *refusal = QStringLiteral("its host %1 cannot be read (%2)").arg(shown(domain), QString::fromLatin1(u_errorName(status)));
        return std::nullopt;
    }
    if (errors == 0)
        return QString(reinterpret_cast<const QChar*>(output.constData()), length);
    // Only one reason is reported, chosen in this order: Punycode errors first, then joiners,
    // combining marks, Bidi, and anything else last.
    if (errors & (UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL))
        *refusal = QStringLiteral("its host %1 holds an xn-- label that is not valid Punycode");
    else if (errors & UIDNA_ERROR_CONTEXTJ)
        *refusal = QStringLiteral("its host %1 holds a joiner (ZWJ or ZWNJ) where the joiner rules refuse it");
    else if (errors & UIDNA_ERROR_LEADING_COMBINING_MARK)
        *refusal = QStringLiteral("a label of its host %1 begins with a combining mark");
    else if (errors & UIDNA_ERROR_BIDI)
        *refusal = QStringLiteral("its host %1 breaks the Bidi rule for right-to-left labels");
    else
        *refusal = QStringLiteral("its host %1 holds a character that no host may hold");
    *refusal = refusal->arg(shown(domain));
    return std::nullopt;
}

// The host text between the authority's last '@' and its port.
std::optional<QString> readHost(const QString& text, QString* refusal)
{
    // Brackets mark an IPv6 address; a missing ']' or bad content refuses the host and shows the
    // bracketed text.
    if (text.startsWith(QLatin1Char('['))) {
        std::optional<QString> address;
        if (text.endsWith(QLatin1Char(']')))
            address = readIPv6(text.mid(1, text.size() - 2));
        if (!address)
            *refusal = QStringLiteral("its host %1 is no valid IPv6 address").arg(shown(text));
        return address;
    }
    bool malformed = false;
    // Percent-decoding comes before the ASCII test, so "%C3%A9" in a host counts as non-ASCII and
    // goes through UTS #46.
    const QString domain = QString::fromUtf8(percentDecode(text.toUtf8(), &malformed));
    const bool isAscii = std::all_of(domain.begin(), domain.end(), [](QChar c) { return c.unicode() < 0x80; });
    const QStringList labels = domain.split(QLatin1Char('.'));
    const bool hasAce = std::any_of(labels.begin(), labels.end(), [](const QString& label) {
        return label.startsWith(QLatin1String("xn--"), Qt::CaseInsensitive);
    });
    // A pure ASCII host without xn-- labels is only lower-cased.
    std::optional<QString> ascii = domain.toLower();
    if (!isAscii || hasAce)
        ascii = uts46ToAscii(domain, refusal);
    if (!ascii)
        return std::nullopt;
    static const QString kForbidden = QStringLiteral(" #%/:<>?@[\\]^|");
    // An empty result, whether from decoding or from mapping, names no host.
    if (ascii->isEmpty()) {
        *refusal = QStringLiteral("it names no host");
        return std::nullopt;
    }
    const auto forbidden = std::find_if(ascii->begin(), ascii->end(), [](QChar c) {
        // A '%' gets its own message when the decoder flagged a malformed escape.
        return c.unicode() <= 0x20 || c.unicode() == 0x7f || kForbidden.contains(c);
    });
    if (forbidden != ascii->end()) {
        if (malformed && *forbidden == QLatin1Char('%'))
            *refusal = QStringLiteral("its host %1 holds a malformed percent escape").arg(shown(text));
        else
            *refusal = QStringLiteral("its host %1 holds \"%2\", which no host may hold").arg(shown(text), *forbidden);
        return std::nullopt;
    }
    // Only a host whose last label is numeric is read as IPv4: "1.example" stays a domain, while
    // "example.1" must be a valid address and so is refused.
    if (!endsInANumber(*ascii))
        return ascii;
    const std::optional<QString> address = readIPv4(*ascii);
    if (!address)
        *refusal = QStringLiteral("its host %1 ends in a number but is no valid IPv4 address").arg(shown(text));
    return address;
}

bool isSingleDot(const QString& segment)
{
    return segment == QLatin1String(".") || segment.compare(QLatin1String("%2e"), Qt::CaseInsensitive) == 0;
}

bool isDoubleDot(const QString& segment)
{
    static const QStringList kForms{QStringLiteral(".."), QStringLiteral(".%2e"), QStringLiteral("%2e."), QStringLiteral("%2e%2e")};
    return std::any_of(kForms.begin(), kForms.end(),
                       [&segment](const QString& form) { return segment.compare(form, Qt::CaseInsensitive) == 0; });
}

// The path of a special URL from its text (after the authority, up to the
// query or fragment): backslashes are slashes, "." and ".." segments go.
QString readPath(const QString& text)
{
    QStringList segments;
    static const QRegularExpression kSlash(QStringLiteral("[/\\\\]"));
    const QStringList pieces = text.split(kSlash);
    // The first piece is empty when the path begins with a slash, as it does
    // after an authority; with no path at all there is one empty piece.
    for (qsizetype i = pieces.size() > 1 ? 1 : 0; i < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        const bool last = i + 1 == pieces.size();
        // ".." drops the previous segment (if there is none, nothing is dropped) and, as the last
        // piece, leaves an empty segment so the trailing slash stays: "/a/b/.." gives "/a/".
        if (isDoubleDot(piece)) {
            if (!segments.isEmpty())
                segments.removeLast();
            if (last)
                segments << QString();
        } else if (isSingleDot(piece)) {
            if (last)
                segments << QString();
        } else {
            segments << percentEncode(piece, inPathSet);
        }
    }
    // An empty path still comes out as "/", because its one empty segment joins to nothing.
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

} // namespace

int WebAddress::defaultPort(const QString& scheme)
{
    // Any scheme other than "https" answers 80; read only ever stores "http" or "https".
    return scheme == QLatin1String("https") ? 443 : 80;
}

QString WebAddress::toString() const
{
    QString text = scheme + QStringLiteral("://");
    if (!username.isEmpty() || !password.isEmpty())
        text += username + (password.isEmpty() ? QString() : QLatin1Char(':') + password) + QLatin1Char('@');
    text += host;
    if (port >= 0 && port != defaultPort(scheme))
        text += QLatin1Char(':') + QString::number(port);
    text += path;
    if (query)
        text += QLatin1Char('?') + *query;
    if (fragment)
        text += QLatin1Char('#') + *fragment;
    return text;
}

std::optional<WebAddress> WebAddress::read(const QString& text, QString* refusal)
{
    QString ignored;
    // refusal may be null; writes then go to a local string.
    if (!refusal)
        refusal = &ignored;
    // Leading and trailing controls and spaces go, and tabs and line breaks
    // anywhere.
    QString input = text;
    while (!input.isEmpty() && input.front().unicode() <= 0x20)
        input.remove(0, 1);
    while (!input.isEmpty() && input.back().unicode() <= 0x20)
        input.chop(1);
    input.remove(QLatin1Char('\t')).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));

    const qsizetype colon = input.indexOf(QLatin1Char(':'));
    // A missing colon, a colon as the first character, or a first character that is not an ASCII
    // letter means there is no scheme, and nothing is written to *refusal.
    if (colon <= 0 || !isAsciiAlpha(input.front()))
        return std::nullopt;
    WebAddress address;
    address.scheme = input.left(colon).toLower();
    if (address.scheme != QLatin1String("http") && address.scheme != QLatin1String("https"))
        return std::nullopt;
    // Writes the reason and gives the empty result for read to return.
    const auto refuse = [refusal](const QString& reason) {
        *refusal = reason;
        return std::nullopt;
    };

    // Any slashes and backslashes after the scheme, then the authority up to
    // the first slash, backslash, query or fragment.
    qsizetype start = colon + 1;
    while (start < input.size() && (input.at(start) == QLatin1Char('/') || input.at(start) == QLatin1Char('\\')))
        ++start;
    qsizetype end = start;
    while (end < input.size() && !QStringLiteral("/\\?#").contains(input.at(end)))
        ++end;
    // The authority runs from start to end, and end also marks where the path is read below.
    QString authority = input.mid(start, end - start);
    // User information ends at the last '@'; the password follows its first ':'.
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QString userinfo = authority.left(at);
        const qsizetype separator = userinfo.indexOf(QLatin1Char(':'));
        address.username = percentEncode(userinfo.left(separator), inUserinfoSet);
        if (separator >= 0)
            address.password = percentEncode(userinfo.mid(separator + 1), inUserinfoSet);
        authority.remove(0, at + 1);
        if (authority.isEmpty())
            return refuse(QStringLiteral("it names no host after its user information"));
    }

    // The port follows the first ':' outside brackets.
    qsizetype portStart = -1;
    bool inBrackets = false;
    // Colons inside "[...]" belong to an IPv6 address, so in "[::1]:8080" the port is found after
    // the ']'.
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
        const QString refused = QStringLiteral("its port %1 is no number from 0 to 65535").arg(shown(port));
        if (!std::all_of(port.begin(), port.end(), isAsciiDigit))
            return refuse(refused);
        // An empty port, as in "a.test:", is allowed and leaves port at -1.
        if (!port.isEmpty()) {
            quint64 value = 0;
            for (const QChar c : port)
                value = std::min<quint64>(value * 10 + quint64(c.unicode() - '0'), kTooLarge);
            if (value > 65535)
                return refuse(refused);
            address.port = int(value);
        }
        authority.truncate(portStart);
    }
    if (authority.isEmpty())
        return refuse(QStringLiteral("it names no host"));
    const std::optional<QString> host = readHost(authority, refusal);
    if (!host)
        return std::nullopt;
    address.host = *host;

    // The path, the query and the fragment, percent-encoded as browsers do.
    const qsizetype hash = input.indexOf(QLatin1Char('#'), end);
    // The fragment starts at the first '#' after the authority, and the query at the first '?'
    // before it; a '?' after the '#' belongs to the fragment.
    const QString beforeFragment = hash < 0 ? input.mid(end) : input.mid(end, hash - end);
    const qsizetype question = beforeFragment.indexOf(QLatin1Char('?'));
    address.path = readPath(question < 0 ? beforeFragment : beforeFragment.left(question));
    // The query uses the special-query set, which also escapes the apostrophe for http and https.
    if (question >= 0)
        address.query = percentEncode(beforeFragment.mid(question + 1), inSpecialQuerySet);
    if (hash >= 0)
        address.fragment = percentEncode(input.mid(hash + 1), inFragmentSet);
    return address;
}

} // namespace ltf
