// Links read the way browsers read them: the host and port a browser opens,
// which is what domain rules must match.
#include "picker/web_address.h"

#include <gtest/gtest.h>

using namespace ltf;

TEST(WebAddress, HostsAndPortsAreReadAsBrowsersReadThem)
{
    struct Case {
        const char* text;
        const char* host; // nullptr: no address a browser would open
        int port;
    };
    const Case cases[] = {
        {"https://bank.test/", "bank.test", -1},
        {"HTTPS://Bank.TEST:443/x", "bank.test", 443},
        {"http://bank.test:0080", "bank.test", 80},
        {"https://bank.test:/", "bank.test", -1},
        {"https://bank.test.:8443?q", "bank.test.", 8443},
        // User information ends at the last '@'.
        {"https://x@bank.test:p@evil.test/", "evil.test", -1},
        {"https://user:pw@bank.test/", "bank.test", -1},
        {"https://evil.test/@bank.test", "evil.test", -1},
        {"https://bank.test#@evil.test/", "bank.test", -1},
        {"https://bank.test?@evil.test/", "bank.test", -1},
        {"https://bank.test\\@evil.test/", "bank.test", -1},
        {"https://@bank.test/", "bank.test", -1},
        {"https://bank.test@/", nullptr, -1},
        // Any slashes and backslashes after the scheme.
        {"http:///bank.test/", "bank.test", -1},
        {"https:\\\\\\bank.test/", "bank.test", -1},
        {"https://\\bank.test/", "bank.test", -1},
        {"http:bank.test/", "bank.test", -1},
        {"http:/\\bank.test/", "bank.test", -1},
        // Tabs and line breaks are dropped, outer spaces too.
        {" https://ba\tnk.te\nst/ ", "bank.test", -1},
        // Percent-encoded and international names.
        {"https://bank%2Etest/", "bank.test", -1},
        {"https://\xEF\xBC\xA2\xEF\xBC\xA1\xEF\xBC\xAE\xEF\xBC\xAB.test/", "bank.test", -1},
        {"https://b\xC3\xBC\x63her.test/", "xn--bcher-kva.test", -1},
        {"https://fa\xC3\x9F.de/", "xn--fa-hia.de", -1},
        {"https://caf%E9.test/", nullptr, -1},
        {"https://9%0x0x/", nullptr, -1}, // a '%' that starts no escape stays, and no host holds one
        {"http://XN--BCHER-KVA.test/", "xn--bcher-kva.test", -1},
        {"https://my_site.test/", "my_site.test", -1},
        {"https://a b.test/", nullptr, -1},
        {"https://a<b.test/", nullptr, -1},
        {"https://a%25b.test/", nullptr, -1},
        // IPv4 in every form browsers accept, and numbers that are none.
        {"http://127.0.0.1/", "127.0.0.1", -1},
        {"http://0x7f.1/", "127.0.0.1", -1},
        {"http://0177.0.0.1/", "127.0.0.1", -1},
        {"http://2130706433/", "127.0.0.1", -1},
        {"http://0x7F000001./", "127.0.0.1", -1},
        {"http://127.0.1/", "127.0.0.1", -1},
        {"http://0x/", "0.0.0.0", -1},
        {"http://256.0.0.1/", nullptr, -1},
        {"http://1.2.3.256/", nullptr, -1},
        {"http://1.2.3.4.5/", nullptr, -1},
        {"http://09.1/", nullptr, -1},
        {"http://bank.test.0x1/", nullptr, -1},
        {"http://bank.1a/", "bank.1a", -1},
        // IPv6, compressed as browsers write it.
        {"http://[::1]:8080/", "[::1]", 8080},
        {"http://[0:0:0:0:0:0:0:1]/", "[::1]", -1},
        {"http://[1:0:0:2:0:0:3:0]/", "[1::2:0:0:3:0]", -1},
        {"http://[::FFFF:1.2.3.4]/", "[::ffff:102:304]", -1},
        {"http://[::1/", nullptr, -1},
        {"http://[::1%25eth0]/", nullptr, -1},
        // No address at all.
        {"https://bank.test:65536/", nullptr, -1},
        {"https://bank.test:8o/", nullptr, -1},
        {"https:///", nullptr, -1},
        {"ftp://bank.test/", nullptr, -1},
        {"bank.test", nullptr, -1},
    };
    for (const Case& c : cases) {
        const std::optional<WebAddress> address = WebAddress::read(QString::fromUtf8(c.text));
        if (!c.host) {
            EXPECT_FALSE(address.has_value()) << c.text << " read as " << qPrintable(address->host);
            continue;
        }
        ASSERT_TRUE(address.has_value()) << c.text;
        EXPECT_EQ(address->host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
    }
}

// Hosts that browsers refuse, each with its reason: UTS #46 as the URL
// Standard applies it, and percent-decoding that leaves malformed escapes.
TEST(WebAddress, HostsThatBrowsersRefuseAreRefusedWithTheReason)
{
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"http://xn--zz.test/", "not valid Punycode"},
        {"http://a\u200Db.test/", "joiner"},  // ZWJ after no virama
        {"http://a\u200Cb.test/", "joiner"},  // ZWNJ with no joining context
        {"http://\u0301a.test/", "combining mark"},
        {"http://1\u0661.test/", "Bidi rule"},
        {"http://\u05D0a.test/", "Bidi rule"}, // right-to-left label with a left-to-right letter
        {"https://9%0x0x/", "malformed percent escape"},
        {"https://bank%zz.test/", "malformed percent escape"},
        {"https://a%25b.test/", "\"%\""},
        {"https://caf%E9.test/", "no host may hold"},
        {"https://bank.test:65536/", "port"},
        {"https:///", "no host"},
        {"http://1.2.3.256/", "IPv4"},
        {"http://[::1/", "IPv6"},
    };
    for (const auto& c : cases) {
        QString reason;
        EXPECT_FALSE(WebAddress::read(QString::fromUtf8(c.text), &reason).has_value()) << c.text;
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << c.text << ": " << reason.toStdString();
    }
    // Joiners where the rules allow them (after a virama), and right-to-left
    // labels that keep the Bidi rule, are hosts.
    for (const char* text : {"http://\u0915\u094D\u200D\u0937.test/", "http://\u05D0\u05D1.test/"})
        EXPECT_TRUE(WebAddress::read(QString::fromUtf8(text)).has_value()) << text;
    // Other schemes and no scheme are no web address, and no reason is given.
    QString reason;
    EXPECT_FALSE(WebAddress::read(QStringLiteral("ftp://bank.test/"), &reason).has_value());
    EXPECT_FALSE(WebAddress::read(QStringLiteral("page.html"), &reason).has_value());
    EXPECT_TRUE(reason.isEmpty());
}

