/*
 * Checks the settings store through its shared instance and the real file behind it: typed reads
 * of text written by hand, values that have to survive a round trip, and the modes of file and
 * folder. A read gives no value when the key is missing or its text does not fit the type asked
 * for. The tests overwrite the file that the store names, so they need a configuration folder of
 * their own. The instance keeps its values from test to test unless writeSettingsFile replaces
 * them.
 */
#include "platform/AppIdentity.h"
#include "platform/SettingsStore.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

using vostrel::platform::SettingsStore;

namespace {

// Replaces the settings file as another program (or a hand edit) would, and lets the store
// read it again.
void writeSettingsFile(const QByteArray &content)
{
    SettingsStore &store = SettingsStore::shared();
    QFile file(store.fileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // Closing comes before the sync because the content may still sit in the buffer of the QFile,
    // and the store would read an incomplete file.
    file.close();
    store.sync();
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    // A missing file gives 0, which matches none of the modes expected below.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky.
    return st.st_mode & 07777;
}

} // namespace

TEST(SettingsStore, TypedReadsOfHandWrittenValues)
{
    writeSettingsFile("[General]\n"
                      "b1=true\nb2=FALSE\nb3=1\nb4=0\nb5=banana\nb6=2\nb7=\n"
                      "n1=14.5\nn2=abc\nn3=nan\nn4=-3\nn5=3.0\n"
                      "s1=hello\ns2=42\n"
                      "d1=2024-05-01T10:20:30.123Z\nd2=yesterday\n"
                      "l1=a, b\n"
                      "v1=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x10junk)\nv2=@ByteArray(\\xff)\nv3=@Rect(1 2 3 4)\n");
    const SettingsStore &store = SettingsStore::shared();

    // True and false count in either case, as do 1 and 0. Other numbers, words, empty text and
    // lists are no boolean, and no default is put in their place.
    EXPECT_EQ(store.boolValue("b1"), true);
    EXPECT_EQ(store.boolValue("b2"), false);
    EXPECT_EQ(store.boolValue("b3"), true);
    EXPECT_EQ(store.boolValue("b4"), false);
    for (const char *key : {"b5", "b6", "b7", "l1", "missing"})
        EXPECT_EQ(store.boolValue(key), std::nullopt) << key;

    EXPECT_EQ(store.doubleValue("n1"), 14.5);
    EXPECT_EQ(store.doubleValue("n4"), -3.0);
    // The text nan is refused although number parsers commonly accept it, so callers need not
    // guard against it.
    for (const char *key : {"n2", "n3", "b1", "missing"})
        EXPECT_EQ(store.doubleValue(key), std::nullopt) << key;
    EXPECT_EQ(store.intValue("n4"), -3);
    // Whole numbers may be written with a fraction of zero, so 3.0 reads as 3; 14.5 is refused and
    // not rounded.
    EXPECT_EQ(store.intValue("n5"), 3);
    EXPECT_EQ(store.intValue("n1"), std::nullopt);

    EXPECT_EQ(store.stringValue("s1"), QStringLiteral("hello"));
    // The file does not record types. The same text can be read as a string or a number, depending
    // on the call.
    EXPECT_EQ(store.stringValue("s2"), QStringLiteral("42"));
    // The unquoted comma makes this value a list, and a list is not joined back into one string.
    EXPECT_EQ(store.stringValue("l1"), std::nullopt);
    EXPECT_EQ(store.stringValue("missing"), std::nullopt);

    EXPECT_EQ(store.dateValue("d1"), QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30, 123), Qt::UTC));
    EXPECT_EQ(store.dateValue("d2"), std::nullopt);
    EXPECT_EQ(store.dateValue("n1"), std::nullopt);

    EXPECT_EQ(store.stringListValue("l1"), QStringList({"a", "b"}));
    EXPECT_EQ(store.stringListValue("missing"), std::nullopt);

    // Damaged or foreign values read as nothing of every kind.
    for (const char *key : {"v1", "v2", "v3"}) {
        EXPECT_EQ(store.boolValue(key), std::nullopt) << key;
        EXPECT_EQ(store.doubleValue(key), std::nullopt) << key;
        EXPECT_EQ(store.stringValue(key), std::nullopt) << key;
        EXPECT_EQ(store.dateValue(key), std::nullopt) << key;
    }
}

TEST(SettingsStore, ValuesSurviveTheFile)
{
    SettingsStore &store = SettingsStore::shared();
    const QDateTime when(QDate(2023, 12, 31), QTime(23, 59, 58, 7), Qt::UTC);
    // Holds characters that have a meaning in the file format, such as the leading @, quotes, the
    // semicolon, the equals sign and a line break, plus one outside ASCII.
    const QString awkward = QStringLiteral("@odd, \"quoted\" text; with = signs\n and ümlauts");
    store.setBool("flag", false);
    store.setDouble("size", 14.25);
    // Too large for 32 bits, so a narrower type on the way would change it.
    store.setInt("count", 1234567890123);
    store.setString("text", awkward);
    // Three lists that are easily confused in a comma-separated text: an empty one must not read
    // as missing, a single "a, b" must not become two items, and the empty string and the @ in the
    // third have to survive.
    store.setStringList("none", {});
    store.setStringList("one", {"a, b"});
    store.setStringList("many", {"x", "", "@y"});
    store.setDate("when", when);

    // Read everything back from the file, not from what the store still holds.
    QFile file(store.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    // Putting the saved bytes back goes through the sync, which makes the store take its values
    // from the file. The added line feed is no more than a blank line.
    writeSettingsFile(saved + "\n");

    EXPECT_EQ(store.boolValue("flag"), false);
    EXPECT_EQ(store.doubleValue("size"), 14.25);
    EXPECT_EQ(store.intValue("count"), 1234567890123);
    EXPECT_EQ(store.stringValue("text"), awkward);
    EXPECT_EQ(store.dateValue("when"), when);
    EXPECT_EQ(store.stringListValue("none"), QStringList());
    EXPECT_EQ(store.stringListValue("one"), QStringList{"a, b"});
    EXPECT_EQ(store.stringListValue("many"), QStringList({"x", "", "@y"}));
    store.remove("text");
    EXPECT_FALSE(store.contains("text"));
    EXPECT_EQ(store.stringValue("text"), std::nullopt);
}

TEST(SettingsStore, FileAndFolderArePrivate)
{
    ::umask(022);
    SettingsStore &store = SettingsStore::shared();
    const QString dir = vostrel::platform::configDir();
    store.setBool("first", true);
    // Under the umask of 022 set above, new files usually come out as 0644 and folders as 0755, so
    // these modes show that the store sets its own.
    EXPECT_EQ(modeOf(store.fileName()), 0600u);
    EXPECT_EQ(modeOf(dir), 0700u);

    // Loosened or removed by hand: the next write makes both private again.
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    QFile::remove(store.fileName());
    store.setString("second", "x");
    EXPECT_EQ(modeOf(store.fileName()), 0600u);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(store.stringValue("second"), QStringLiteral("x"));
}
