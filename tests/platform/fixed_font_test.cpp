#include "platform/fixed_font.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

using namespace ltf;

// Whatever fonts the machine has: when any family is fixed-pitch, the
// font chosen is one.
TEST(FixedFontTest, IsFixedPitchWheneverTheMachineHasSuchAFont)
{
    bool machineHasOne = false;
    for (const QString& family : QFontDatabase::families())
        machineHasOne = machineHasOne || (QFontDatabase::isFixedPitch(family) && QFontInfo(QFont(family)).fixedPitch());
    const QFont font = fixedFont(12);
    EXPECT_EQ(font.pointSize(), 12);
    if (machineHasOne) {
        EXPECT_TRUE(QFontInfo(font).fixedPitch()) << font.family().toStdString();
    }
    EXPECT_EQ(fixedFont(9).family(), font.family());
    EXPECT_EQ(fixedFont(9).pointSize(), 9);
}
