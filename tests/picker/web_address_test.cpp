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
        // Tabs and line breaks are dropped, outer spaces too.
        {" https://ba\tnk.te\nst/ ", "bank.test", -1},
        // Percent-encoded and international names.
        {"https://bank%2Etest/", "bank.test", -1},
        {"https://\xEF\xBC\xA2\xEF\xBC\xA1\xEF\xBC\xAE\xEF\xBC\xAB.test/", "bank.test", -1},
        {"https://b\xC3\xBC\x63her.test/", "xn--bcher-kva.test", -1},
        {"https://fa\xC3\x9F.de/", "xn--fa-hia.de", -1},
        {"https://caf%E9.test/", nullptr, -1},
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
