#include "platform/plist.h"

#include <QDateTime>
#include <QProcess>

#include <gtest/gtest.h>

using namespace ltf;

namespace {

// A property list made by Python's plistlib from the given expression.
QByteArray python(const QString& expression)
{
    QProcess process;
    process.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                              QStringLiteral("import plistlib, sys, datetime\nsys.stdout.buffer.write(%1)").arg(expression)});
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

} // namespace

TEST(PlistTest, DatesBefore2001StayExactThroughBothForms)
{
    for (const qint64 ms : {qint64(978307200000) - 1200, qint64(978307200000) - 200, qint64(946684800000), qint64(0)}) {
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        const QVariantMap map{{QStringLiteral("created"), date}};
        EXPECT_EQ(Plist::read(Plist::writeBinary(map)).toMap().value(QStringLiteral("created")).toDateTime(), date) << ms;
        // The XML form keeps whole seconds.
        if (ms % 1000 == 0) {
            EXPECT_EQ(Plist::read(Plist::writeXml(map)).toMap().value(QStringLiteral("created")).toDateTime(), date) << ms;
        }
    }
}

TEST(PlistTest, HostileListsAreRefusedWithoutHarm)
{
    const QByteArray header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"NUL in a string", header + QByteArray("<dict><key>name</key><string>site\0x</string></dict></plist>", 59)},
        {"NUL key alone", QByteArray("<key>\0</key>", 12)},
        {"deep nesting", header + QByteArray("<array>").repeated(100000) + QByteArray("</array>").repeated(100000) + "</plist>"},
        {"too many elements", header + "<array>" + QByteArray("<true/>").repeated(120000) + "</array></plist>"},
        {"comment", header + "<dict><!-- <key>a</key> --></dict></plist>"},
        {"entity declaration", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>"},
        {"binary element bomb", python(QStringLiteral("plistlib.dumps({'d': __import__('functools').reduce(lambda l, _: [l] * 10, range(8), ['x'])}, fmt=plistlib.FMT_BINARY)"))},
        {"binary NUL in a string", python(QStringLiteral("plistlib.dumps({'name': 'site\\0x'}, fmt=plistlib.FMT_BINARY)"))},
        {"binary NUL in a key", python(QStringLiteral("plistlib.dumps({'\\0': 'x'}, fmt=plistlib.FMT_BINARY)"))},
        {"binary cycle", QByteArray::fromHex("62706c6973743030a1000809000000000000010100000000000000010000000000000000000000000000000a")},
        {"too large", header + "<string>" + QByteArray(2 << 20, 'x') + "</string></plist>"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.bytes.isEmpty()) << c.what;
        EXPECT_FALSE(Plist::read(c.bytes).isValid()) << c.what;
    }
    // What a Mac writes still reads.
    const QVariant fine = Plist::read(python(QStringLiteral(
        "plistlib.dumps({'databases': [{'name': 'db', 'uuid': 'u'}], 'created': datetime.datetime(1999, 5, 1)}, fmt=plistlib.FMT_BINARY)")));
    EXPECT_EQ(fine.toMap().value(QStringLiteral("databases")).toList().value(0).toMap().value(QStringLiteral("name")), QStringLiteral("db"));
}
