// The readers of a host's listings: a hostile host forges records ("x/..", negative sizes),
// and whatever it sends is either refused or read as the name it is.

#include "platform/Paths.h"
#include "engine/remote/SFTPVFS.h"

#include "Fuzz.h"

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace sftp_parse_test {

// Feeds forged and damaged listings to the two readers of a remote folder: parseStat, for
// NUL-terminated records of mode, size, time and name, and parse, for the text of ls. Both get the
// folder's URL and return items, which must be direct children of it with sizes that are not
// negative. The first test fixes which records are refused; the second holds the same rules over
// mutated input.
QUrl base()
{
    return QUrl(QStringLiteral("sftp://me@h/srv/in"));
}

QStringList namesOf(const QList<FileItem> &items)
{
    QStringList out;
    for (const FileItem &item : items)
        out.append(item.fileName());
    return out;
}

} // namespace sftp_parse_test

using namespace sftp_parse_test;

TEST(SFTPParse, ForgedNamesAndSizesAreRefused)
{
    QByteArray out;
    // A leading "./" is dropped before the name is judged, so "./dotted" is read as "dotted" while
    // "./.." is still refused. The largest size accepted here is 2^53, 9007199254740992. "huge"
    // fits 64 bits but is above that, and "overflow" does not fit at all.
    for (const char *rec : { "-rw-r--r--|5|1700000000|plain", "drwxr-xr-x|4096|1700000000|x/..",
             "-rw-r--r--|5|1700000000|a/b", "-rw-r--r--|5|1700000000|./..", "-rw-r--r--|-5|1700000000|neg",
             "-rw-r--r--|-9223372036854775808|1700000000|min", "-rw-r--r--|5|1700000000|..",
             "drwxr-xr-x|4096|1700000000|dir", "-rw-r--r--|0|1700000000|./dotted",
             "-rw-r--r--|99999999999999999|1700000000|huge", "-rw-r--r--|99999999999999999999|1700000000|overflow",
             "-rw-r--r--|9007199254740992|1700000000|largest" }) {
        out += rec;
        // Appending a C string stops before its NUL, so the record's terminator is added by hand.
        out += '\0';
    }
    const QList<FileItem> items = SFTPVFS::parseStat(out, base());
    EXPECT_EQ(namesOf(items), QStringList({ "plain", "dir", "dotted", "largest" }));
    for (const FileItem &item : items) {
        EXPECT_GE(item.size(), 0);
        // The parent must be the listed folder itself, neither above nor below it.
        EXPECT_EQ(platform::parentURL(item.url()).path(), base().path());
    }

    // The ls fallback alike.
    const QString ls = QStringLiteral("total 8\n-rw-r--r-- 1 u g 5 2024-01-02 03:04 plain\n"
                                      "-rw-r--r-- 1 u g -5 2024-01-02 03:04 neg\n"
                                      "drwxr-xr-x 1 u g 4096 2024-01-02 03:04 x/..\n"
                                      "drwxr-xr-x 1 u g 4096 2024-01-02 03:04 ..\n"
                                      "-rw-r--r-- 1 u g 99999999999999999 2024-01-02 03:04 huge\n"
                                      "-rw-r--r-- 1 u g 99999999999999999999 2024-01-02 03:04 overflow\n");
    EXPECT_EQ(namesOf(SFTPVFS::parse(ls, base())), QStringList({"plain"}));
}

// Every truncation and thousands of mutations: no crash, and nothing that names another folder.
TEST(SFTPParse, FuzzedListingsNeverEscapeTheFolder)
{
    QByteArray stat;
    for (const char *rec : {"-rw-r--r--|5|1700000000|plain", "lrwxrwxrwx|3|1700000000|broken",
                            "drwxr-xr-x|4096|1700000000|dir"}) {
        stat += rec;
        stat += '\0';
    }
    // An entry of another shape follows the records: ">" with a name listed above, then a path,
    // each ended by a NUL.
    stat += QByteArray(">broken") + '\0' + "/nowhere" + '\0';
    // Three date forms, month and day with a time, the same with a year, and an ISO date, plus a
    // name with a space.
    const QByteArray ls = "total 1\n-rw-r--r-- 1 u g 5 Jan  2 03:04 plain file\n"
                          "drwxr-xr-x 1 u g 4096 Jan  2  2020 d\n-rw-r--r-- 1 u g 1 2024-01-02 03:04 x\n";
    int seen = 0;
    fuzzInputs({stat, ls}, 6000, 31337, [&](const QByteArray &input) {
        ++seen;
        // Each input goes to both readers, so each also meets the other's format.
        QList<FileItem> items = SFTPVFS::parseStat(input, base());
        // Bytes that are not valid UTF-8 become replacement characters here, before parse sees
        // them.
        items += SFTPVFS::parse(QString::fromUtf8(input), base());
        for (const FileItem &item : items) {
            ASSERT_GE(item.size(), 0);
            ASSERT_FALSE(item.fileName().contains(u'/') || item.fileName() == "." || item.fileName() == ".."
                || item.fileName().isEmpty());
        }
    });
    EXPECT_GT(seen, 6000);
}