// The address as browsers write it: what a browser is handed for a link
// that does not begin "http://" or "https://".
TEST(WebAddress, SerialisesAsBrowsersWriteIt)
{
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"https:evil.test", "https://evil.test/"},
        {"http:/evil.test", "http://evil.test/"},
        {"https:\\\\evil.test\\", "https://evil.test/"},
        {"http:/\\evil.test/", "http://evil.test/"},
        {"  https://evil.test/", "https://evil.test/"},
        {"HTTPS:Evil.TEST:443/A/./b/../C?q=a b'\"#f g`", "https://evil.test/A/C?q=a%20b%27%22#f%20g%60"},
        {"http:evil.test:8080\\a\\..", "http://evil.test:8080/"},
        {"https:x@bank.test:p@evil.test/", "https://x%40bank.test:p@evil.test/"},
        {"https:b\xC3\xBC\x63her.test/\xC3\xA9?\xC3\xA9#\xC3\xA9", "https://xn--bcher-kva.test/%C3%A9?%C3%A9#%C3%A9"},
        {"http:0x7f.1/{x}^|", "http://127.0.0.1/%7Bx%7D%5E|"},
        {"https:[0:0::1]?", "https://[::1]/?"},
        {"https:evil.test/%2e%2E/a/%2e", "https://evil.test/a/"},
        {"https:evil.test#", "https://evil.test/#"},
    };
    for (const auto& c : cases) {
        const std::optional<WebAddress> address = WebAddress::read(QString::fromUtf8(c.text));
        ASSERT_TRUE(address.has_value()) << c.text;
        EXPECT_EQ(address->toString().toStdString(), c.written) << c.text;
    }
}
