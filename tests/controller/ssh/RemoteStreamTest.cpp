// Folder downloads from a host whose shell forges the folder's tar stream: what arrives never
// reaches outside the chosen destination, and never becomes a device, a FIFO or a set-id file,
// even when we run as root.

#include "engine/transfer/TransferJob.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include "SshServer.h"
#include "TestSupport.h"
#include "tests/engine/transfer/TransferSupport.h"

#include <cstring>

#include <sys/stat.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// One member of a GNU tar stream, written by hand so that a test can send what no honest
// tar on this machine would make (device nodes need no privilege here).
QByteArray tarMember(const QByteArray &name, char type, int mode, const QByteArray &content = {},
    const QByteArray &link = {}, int major = 0, int minor = 0)
{
    QByteArray h(512, '\0');
    const auto put = [&](int at, int width, const QByteArray &value) {
        std::memcpy(h.data() + at, value.constData(), size_t(std::min<qsizetype>(width, value.size())));
    };
    const auto octal = [&](int at, int width, qint64 value) {
        put(at, width, QByteArray::number(value, 8).rightJustified(width - 1, '0'));
    };
    put(0, 100, name);
    octal(100, 8, mode);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, content.size());
    octal(136, 12, 1600000000);
    put(148, 8, "        ");
    h[156] = type;
    put(157, 100, link);
    put(257, 8, "ustar  ");
    octal(329, 8, major);
    octal(337, 8, minor);
    unsigned sum = 0;
    for (const char c : std::as_const(h))
        sum += uchar(c);
    put(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0' + ' ');
    QByteArray out = h + content;
    out += QByteArray((512 - content.size() % 512) % 512, '\0');
    return out;
}

class RemoteStream : public SshTest
{
protected:
    void TearDown() override { server().rewrite({}); }

    // The host answers every folder stream with these members.
    void forge(const TempDir &dir, const QByteArray &members)
    {
        const QByteArray stream = dir.write("forged.tar", members + QByteArray(1024, '\0'));
        server().rewrite("tar --format=gnu -c", "cat '" + stream + "'\n");
    }
    QUrl hostile(const QByteArray &path) { return server().rewritingTarget().url(QString::fromUtf8(path)); }
};

std::string streamLines(const QStringList &list)
{
    return list.join(u'\n').toStdString();
}

QStringList namesIn(const QByteArray &folder)
{
    QList<QByteArray> names;
    platform::readDirectoryNames(folder, names);
    QStringList out;
    for (const QByteArray &name : std::as_const(names))
        out.append(QString::fromUtf8(name));
    out.sort();
    return out;
}

} // namespace

// The host sends "./evil" as a link to a local folder: with "evil" already at the destination
// the merge must not read the folder through the link (its files would move into the
// download), and without it the download must not become that link.
TEST_F(RemoteStream, ForgedTopLinkChangesNothingOutsideTheDestination)
{
    TempDir dir;
    dir.mkdir("remote/evil");
    dir.write("victim/a", "a");
    dir.write("victim/b", "b");
    dir.write("merge/evil/keep", "keep");
    dir.mkdir("fresh");
    forge(dir, tarMember("./evil", '2', 0777, {}, dir.file("victim")));

    struct Case
    {
        const char *name;
        QByteArray target;
    };
    for (const Case &c :
        { Case { "onto an existing folder", "merge/evil" }, Case { "no destination", "fresh/evil" } }) {
        SCOPED_TRACE(c.name);
        const auto job = runJob(TransferKind::copy,
            { { hostile(dir.file("remote/evil")), platform::localURL(dir.file(c.target)) } },
            ConflictChoice::overwriteAll);
        EXPECT_EQ(streamLines(job->state().errors()), "evil: The host did not send evil as a folder");
        EXPECT_EQ(streamLines(namesIn(dir.file("victim"))), "a\nb");
        EXPECT_EQ(readFile(dir.file("victim/a")), "a");
        EXPECT_FALSE(platform::linkStatus(dir.file(c.target)).value_or(platform::FileStat {}).isSymlink());
        EXPECT_EQ(streamLines(partNames(dir.file(c.target + "/.."))), "");
    }
    EXPECT_EQ(streamLines(namesIn(dir.file("merge/evil"))), "keep");
    EXPECT_FALSE(exists(dir.file("fresh/evil")));
}

// Devices, a FIFO and set-id bits in the stream: the special members are left out with one
// line naming them, set-id bits are dropped and modes keep to our umask; the rest arrives.
TEST_F(RemoteStream, SpecialMembersAndSetIdBitsAreNeverMade)
{
    TempDir dir;
    dir.mkdir("remote/f");
    forge(dir,
        tarMember("./f/", '5', 0755) + tarMember("./f/blk", '4', 0666, {}, {}, 7, 0)
            + tarMember("./f/chr", '3', 0666, {}, {}, 1, 3) + tarMember("./f/fifo", '6', 0666)
            + tarMember("./f/suid", '0', 04755, "s") + tarMember("./f/sgid", '0', 02775, "g")
            + tarMember("./f/wide", '0', 0777, "w") + tarMember("./f/plain", '0', 0644, "p"));
    const mode_t mask = ::umask(0);
    ::umask(mask);

    const auto job
        = runJob(TransferKind::copy, { { hostile(dir.file("remote/f")), platform::localURL(dir.file("out/f")) } });
    EXPECT_EQ(
        streamLines(job->state().errors()), "f: Left out (not a file, folder or link): ./f/blk, ./f/chr, ./f/fifo");
    EXPECT_EQ(streamLines(namesIn(dir.file("out/f"))), "plain\nsgid\nsuid\nwide");
    const auto modeOf
        = [&](const QByteArray &name) { return platform::linkStatus(dir.file("out/f/" + name))->mode & 07777; };
    EXPECT_EQ(modeOf("suid"), 0755u & ~mask);
    EXPECT_EQ(modeOf("sgid"), 0775u & ~mask);
    EXPECT_EQ(modeOf("wide"), 0777u & ~mask);
    EXPECT_EQ(readFile(dir.file("out/f/plain")), "p");
    EXPECT_EQ(streamLines(partNames(dir.file("out"))), "");
}
