/*
 * Tests that DataModel::loadData accepts JSON definition documents with wendleVersion 1 or 2 and
 * refuses every other shape, that list accessors hand out copies, and that
 * WendleDocument::initWithContentsOfURL yields no document for bad files or type names. The first
 * test is table driven: each DocumentCase pairs raw JSON bytes with the expected acceptance and an
 * optional check run on the loaded model. For a refused case, the loop also proves that the model
 * kept its earlier box name, UUID and empty port forwards. The TempHomeTest fixture provides
 * writeFile and home, which the file-opening test uses.
 */
#include "server/data_model.h"
#include "server/wendle_document.h"
#include "store/string_extras.h"
#include "support/temp_home.h"

#include <QRegularExpression>

#include <functional>

using namespace ltf;

namespace {

// Accepts only the uppercase hexadecimal 8-4-4-4-12 form, anchored at both ends, so a lowercase or
// braced UUID would fail.
bool isUUID(const QString& text)
{
    // Static, so the pattern is compiled once and reused by every call.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return pattern.match(text).hasMatch();
}

// The check member defaults to empty, so refused cases can leave it out; the loop calls it only
// when it is set.
struct DocumentCase {
    const char* name;
    QByteArray json;
    bool accepted;
    std::function<void(const DataModel&)> check = {};
};

class DefinitionDocument : public ltf::test::TempHomeTest {};

} // namespace

