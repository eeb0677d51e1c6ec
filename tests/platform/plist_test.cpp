/*
 * Checks the property-list reader and writers through round trips, through Python's plistlib and
 * against hostile input. Plist::writeBinary and Plist::writeXml each write one fixed form.
 * Plist::write picks the form itself, and when it refuses it returns empty bytes and fills an
 * error string. Plist::read takes either form; on a refusal it returns an invalid QVariant and
 * puts the limit or rule that was hit into the error. The python helper makes reference lists with
 * python3, and plistlibReadBack passes written bytes through Python, so the tests check files in
 * both directions.
 */
#include "platform/plist.h"
#include "support/python_plist.h"
#include "support/spin.h"

#include <QDateTime>
#include <QProcess>

#include <gtest/gtest.h>

using namespace ltf;

namespace {

// A property list made by Python's plistlib from the given expression.
QByteArray python(const QString& expression)
{
    // Runs python3 with the expression wrapped in a write to stdout, waiting at most the hang
    // guard. It returns only standard output, so any failure, such as no python3 or a script
    // error, comes back as empty bytes.
    QProcess process;
    process.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                              QStringLiteral("import plistlib, sys, datetime\nsys.stdout.buffer.write(%1)").arg(expression)});
    process.waitForFinished(ltf::test::hangGuard());
    return process.readAllStandardOutput();
}

} // namespace

TEST(PlistTest, DatesBefore2001StayExactThroughBothForms)
{
    // The first two values lie 1200 ms and 200 ms below the same instant, so they carry a
    // millisecond part; the last two are whole seconds, one of them the Unix epoch itself.
    for (const qint64 ms : {qint64(978307200000) - 1200, qint64(978307200000) - 200, qint64(946684800000), qint64(0)}) {
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        const QVariantMap map{{QStringLiteral("created"), date}};
        // The binary form must give back the exact millisecond.
        EXPECT_EQ(Plist::read(Plist::writeBinary(map)).toMap().value(QStringLiteral("created")).toDateTime(), date) << ms;
        // The XML form keeps whole seconds.
        if (ms % 1000 == 0) {
            // Only the whole-second values are compared here, since the first two values would
            // lose their 800 ms part.
            EXPECT_EQ(Plist::read(Plist::writeXml(map)).toMap().value(QStringLiteral("created")).toDateTime(), date) << ms;
        }
    }
}

// Each case must come back invalid. Explicit lengths (59 and 12) are needed because the literals
// hold a NUL, and the char* constructor would stop at it. The doubled 2 << 20 gives 2097152 bytes,
// twice the read limit.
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
        // python() returns empty bytes when python3 fails, and empty input is invalid anyway. This
        // guard keeps such a case from passing without testing anything.
        ASSERT_FALSE(c.bytes.isEmpty()) << c.what;
        EXPECT_FALSE(Plist::read(c.bytes).isValid()) << c.what;
    }
    // What a Mac writes still reads.
    const QVariant fine = Plist::read(python(QStringLiteral(
        "plistlib.dumps({'databases': [{'name': 'db', 'uuid': 'u'}], 'created': datetime.datetime(1999, 5, 1)}, fmt=plistlib.FMT_BINARY)")));
    // A binary list from plistlib with a date before 2001 must still read, down to a nested string
    // value.
    EXPECT_EQ(fine.toMap().value(QStringLiteral("databases")).toList().value(0).toMap().value(QStringLiteral("name")), QStringLiteral("db"));
}

TEST(PlistTest, EveryReaderReadsBackEveryCharacterAsWritten)
{
    // Every control character, the two that XML cannot carry at all, the
    // byte-order mark (in a value and in keys that differ only by it), markup.
    QString every = QStringLiteral("Options -Indexes");
    // Adds the 31 control characters U+0001 to U+001F; NUL is left out because no form can carry
    // it.
    for (char16_t c = 1; c < 0x20; ++c)
        every += QChar(c);
    every += QChar(0x7f) + QString(QChar(0x85)) + QChar(0xfffe) + QChar(0xffff) + QChar(0xfeff) + QStringLiteral("<&>]]> ünï")
        + QString::fromUtf8("\xf0\x9f\x98\x80");
    const QString mark(QChar(0xfeff));
    const QString xmlCarries = QStringLiteral("a\r\nb\rc\td") + mark + QStringLiteral("e");
    const struct {
        const char* what;
        QVariantMap map;
        bool xml; // written in the XML form
    } cases[] = {
        {"every character", {{QStringLiteral("virtalHostDirectives"), every}, {QStringLiteral("a") + mark + QStringLiteral("b"), 1},
                             {QStringLiteral("ab"), 2}, {mark, QStringLiteral("lead")}}, false},
        {"line ends, tab and the mark", {{QStringLiteral("directoryDirectives"), xmlCarries}, {QStringLiteral("a") + mark, 1},
                                         {QStringLiteral("a"), 2}, {mark + QStringLiteral("lead"), mark}}, true},
    };
    for (const auto& c : cases) {
        QString error;
        // Plist::write picks the form; the xml flag checks that the first case falls back to
        // binary while the second case stays XML.
        const QByteArray written = Plist::write(c.map, &error);
        ASSERT_FALSE(written.isEmpty()) << c.what << ": " << error.toStdString();
        EXPECT_EQ(written.startsWith("<?xml"), c.xml) << c.what;
        EXPECT_EQ(Plist::read(written, &error).toMap(), c.map) << c.what << ": " << error.toStdString();
        QByteArray why;
        // The bytes Python returns must read back to the same map, so the written file is also
        // understood by plistlib.
        const QByteArray byPython = ltf::test::plistlibReadBack(written, &why);
        ASSERT_FALSE(byPython.isEmpty()) << c.what << ": " << why.toStdString();
        EXPECT_EQ(Plist::read(byPython).toMap(), c.map) << c.what;
    }
    // The XML form alone refuses what it cannot carry, and says what.
    QString error;
    EXPECT_TRUE(Plist::writeXml(cases[0].map, &error).isEmpty());
    // U+0001 is the first control character in the string, so the error is expected to name it.
    EXPECT_TRUE(error.contains(QStringLiteral("U+0001"))) << error.toStdString();
    // A NUL cannot be written in any form: refused with the reason.
    EXPECT_TRUE(Plist::write(QVariantMap{{QStringLiteral("name"), QStringLiteral("a") + QChar(0)}}, &error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("NUL"))) << error.toStdString();
}

