#pragma once

#include <QString>

#include <optional>

namespace ltf {

// An http or https address read the way browsers read it (the URL Standard
// of the WHATWG): "https://x@bank.test:p@evil.test/" leads to evil.test,
// "http:///bank.test/", "https:\\bank.test" and "https:bank.test" to
// bank.test, "http://0x7f.1/" to 127.0.0.1.  International names go through
// UTS #46 as browsers do, so a host that browsers refuse (a label that is not
// valid Punycode, a joiner where the joiner rules forbid one, a label that
// begins with a combining mark or breaks the Bidi rule, a '%' left after
// percent-decoding) is refused here too.
struct WebAddress {
    QString scheme; // "http" or "https"
    QString username; // percent-encoded, as serialised
    QString password;
    // As browsers write it: a domain in lower-case ASCII (international names
    // in their xn-- form), an IPv4 address in dotted decimal, or an IPv6
    // address in brackets, compressed.
    QString host;
    int port = -1; // the port the text names; -1 when it names none
    QString path; // percent-encoded, dot segments resolved; begins with '/'
    std::optional<QString> query; // percent-encoded, without the '?'
    std::optional<QString> fragment; // percent-encoded, without the '#'

    static int defaultPort(const QString& scheme);
    int effectivePort() const { return port >= 0 ? port : defaultPort(scheme); }

    // The address as browsers serialise it ("https:Evil.test" ->
    // "https://evil.test/").
    QString toString() const;

    // Nothing when browsers would read no http or https address with a host
    // from text.  When the text names the http or https scheme but browsers
    // refuse it, *refusal says why; for any other text it stays as it was.
    static std::optional<WebAddress> read(const QString& text, QString* refusal = nullptr);
};

} // namespace ltf
