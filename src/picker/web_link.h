#pragma once

#include "picker/web_address.h"

#include <QString>

#include <optional>

namespace ltf {

// A link handed to the picker.  Its text stays exactly as it came: that is
// what a browser is given, and browsers repair what strict URL parsing
// refuses (spaces, quotes, stray percent signs).  For routing, the same text
// is read the way browsers read it, for its host and port.
class WebLink {
public:
    // An http or https link that browsers open, the scheme in any letter
    // case, or a local HTML document: its file URL (host empty or
    // "localhost"), its absolute path, or a relative path read from
    // workingFolder, each taken as its file URL with the query and fragment
    // the text has, byte for byte.  A link that begins "http://" or
    // "https://" keeps its text; one that browsers read in another form
    // ("https:host", leading spaces) becomes the address as browsers write
    // it.  Nothing for any other text, and the reason in *refusal: another
    // scheme, a host that browsers refuse, no such document, a control
    // character (a tab excepted), more than 64 KiB of UTF-8.
    static std::optional<WebLink> fromText(const QString& text, const QString& workingFolder = QString(),
                                           QString* refusal = nullptr);

    const QString& text() const { return m_text; }
    // The host for people to read; empty when the text has none that reads.
    QString host() const;
    // True when a domain rule's name, "host" or "host:port" in any letter
    // case, names the host a browser opens for this link: user information
    // is no part of it, a trailing dot changes nothing, and a name without a
    // port stands for the scheme's default port.
    bool matchesRule(const QString& ruleName) const;

    bool operator==(const WebLink& other) const { return m_text == other.m_text; }

private:
    QString m_text;
    std::optional<WebAddress> m_address;
};

} // namespace ltf