TEST(PlistTest, DatesOfTheYears1To9999ReadBackAsWritten)
{
    // Before and after the property-list epoch, with and without
    // milliseconds (XML keeps the second a date falls in).
    QVariantList dates;
    for (const char* when : {"1900-01-01T00:00:00Z", "1931-12-13T20:45:52Z", "2069-01-01T00:00:00Z", "2100-06-30T12:00:00Z",
                             "1500-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2000-12-31T23:59:58.500Z",
                             "1970-01-01T00:00:00.250Z"})
        dates << QDateTime::fromString(QString::fromLatin1(when), Qt::ISODateWithMs);
    // The binary form keeps each date to the millisecond, including the .500 and .250 values.
    const QVariantMap map{{QStringLiteral("dates"), dates}};
    EXPECT_EQ(Plist::read(Plist::writeBinary(map)).toMap().value(QStringLiteral("dates")), dates);
    QString error;
    const QByteArray xml = Plist::write(map, &error);
    ASSERT_TRUE(xml.startsWith("<?xml")) << error.toStdString();
    const QVariantList readDates = Plist::read(xml, &error).toMap().value(QStringLiteral("dates")).toList();
    ASSERT_EQ(readDates.size(), dates.size()) << error.toStdString();
    for (qsizetype i = 0; i < dates.size(); ++i) {
        const qint64 ms = dates[i].toDateTime().toMSecsSinceEpoch();
        // XML keeps the second a date falls in, rounded down even before 1970. For ms = -1250,
        // -1250 % 1000 is -250 (C++ truncates toward zero), +1000 gives 750, % 1000 leaves 750,
        // and -1250 - 750 = -2000. For ms = 250 the result is 0.
        EXPECT_EQ(readDates[i].toDateTime().toMSecsSinceEpoch(), ms - (ms % 1000 + 1000) % 1000) << i;
    }
    // Python only has to keep the number of dates, which shows it accepts years 1 and 9999 from
    // this XML.
    EXPECT_EQ(Plist::read(ltf::test::plistlibReadBack(xml)).toMap().value(QStringLiteral("dates")).toList().size(), dates.size());

    // Years that not every reader takes are refused.
    for (const int year : {-1, 10000}) {
        // Both Plist::write and Plist::writeXml must refuse a year outside 1 to 9999 rather than
        // write it.
        const QVariantMap outside{{QStringLiteral("d"), QDateTime(QDate(year, 6, 1), QTime(12, 0), Qt::UTC)}};
        EXPECT_TRUE(Plist::write(outside, &error).isEmpty()) << year;
        EXPECT_TRUE(error.contains(QStringLiteral("outside the years 1 to 9999"))) << year << ": " << error.toStdString();
        EXPECT_TRUE(Plist::writeXml(outside, &error).isEmpty()) << year;
    }
}

TEST(PlistTest, ARefusalSaysWhichLimitWasHit)
{
    const QByteArray header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    const struct {
        QByteArray bytes;
        const char* says;
    } cases[] = {
        {header + "<array>" + QByteArray("<true/>").repeated(120000) + "</array></plist>", "more than 100000 elements"},
        {header + QByteArray("<array>").repeated(100) + QByteArray("</array>").repeated(100) + "</plist>", "more than 64 levels"},
        {header + "<string>" + QByteArray(2 << 20, 'x') + "</string></plist>", "larger than 1048576 bytes"},
        {header + "<string>a&#0;b</string></plist>", "NUL"},
        {header + "<dict><!-- x --></dict></plist>", "comment"},
        {header + "<dict><key>a</dict></plist>", "not well-formed"},
        {header + "<array><date>garbage</date></array></plist>", "no date of the years 1 to 9999"},
        {header + "<array><date></date></array></plist>", "no date of the years 1 to 9999"},
        {header + "<array><date>2024-13-45T99:99:99Z</date></array></plist>", "no date of the years 1 to 9999"},
        {header + "<array><date>0000-01-01T00:00:00Z</date></array></plist>", "no date of the years 1 to 9999"},
        {header + "<array><date>2023-02-29T00:00:00Z</date></array></plist>", "no date of the years 1 to 9999"},
        {QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char*>(QStringLiteral("<plist><dict/></plist>").utf16()), 44),
         "encoding is not UTF-8"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>caf\xe9</string></plist>", "encoding is not UTF-8"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(Plist::read(c.bytes, &error).isValid()) << c.says;
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << c.says << ": " << error.toStdString();
    }
}
