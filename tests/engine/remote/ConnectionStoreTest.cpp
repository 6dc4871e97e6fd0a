// The saved connections: their stored JSON form, what an unreadable element costs, and the
// decoder under a flood of damaged inputs.

#include "platform/SettingsStore.h"
#include "engine/remote/ConnectionStore.h"

#include "Fuzz.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Checks the connection store from three sides: the static decode and encode on literal JSON, the
// shared store on top of the settings, and decode again on damaged input. Decoding splits a stored
// list into profiles and raw unreadable elements, and the tests compare both halves so that
// nothing vanishes. The shared store test writes the settings keys before it asks for the store,
// since the profiles it expects come from them. Objects are compared after parsing, and profiles
// by their own equality.
ConnectionProfile profile(const QString &name, const QString &host, std::optional<int> port = std::nullopt)
{
    ConnectionProfile p;
    p.name = name;
    p.host = host;
    p.port = port;
    return p;
}

// Parsing both sides makes key order and spacing irrelevant. Text that holds no object gives an
// empty object, so the expected side must be a non-empty one for a comparison to prove anything.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(ConnectionStore, DecodesElementByElement)
{
    struct Row
    {
        const char *json;
        int readable;
        int unreadable;
    };
    // Null counts as absent for port, user and savePassword, but not for the required name.
    // Unknown keys such as "other" are ignored. A known key of the wrong type makes its element
    // unreadable: the port must be a whole JSON number, so "22" and 22.5 both fail, and an id must
    // be a UUID without braces.
    const Row rows[] = {
        {R"([{"name":"a","host":"b","user":"c","startPath":"/x"}])", 1, 0},
        {R"([{"name":"a","host":"b","port":null,"user":null,"savePassword":null,"other":[1]}])", 1, 0},
        {R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"a","host":"b","port":2222}])", 1, 0},
        // one bad element costs only itself
        {R"([{"name":"a","host":"b"},{"name":"no host"},{"name":"c","host":"d"}])", 2, 1},
        {R"([{"name":"a","host":"b","port":"22"}])", 0, 1},
        {R"([{"name":"a","host":"b","port":22.5}])", 0, 1},
        {R"([{"name":"a","host":"b","id":"not-a-uuid"}])", 0, 1},
        {R"([{"name":"a","host":"b","id":"{0f8fad5b-d9cb-469f-a165-70867728950e}"}])", 0, 1},
        {R"([{"name":"a","host":"b","savePassword":"yes"}])", 0, 1},
        {R"([{"name":null,"host":"b"}])", 0, 1},
        {R"([{"name":"a","host":"b","extraOptions":7}])", 0, 1},
        {R"([3,"x",{"name":"a","host":"b"}])", 1, 2},
        {R"({"name":"a","host":"b"})", 0, 1}, // not an array: the whole text is kept
        {"[{\"name\":\"a\"", 0, 1},
        {"", 0, 0},
        {"[]", 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.json);
        const ConnectionStore::Decoded d = ConnectionStore::decode(row.json);
        EXPECT_EQ(d.profiles.size(), row.readable);
        EXPECT_EQ(d.unreadable.size(), row.unreadable);
    }

    // value(0) gives a default profile when the list is empty, so a decoder that reads nothing
    // fails the checks below instead of reading out of range.
    const ConnectionProfile p = ConnectionStore::decode(rows[0].json).profiles.value(0);
    EXPECT_EQ(p.name, "a");
    EXPECT_EQ(p.host, "b");
    EXPECT_EQ(p.user, "c");
    EXPECT_EQ(p.startPath, "/x");
    EXPECT_FALSE(p.port);
    EXPECT_FALSE(p.savePassword);
    EXPECT_TRUE(p.identityFile.isEmpty() && p.jumpHost.isEmpty() && p.extraOptions.isEmpty());
    EXPECT_FALSE(p.id.isNull());
    // An element stored without an id gets a new one on each decode, so the id is stable only once
    // the profile has been written back.
    EXPECT_NE(ConnectionStore::decode(rows[0].json).profiles.value(0).id, p.id) << "a fresh id each time";
    // A missing start path becomes "/~"; the null user in this row does not make the element
    // unreadable.
    EXPECT_EQ(ConnectionStore::decode(rows[1].json).profiles.value(0).startPath, "/~");
    // A lower-case id is accepted, and its text form is upper case.
    EXPECT_EQ(ConnectionStore::decode(rows[2].json).profiles.value(0).idText(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    // What is set aside is the element itself.
    EXPECT_EQ(object(ConnectionStore::decode(rows[3].json).unreadable.value(0)), object(R"({"name":"no host"})"));
}

TEST(ConnectionStore, WritesEveryFieldAndReadsItBack)
{
    ConnectionProfile full = profile(QStringLiteral("Work"), QStringLiteral("srv"), 22);
    full.user = QStringLiteral("me");
    full.startPath = QStringLiteral("/var/log");
    full.savePassword = true;
    full.identityFile = QStringLiteral("~/.ssh/id_ed25519");
    full.jumpHost = QStringLiteral("gw1,gw2:2200");
    full.extraOptions = QStringLiteral("ServerAliveInterval 30\nHostKeyAlgorithms +ssh-rsa\n");
    // The second and third profiles have the same name and host on purpose: decoding must not
    // merge them.
    const QList<ConnectionProfile> list {full, profile(QStringLiteral("x"), QStringLiteral("h")),
                                         profile(QStringLiteral("x"), QStringLiteral("h"))};
    const QByteArray bytes = ConnectionStore::encode(list);
    // The line breaks inside extraOptions are escaped in JSON, so a raw one could only come from
    // indented output.
    EXPECT_FALSE(bytes.contains('\n')) << "compact";
    const QJsonArray array = QJsonDocument::fromJson(bytes).array();
    ASSERT_EQ(array.size(), 3);
    EXPECT_EQ(array[0].toObject().value(QLatin1String("port")).toInt(), 22) << "a default port is kept";
    EXPECT_FALSE(array[1].toObject().contains(QLatin1String("port")));
    EXPECT_EQ(array[0].toObject().value(QLatin1String("id")).toString(), full.idText());
    // Ten keys: id, name, host, user, port, startPath, savePassword, identityFile, jumpHost and
    // extraOptions. A field added to the stored form changes this count.
    EXPECT_EQ(array[0].toObject().keys().size(), 10);

    const ConnectionStore::Decoded back = ConnectionStore::decode(bytes);
    EXPECT_TRUE(back.unreadable.isEmpty());
    EXPECT_EQ(back.profiles, list) << "same fields, order and ids; two alike profiles both kept";
}

TEST(ConnectionStore, UnreadableElementsAreSetAsideBeforeAnySave)
{
    auto &settings = platform::SettingsStore::shared();
    // The element {"old":1} is already kept here and comes again in the list below. One kept plus
    // two newly unreadable, less the repeat, gives the two expected, with the older one first.
    settings.setString(QStringLiteral("connections.unreadable"), QStringLiteral(R"([{"old":1}])"));
    settings.setString(QStringLiteral("connections"),
                       QStringLiteral(R"([{"name":"good","host":"h"},{"name":"bad","host":5},{"old":1}])"));
    ConnectionStore &store = ConnectionStore::shared();
    ASSERT_EQ(store.profiles().size(), 1);
    EXPECT_EQ(store.profiles()[0].name, "good");
    const QList<QByteArray> kept = ConnectionStore::unreadableKept();
    ASSERT_EQ(kept.size(), 2) << "added to what was kept before, each once";
    EXPECT_EQ(object(kept[0]), object(R"({"old":1})"));
    EXPECT_EQ(object(kept[1]), object(R"({"name":"bad","host":5})"));

    // The store holds only the readable profiles, so saving overwrites the list without the two
    // bad elements. They survive only because they were put under their own key before.
    store.setProfiles(store.profiles() + QList {profile(QStringLiteral("new"), QStringLiteral("n"))});
    store.save();
    EXPECT_EQ(ConnectionStore::unreadableKept().size(), 2);
    const auto stored = settings.stringValue(QStringLiteral("connections"));
    ASSERT_TRUE(stored);
    // The profile "good" was stored without an id. Equality here also needs the id it was given on
    // loading to have been saved, since decoding would otherwise make another.
    EXPECT_EQ(ConnectionStore::decode(stored->toUtf8()).profiles, store.profiles());
}

// Damaged stored lists never crash the decoder, and nothing readable or unreadable is dropped
// without a trace: every element ends up either as a profile or set aside.
TEST(ConnectionStore, DecoderSurvivesDamagedLists)
{
    const QList<QByteArray> fixtures {
        R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"a","host":"b","user":"c","port":2222,"startPath":"/~/x","savePassword":false,"identityFile":"~/k","jumpHost":"j","extraOptions":"A 1\nB 2"}])",
        R"([{"name":"\u00e4","host":"[::1]"},{"name":"b","host":"c","port":-1}])",
    };
    int cases = 0;
    fuzzInputs(fixtures, 4000, 20261217, [&](const QByteArray &input) {
        ++cases;
        const ConnectionStore::Decoded d = ConnectionStore::decode(input);
        // Qt's own parser says how many elements the damaged text still has, independently of the
        // decoder under test.
        const QJsonDocument doc = QJsonDocument::fromJson(input);
        if (doc.isArray()) {
            // A fatal assertion in the callback leaves only this one call, not the test.
            ASSERT_EQ(d.profiles.size() + d.unreadable.size(), doc.array().size()) << input.toStdString();
        } else if (!input.trimmed().isEmpty()) {
            // Text that is no array is set aside whole, as one entry. Blank input is excluded
            // because there is nothing in it to keep.
            ASSERT_EQ(d.unreadable.size(), 1) << input.toStdString();
        }
        // Whatever was accepted must be writable and read back equal, including ids made up during
        // the first decode.
        ASSERT_EQ(ConnectionStore::decode(ConnectionStore::encode(d.profiles)).profiles, d.profiles);
    });
    // Without this count the test would also pass if the callback never ran.
    EXPECT_GT(cases, 4000);
}
