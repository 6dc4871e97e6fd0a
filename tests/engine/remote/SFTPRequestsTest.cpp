// The SFTP batch against OpenSSH's own server run here: what it answers is read request by
// request, the server's input stays open until every answer is in (it ends at the end of its
// input whatever it still had to do), and a stream cut or changed anywhere never reads as a
// whole answer it is not.

#include "engine/remote/SFTPRequests.h"
#include "engine/files/Process.h"

#include "Fuzz.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

namespace sftp_requests_test {

const QString kServer = QStringLiteral("/usr/lib/openssh/sftp-server");

// What stat(1) says of a file: its size, its mode in hex and its modification time.
QByteArray statOf(const QByteArray &path)
{
    return runProcessSync(QStringLiteral("/usr/bin/stat"),
        { QStringLiteral("-L"), QStringLiteral("--printf"), QStringLiteral("%s|%f|%Y"), QString::fromUtf8(path) })
        .out;
}

ProcessResult ask(const SFTPRequests &requests)
{
    return runProcessFedSync(kServer, {}, {}, requests.bytes(), [&](const QByteArray &out) {
        return requests.read(out) ? FeedState::answered : FeedState::more;
    });
}

} // namespace sftp_requests_test

using namespace sftp_requests_test;

TEST(SFTPRequests, TheServerAnswersEachRequestInOrder)
{
    TempDir dir;
    dir.write("file", "12345");
    dir.write("new", "new content");
    dir.write("old", "old content");
    ASSERT_EQ(::chmod(dir.file("file").constData(), 04751), 0);
    ASSERT_EQ(::symlink("file", dir.file("link").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling").constData()), 0);
    const QByteArray odd = dir.file("line\nbreak \xff");
    dir.write("line\nbreak \xff", "odd");

    SFTPRequests requests;
    requests.makeFolder(dir.file("made"));
    requests.makeFolder(dir.file("made"));
    requests.lookUp(dir.file("file"));
    requests.lookUp(dir.file("link"));
    requests.lookUp(dir.file("dangling"));
    requests.lookUp(dir.file("missing"));
    requests.lookUp(dir.file("made"));
    requests.lookUp(odd);
    requests.renameReplacing(dir.file("new"), dir.file("old"));
    const ProcessResult result = ask(requests);
    const auto replies = requests.read(result.out);
    ASSERT_TRUE(replies) << result.errString().toStdString();
    ASSERT_EQ(replies->size(), requests.size());

    struct stat made
    {
    };
    ASSERT_EQ(::stat(dir.file("made").constData(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ((*replies)[0].status, SFTPRequests::ok);
    EXPECT_EQ((*replies)[1].status, SFTPRequests::failure);
    for (const int i : { 2, 3 }) {
        // A link is followed to its file, as a copy onto it would be; compared with stat(1).
        const auto &attributes = (*replies)[i].attributes;
        ASSERT_TRUE(attributes) << i;
        EXPECT_EQ(QByteArray::number(qulonglong(*attributes->size)) + '|'
                + QByteArray::number(*attributes->permissions, 16) + '|' + QByteArray::number(*attributes->mtime),
            statOf(dir.file("link")))
            << i;
    }
    EXPECT_EQ((*replies)[4].status, SFTPRequests::noSuchFile);
    EXPECT_EQ((*replies)[5].status, SFTPRequests::noSuchFile);
    ASSERT_TRUE((*replies)[6].attributes);
    EXPECT_EQ(*(*replies)[6].attributes->permissions & 0170000, 0040000u);
    ASSERT_TRUE((*replies)[7].attributes);
    EXPECT_EQ(*(*replies)[7].attributes->size, 3u);
    EXPECT_EQ((*replies)[8].status, SFTPRequests::ok);
    EXPECT_EQ(readFile(dir.file("old")), "new content");
    EXPECT_FALSE(exists(dir.file("new")));
}

TEST(SFTPRequests, CutOrChangedAnswersAreNeverReadAsWhole)
{
    TempDir dir;
    dir.write("file", "12345");
    SFTPRequests requests;
    requests.makeFolder(dir.file("made"));
    requests.lookUp(dir.file("file"));
    requests.lookUp(dir.file("missing"));
    requests.renameReplacing(dir.file("gone"), dir.file("file"));
    // A copy of its own size: the reading buffer's room would follow every mutated copy.
    const QByteArray read = ask(requests).out;
    const QByteArray answer(read.constData(), read.size());
    ASSERT_TRUE(requests.read(answer));
    for (qsizetype n = 0; n < answer.size(); ++n) {
        ASSERT_FALSE(requests.read(answer.left(n))) << n;
        // Every part of an honest answer may still become whole: the exchange goes on.
        ASSERT_EQ(requests.parse(answer.left(n)).state, SFTPRequests::Reading::more) << n;
    }
    fuzzInputs({ answer }, 20000, 4242, [&](const QByteArray &input) {
        const SFTPRequests::Reading reading = requests.parse(input);
        ASSERT_EQ(reading.state == SFTPRequests::Reading::invalid, !reading.why.isEmpty());
        const auto replies = requests.read(input);
        if (!replies)
            return;
        ASSERT_EQ(replies->size(), requests.size());
        for (const SFTPRequests::Reply &reply : *replies)
            ASSERT_LE(reply.message.size(), input.size());
    });
}
