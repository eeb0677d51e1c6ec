#pragma once

#include <QString>

#include <optional>

namespace ltf {

// Where an http or https link leads, read the way browsers read it (the URL
// Standard of the WHATWG): "https://x@bank.test:p@evil.test/" leads to
// evil.test, "http:///bank.test/" and "https://\\bank.test/" to bank.test,
// "http://0x7f.1/" to 127.0.0.1.
struct WebAddress {
    QString scheme; // "http" or "https"
    // As browsers write it: a domain in lower-case ASCII (international names
    // in their xn-- form), an IPv4 address in dotted decimal, or an IPv6
    // address in brackets, compressed.
    QString host;
    int port = -1; // the port the text names; -1 when it names none

    static int defaultPort(const QString& scheme);
    int effectivePort() const { return port >= 0 ? port : defaultPort(scheme); }

    // Nothing when browsers would read no http or https address with a host
    // from text.
    static std::optional<WebAddress> read(const QString& text);
};

} // namespace ltf
