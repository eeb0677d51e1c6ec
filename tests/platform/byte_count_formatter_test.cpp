/*
 * Checks stringFromByteCount against a table of sizes in decimal units, 1000 bytes to the KB, and
 * against a locale's decimal separator.
 */
#include "platform/byte_count_formatter.h"

#include <gtest/gtest.h>

#include <limits>

using ltf::ByteCountFormatter;

TEST(ByteCountFormatterTest, WritesFileStyleDecimalUnits)
{
    // Bytes and KB are shown as whole numbers, MB with up to one decimal and GB or more with up to
    // two. Halves round away from zero, so 1500 gives 2 KB and -2500 gives -3 KB. A value that
    // rounds up to 1000 of a unit moves to the next unit, so 999950000, which is 999.95 MB, shows
    // as 1 GB.
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999499, "999 KB"},
        {999500, "1 MB"}, // never "1,000 KB"
        {1000000, "1 MB"},
        {1500000, "1.5 MB"},
        {1234567, "1.2 MB"},
        {999950000, "1 GB"},
        {1234567890, "1.23 GB"},
        {1500000000, "1.5 GB"},
        {1000000000000, "1 TB"},
        {-1, "-1 byte"}, // the total of a transfer of unknown size
        {-2500, "-3 KB"},
        {std::numeric_limits<qint64>::max(), "9.22 EB"},
        {std::numeric_limits<qint64>::min(), "-9.22 EB"},
    };
    // QLocale::c() fixes the separator to a period, so the table does not depend on the machine's
    // locale.
    for (const auto& c : cases)
        EXPECT_EQ(ByteCountFormatter::stringFromByteCount(c.bytes, QLocale::c()), QString::fromLatin1(c.text))
            << c.bytes;
}

TEST(ByteCountFormatterTest, FollowsTheLocalesDecimalSeparator)
{
    EXPECT_EQ(ByteCountFormatter::stringFromByteCount(1500000, QLocale(QLocale::German)), QStringLiteral("1,5 MB"));
    EXPECT_EQ(ByteCountFormatter::stringFromByteCount(2000000, QLocale(QLocale::German)), QStringLiteral("2 MB"));
}
