#include "recipes/backup_restore.h"

#include <gtest/gtest.h>

using namespace ltf;

// A dump's identifier names a file in the machine: nothing may follow it,
// not even a line feed.
TEST(DumpIdentifier, IsAWholeUUIDAndNothingElse)
{
    const std::pair<const char*, bool> cases[] = {
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E\n", false},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E.sql", false},
        {"../0F8FAD5B-D9CB-469F-A165-70867728950E", false},
        {"", false},
    };
    for (const auto& [uuid, ok] : cases)
        EXPECT_EQ(BackupRestore::isDumpIdentifier(QString::fromLatin1(uuid)), ok) << uuid;
}
