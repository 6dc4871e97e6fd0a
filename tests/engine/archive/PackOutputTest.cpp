// The packers' output splitter: entries and problem lines whatever the chunking, and any
// output, cut or garbled, ends without a crash.

#include "Fuzz.h"
#include "engine/archive/ArchiveSupport.h"

#include <gtest/gtest.h>

using namespace vostrel;

namespace {

struct Split
{
    QList<QByteArray> entries;
    QStringList messages;
    // Lets two runs be compared as a whole, entries and messages together.
    bool operator==(const Split &) const = default;
};

// Feeds the output in pieces of the given size. The chunk must be above zero, or the loop would
// not advance. The messages are read after finish(), which also completes a last line that has no
// line end.
Split split(const QByteArray &output, qsizetype chunk)
{
    Split out;
    ArchiveSupport::PackOutput parser([&](const QByteArray &name) { out.entries.append(name); });
    for (qsizetype at = 0; at < output.size(); at += chunk)
        parser.feed(output.mid(at, chunk));
    parser.finish();
    out.messages = parser.messages();
    return out;
}

} // namespace

TEST(PackOutput, LinesBecomeEntriesOrMessagesWhateverTheChunks)
{
    // The first name has parentheses of its own, so just the closing "(deflated 10%)" may be cut
    // off. The "^D" with two backspaces is terminal echo glued to the front of an entry line.
    const QByteArray output = "  adding: a (1).txt (deflated 10%)\r\n  adding: dir/ (stored 0%)\r\n"
                              "updating: x.txt (stored 0%)\r\n^D\b\ba sub/deep.txt\na plain\r\n"
                              "bsdtar: missing: Cannot stat: No such file or directory\n"
                              "\tzip warning: name not matched: gone\r\n\r\nzip error: Nothing to do!\nlast without end";
    const Split whole = split(output, output.size());
    EXPECT_EQ(whole.entries, (QList<QByteArray> { "a (1).txt", "dir/", "x.txt", "sub/deep.txt", "plain", "last without end" }));
    EXPECT_EQ(whole.messages, (QStringList { u"bsdtar: missing: Cannot stat: No such file or directory"_qs,
                                             u"zip warning: name not matched: gone"_qs, u"zip error: Nothing to do!"_qs }));
    // A chunk of 1 parts every "\r\n" and every prefix, so the parser has to carry its state from
    // one call to the next.
    for (qsizetype chunk : { 1, 2, 3, 7, 64 })
        EXPECT_EQ(split(output, chunk), whole) << chunk;
}

TEST(PackOutput, AnyOutputEnds)
{
    // The explicit length keeps the zero byte inside the last fixture; 6 also takes in the
    // literal's own terminator.
    const QList<QByteArray> fixtures = { "  adding: a (1).txt (deflated 10%)\r\na b\ntar: x\n",
                                         "^D\b\b\r\r\n\nzip: y\r\nupdating: (\n", QByteArray("a \xff\0\n", 6) };
    int seen = 0;
    test::fuzzInputs(fixtures, 4000, 20261217, [&](const QByteArray &input) {
        const Split one = split(input, 1);
        // Adding one keeps the chunk above zero for an empty input and still feeds any input in
        // one piece.
        EXPECT_EQ(one, split(input, input.size() + 1));
        ++seen;
    });
    EXPECT_GT(seen, 4000);
}
