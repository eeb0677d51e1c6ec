// The copy of a dump that a restore loads: the definers of its objects
// become the loading account, and nothing else changes.
#include "server/mysql_commands.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ltf;

namespace {

QByteArray copied(const QByteArray& dump)
{
    QTemporaryDir folder;
    QFile source(folder.filePath(QStringLiteral("in.sql")));
    EXPECT_TRUE(source.open(QIODevice::WriteOnly) && source.write(dump) == dump.size());
    source.close();
    const QString target = folder.filePath(QStringLiteral("out.sql"));
    EXPECT_TRUE(MySQLCommands::copyDumpForLoad(source.fileName(), target));
    EXPECT_EQ(QFile::permissions(target), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    QFile result(target);
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

} // namespace

TEST(DumpCopyTest, DefinersBecomeTheLoadingAccountAndNothingElseChanges)
{
    // Lines as they go in and as they come out.
    const QByteArray longData = "INSERT INTO t VALUES ('" + QByteArray(9 << 20, 'x') + "\xff\xfe CREATE DEFINER=`root`@`h` x');\n";
    const std::vector<std::pair<QByteArray, QByteArray>> lines = {
        // mysqldump's trigger, view, routine and event
        {"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 trigger tr after insert on t for each row set @n = 1 */;;\n",
         "/*!50003 CREATE*/ /*!50017 DEFINER=CURRENT_USER*/ /*!50003 trigger tr after insert on t for each row set @n = 1 */;;\n"},
        {"/*!50013 DEFINER=`root`@`localhost` SQL SECURITY DEFINER */\n", "/*!50013 DEFINER=CURRENT_USER SQL SECURITY DEFINER */\n"},
        {"CREATE DEFINER=`ro``ot`@`%` PROCEDURE `p`()\n", "CREATE DEFINER=CURRENT_USER PROCEDURE `p`()\n"},
        {"/*!50106 CREATE*/ /*!50117 DEFINER='root'@'localhost'*/ /*!50106 EVENT `e` ON SCHEDULE EVERY 1 DAY DO SET @n = 1 */ ;;\n",
         "/*!50106 CREATE*/ /*!50117 DEFINER=CURRENT_USER*/ /*!50106 EVENT `e` ON SCHEDULE EVERY 1 DAY DO SET @n = 1 */ ;;\n"},
        // written by hand: lower case, a role, CURRENT_USER()
        {"  create or replace definer = \"admin\" @ localhost function f() returns int return 1;\n",
         "  create or replace DEFINER=CURRENT_USER function f() returns int return 1;\n"},
        {"CREATE DEFINER=admin_role VIEW v AS SELECT 1;\n", "CREATE DEFINER=CURRENT_USER VIEW v AS SELECT 1;\n"},
        {"CREATE DEFINER=CURRENT_USER() TRIGGER t2 BEFORE INSERT ON t FOR EACH ROW SET @n = 2;\n",
         "CREATE DEFINER=CURRENT_USER TRIGGER t2 BEFORE INSERT ON t FOR EACH ROW SET @n = 2;\n"},
        // data and names stay: inside strings, after a quote, not at a line's start
        {"CREATE TABLE `DEFINER=x` (v text DEFAULT 'DEFINER=`root`@`localhost`');\n",
         "CREATE TABLE `DEFINER=x` (v text DEFAULT 'DEFINER=`root`@`localhost`');\n"},
        {"INSERT INTO t VALUES ('\\nCREATE DEFINER=`root`@`localhost` PROCEDURE');\n",
         "INSERT INTO t VALUES ('\\nCREATE DEFINER=`root`@`localhost` PROCEDURE');\n"},
        // a line longer than a block, bytes that are no UTF-8 in it, then an object
        {longData, longData},
        {"CREATE DEFINER=`root`@`localhost` PROCEDURE q() SELECT '\xff';\n", "CREATE DEFINER=CURRENT_USER PROCEDURE q() SELECT '\xff';\n"},
        {"-- Dump completed", "-- Dump completed"}, // no line feed at the end
    };
    QByteArray in, out;
    for (const auto& [from, to] : lines) {
        in += from;
        out += to;
    }
    const QByteArray result = copied(in);
    EXPECT_EQ(result.size(), out.size());
    EXPECT_TRUE(result == out) << result.left(2000).toStdString();
    EXPECT_EQ(copied(QByteArray()), QByteArray());
}