TEST_F(DefinitionDocument, ReadsVersionsOneAndTwoAndRefusesTheRest)
{
    // Taken from a separate default model, so the first case can show that a loaded model does not
    // share one fixed UUID with other models.
    const QString freshUUID = DataModel().UUID();
    const DocumentCase cases[] = {
        {"version 1 without lists", R"({"wendleVersion": 1, "boxName": "debian/box"})", true,
         [&](const DataModel& m) {
             EXPECT_EQ(m.boxName(), QStringLiteral("debian/box"));
             EXPECT_TRUE(m.portForwards().isEmpty());
             EXPECT_TRUE(m.syncedDirectories().isEmpty());
             // Version 1 reports revision 1.0 even though the document has no revision key.
             EXPECT_EQ(m.revision(), 1.0);
             EXPECT_TRUE(isUUID(m.UUID())) << m.UUID().toStdString();
             EXPECT_NE(m.UUID(), freshUUID);
             // Absent texts stay null QStrings, which differ from empty ones; see the "(null)"
             // case below.
             EXPECT_TRUE(m.bootstrapShellCode().isNull());
             EXPECT_TRUE(m.additionalVagrantCommands().isNull());
             EXPECT_FALSE(m.modificationDate().has_value());
         }},
        {"version 1 ignores the version 2 keys",
         R"({"wendleVersion": 1, "preamble": "# head", "UUID": "X", "revision": 9, "remoteURL": "http://a"})", true,
         [](const DataModel& m) {
             // In version 1 the version 2 keys are ignored: the UUID stays generated rather than
             // "X", the revision stays 1.0, and preamble and remoteURL stay null.
             EXPECT_TRUE(m.preamble().isNull());
             EXPECT_NE(m.UUID(), QStringLiteral("X"));
             EXPECT_EQ(m.revision(), 1.0);
             EXPECT_TRUE(m.remoteURL().isNull());
         }},
        {"version 2 in full",
         R"({"wendleVersion": 2, "boxName": "b", "bootstrapShellCode": "echo hi\n",
             "additionalVagrantCommands": "\tconfig.vm.hostname = 'x'", "preamble": "# head",
             "portForwards": [{"from": 8080, "to": 80}, {"from": " 8443 ", "to": "443"}],
             "syncedDirectories": [{"host": "/srv/a", "guest": "/a"}, {"host": "", "guest": "/b"}],
             "modificationDate": "Tue, Mar 04 2025 09:05 PM", "remoteURL": "https://example.org/m",
             "UUID": "my-uuid", "revision": 7})",
         true,
         [](const DataModel& m) {
             EXPECT_EQ(m.bootstrapShellCode(), QStringLiteral("echo hi\n"));
             EXPECT_EQ(m.additionalVagrantCommands(), QStringLiteral("\tconfig.vm.hostname = 'x'"));
             EXPECT_EQ(m.preamble(), QStringLiteral("# head"));
             // Ports may be JSON numbers or text with spaces around them: " 8443 " and "443" read
             // as 8443 and 443.
             EXPECT_EQ(m.portForwards(), (PortForwards{{8080, 80}, {8443, 443}}));
             EXPECT_EQ(m.syncedDirectories(),
                       (SyncedDirectories{{QStringLiteral("/srv/a"), QStringLiteral("/a")},
                                          {QStringLiteral(""), QStringLiteral("/b")}}));
             // An empty host string loads as empty, not null, so the two stay distinct.
             EXPECT_FALSE(m.syncedDirectories().at(1).host.isNull());
             ASSERT_TRUE(m.modificationDate().has_value());
             // The date round-trips through standardDateString in the "Tue, Mar 04 2025 09:05 PM"
             // form; the "2025-03-04" case below shows that other forms read as no date.
             EXPECT_EQ(standardDateString(*m.modificationDate()), QStringLiteral("Tue, Mar 04 2025 09:05 PM"));
             EXPECT_EQ(m.remoteURL(), QStringLiteral("https://example.org/m"));
             EXPECT_EQ(m.UUID(), QStringLiteral("my-uuid"));
             EXPECT_EQ(m.revision(), 7.0);
         }},
        {"version as text", R"({"wendleVersion": "2", "preamble": "# head"})", true,
         [](const DataModel& m) { EXPECT_EQ(m.preamble(), QStringLiteral("# head")); }},
        {"version 2 without UUID, date or revision", R"({"wendleVersion": 2.0})", true,
         [](const DataModel& m) {
             // A version 2 document without bookkeeping gets a generated UUID and a modification
             // date of about now, but no revision, unlike version 1. The document gives the
             // version as 2.0, so a whole float is accepted.
             EXPECT_TRUE(isUUID(m.UUID()));
             ASSERT_TRUE(m.modificationDate().has_value());
             // Allows 60 seconds between the load and GMTDate() here.
             EXPECT_LE(std::llabs(m.modificationDate()->secsTo(GMTDate())), 60);
             EXPECT_FALSE(m.revision().has_value());
         }},
        {"date in another format", R"({"wendleVersion": 2, "modificationDate": "2025-03-04"})", true,
         [](const DataModel& m) { EXPECT_FALSE(m.modificationDate().has_value()); }},
        {"(null) texts",
         R"json({"wendleVersion": 2, "bootstrapShellCode": "(null)", "additionalVagrantCommands": "(null)",
             "preamble": "(null)", "boxName": "(null)"})json",
         true,
         [](const DataModel& m) {
             // The literal text "(null)" in these three fields reads as an empty, non-null string,
             // while boxName keeps it word for word.
             for (const QString& text : {m.bootstrapShellCode(), m.additionalVagrantCommands(), m.preamble()}) {
                 EXPECT_TRUE(text.isEmpty());
                 EXPECT_FALSE(text.isNull());
             }
             EXPECT_EQ(m.boxName(), QStringLiteral("(null)"));
         }},
        {"JSON null is absent", R"({"wendleVersion": 2, "boxName": null, "portForwards": null, "UUID": null})", true,
         [](const DataModel& m) {
             // A JSON null counts as an absent key, not as a wrong type: the box name is null, the
             // list is empty and a UUID is generated.
             EXPECT_TRUE(m.boxName().isNull());
             EXPECT_TRUE(m.portForwards().isEmpty());
             EXPECT_TRUE(isUUID(m.UUID()));
         }},
        {"bookkeeping of the wrong type is absent",
         R"({"wendleVersion": 2, "UUID": 5, "revision": "3", "remoteURL": [], "modificationDate": 12})", true,
         [](const DataModel& m) {
             // Bookkeeping keys of the wrong type fall back to absent, whereas a wrong-typed box
             // name, script, preamble or list refuses the whole document.
             EXPECT_TRUE(isUUID(m.UUID()));
             EXPECT_FALSE(m.revision().has_value());
             EXPECT_TRUE(m.remoteURL().isNull());
             EXPECT_FALSE(m.modificationDate().has_value());
         }},
        {"version 3", R"({"wendleVersion": 3, "boxName": "b"})", false},
        {"version 0", R"({"wendleVersion": 0})", false},
        {"no version", R"({"boxName": "b"})", false},
        {"version with a fraction", R"({"wendleVersion": 1.5})", false},
        {"version as other text", R"({"wendleVersion": "two"})", false},
        {"version as boolean", R"({"wendleVersion": true})", false},
        {"box name of the wrong type", R"({"wendleVersion": 1, "boxName": 5})", false},
        {"script of the wrong type", R"({"wendleVersion": 2, "bootstrapShellCode": ["echo"]})", false},
        {"preamble of the wrong type", R"({"wendleVersion": 2, "preamble": {}})", false},
        {"forwards not a list", R"({"wendleVersion": 1, "portForwards": {"from": 1, "to": 2}})", false},
        {"forward not an object", R"({"wendleVersion": 1, "portForwards": [8080]})", false},
        {"forward without to", R"({"wendleVersion": 1, "portForwards": [{"from": 8080}]})", false},
        {"forward port as words", R"({"wendleVersion": 1, "portForwards": [{"from": "eighty", "to": 80}]})", false},
        {"forward port with a fraction", R"({"wendleVersion": 1, "portForwards": [{"from": 80.5, "to": 80}]})", false},
        {"forward port out of range", R"({"wendleVersion": 1, "portForwards": [{"from": 70000, "to": 80}]})", false},
        {"forward port zero", R"({"wendleVersion": 1, "portForwards": [{"from": "0", "to": 80}]})", false},
        {"folder path of the wrong type", R"({"wendleVersion": 1, "syncedDirectories": [{"host": 1, "guest": "/x"}]})",
         false},
        {"folder without guest", R"({"wendleVersion": 1, "syncedDirectories": [{"host": "/x"}]})", false},
        {"folders not a list", R"({"wendleVersion": 1, "syncedDirectories": "/x"})", false},
        {"top level a list", R"([{"wendleVersion": 1}])", false},
        {"top level a string", R"("wendleVersion")", false},
        {"not JSON", R"({"wendleVersion": 1,)", false},
        {"empty file", "", false},
    };

    // Each case gets a fresh model with a known box name and UUID. A refused load can then be
    // checked for leaving the model unchanged.
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        DataModel model;
        model.setBoxName(QStringLiteral("unchanged"));
        const QString uuid = model.UUID();
        // ASSERT stops at the first case whose acceptance differs, and SCOPED_TRACE names that
        // case in the failure.
        ASSERT_EQ(model.loadData(c.json), c.accepted);
        if (c.accepted) {
            if (c.check)
                c.check(model);
        } else {
            // A refused document changes nothing, including partial data parsed before the error,
            // such as forwards.
            EXPECT_EQ(model.boxName(), QStringLiteral("unchanged"));
            EXPECT_EQ(model.UUID(), uuid);
            EXPECT_TRUE(model.portForwards().isEmpty());
        }
    }
}

// Shows that the list accessors return copies, that addSyncedDirectoryWithLocalPath appends after
// the loaded folders, and that setPortForwards replaces the list.
TEST_F(DefinitionDocument, ListsAreCopiesAndAddedFoldersComeLast)
{
    DataModel model;
    ASSERT_TRUE(model.loadData(R"({"wendleVersion": 1, "portForwards": [{"from": 8080, "to": 80}],
                                   "syncedDirectories": [{"host": "/a", "guest": "/ga"}]})"));
    PortForwards forwards = model.portForwards();
    forwards.append({1, 2});
    SyncedDirectories folders = model.syncedDirectories();
    folders.clear();
    // Appending to one copy and clearing the other left the model's lists at one entry each.
    EXPECT_EQ(model.portForwards().size(), 1);
    EXPECT_EQ(model.syncedDirectories().size(), 1);

    model.addSyncedDirectoryWithLocalPath(QStringLiteral("/b"), QStringLiteral("/gb"));
    EXPECT_EQ(model.syncedDirectories(), (SyncedDirectories{{QStringLiteral("/a"), QStringLiteral("/ga")},
                                                            {QStringLiteral("/b"), QStringLiteral("/gb")}}));

    // The copy now holds {8080→80, 1→2}, and setting it replaces the model's forwards entirely.
    model.setPortForwards(forwards);
    EXPECT_EQ(model.portForwards(), forwards);
}

TEST_F(DefinitionDocument, OpeningGivesNoDocumentForBadFilesOrTypes)
{
    const QString good = writeFile(QStringLiteral("good.wendle"), R"({"wendleVersion": 2, "boxName": "b"})");
    const QString refused = writeFile(QStringLiteral("refused.wendle"), R"({"wendleVersion": 3})");

    QString error;
    // Takes a path, a type name and an optional error out-parameter, and returns a document or
    // null.
    auto document = WendleDocument::initWithContentsOfURL(good, QStringLiteral("wendle"), &error);
    ASSERT_NE(document, nullptr) << error.toStdString();
    EXPECT_EQ(document->dataModel().boxName(), QStringLiteral("b"));
    EXPECT_EQ(document->fileURL(), good);

    // The same readable file opened with type "json" gives null, so the type name is checked as
    // well as the content.
    EXPECT_EQ(WendleDocument::initWithContentsOfURL(good, QStringLiteral("json")), nullptr);
    EXPECT_EQ(WendleDocument::initWithContentsOfURL(refused, QStringLiteral("wendle")), nullptr);
    EXPECT_EQ(WendleDocument::initWithContentsOfURL(home() + QStringLiteral("/missing.wendle"),
                                                    QStringLiteral("wendle"), &error),
              nullptr);
    // A missing file fills in the error text.
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(WendleDocument::initWithContentsOfURL(home(), QStringLiteral("wendle")), nullptr); // a folder

    // A default-constructed document has no file URL and a new model reporting revision 1.0.
    WendleDocument fresh;
    EXPECT_TRUE(fresh.fileURL().isEmpty());
    EXPECT_EQ(fresh.dataModel().revision(), 1.0);
}
