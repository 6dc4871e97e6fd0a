/*
 * Checks how property lists become a display tree: key order, value texts, ids, counts, and the
 * limits on depth and size. Most inputs are built with libplist, written out as XML or binary and
 * loaded through PlistNode::load, so both formats meet the same expectations. Shapes the library
 * would not build, such as shared or cyclic references, are assembled byte by byte with handMade.
 * A plist_t made here belongs to the test, and load sees only bytes, so the plist can be freed
 * before the result is examined.
 */
#include "engine/render/PlistNode.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vostrel;

namespace {

// The library allocates the buffer, so it is copied into the QByteArray before being given back
// with the library's own free function. The plist stays with the caller.
QByteArray toBinary(plist_t p)
{
    char *data = nullptr;
    uint32_t length = 0;
    plist_to_bin(p, &data, &length);
    QByteArray out(data, length);
    plist_to_bin_free(data);
    return out;
}

QByteArray toXml(plist_t p)
{
    char *data = nullptr;
    uint32_t length = 0;
    plist_to_xml(p, &data, &length);
    QByteArray out(data, length);
    plist_to_xml_free(data);
    return out;
}

// The keys go in unsorted, so a sorted result shows that load orders them. Adding an item hands it
// to its container, and freeing the returned dictionary frees the whole tree.
plist_t sampleDict()
{
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "Name", plist_new_string("Vostrel"));
    plist_dict_set_item(d, "On", plist_new_bool(1));
    plist_dict_set_item(d, "N", plist_new_uint(uint64_t(-1)));
    plist_dict_set_item(d, "Blob", plist_new_data("\xab", 1));
    plist_dict_set_item(d, "When", plist_new_date(0, 0));
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_real(1.5));
    plist_dict_set_item(d, "List", list);
    return d;
}

// Collects one field of the direct children, in their order. The field is passed as a pointer to
// member, so the same helper serves keys, types and values.
QStringList column(const PlistNode &node, QString PlistNode::*field)
{
    QStringList out;
    for (const PlistNode &c : node.children)
        out << c.*field;
    return out;
}

// A binary plist written by hand: objects given as their encoded bytes, one-byte references.
QByteArray handMade(const std::vector<QByteArray> &objects)
{
    // The offset table starts right after the objects. Offsets and the table's position are stored
    // in one byte each, so the header and objects together must stay below 256 bytes: the longest
    // use here is 8 + 40 * 3 + 2 = 130.
    QByteArray out = "bplist00";
    QByteArray offsets;
    for (const QByteArray &o : objects) {
        offsets += char(out.size());
        out += o;
    }
    const auto table = quint64(out.size());
    out += offsets;
    QByteArray trailer(32, '\0');
    trailer[6] = 1; // offset size
    trailer[7] = 1; // reference size
    // The trailer's numbers are 8 bytes long with the highest byte first, so a small value goes
    // into the last one: 15 for the object count, 31 for the table position. Bytes 16 to 23 stay
    // zero, which makes the first object the root.
    trailer[15] = char(objects.size());
    trailer[31] = char(table);
    return out + trailer;
}

} // namespace

TEST(PlistNodeTest, BinaryAndXmlLoadTheSameTree)
{
    plist_t dict = sampleDict();
    const auto binary = PlistNode::load(toBinary(dict));
    const auto xml = PlistNode::load(toXml(dict));
    plist_free(dict);
    ASSERT_TRUE(binary);
    ASSERT_TRUE(xml);
    ASSERT_TRUE(binary->xml);
    EXPECT_TRUE(binary->xml->contains("<key>Name</key>"));
    // Only binary input gets a separate XML text. For XML input the field stays empty.
    EXPECT_FALSE(xml->xml);
    for (const auto *loaded : { &*binary, &*xml }) {
        const PlistNode &root = loaded->tree;
        EXPECT_EQ(root.key, "Root");
        EXPECT_EQ(root.id, 1);
        EXPECT_EQ(root.type, "Dictionary");
        EXPECT_EQ(root.value, "6 keys");
        // Counts the root, its six entries and the one item inside List: 1 + 6 + 1 = 8.
        EXPECT_EQ(root.count, 8);
        EXPECT_EQ(column(root, &PlistNode::key), QStringList({ "Blob", "List", "N", "Name", "On", "When" }));
        EXPECT_EQ(column(root, &PlistNode::type), QStringList({ "Data", "Array", "Number", "String", "Boolean", "Date" }));
        const QStringList values = column(root, &PlistNode::value);
        // Two spaces follow the word, and every byte brings a space of its own, hence three before
        // AB. The unit stays "bytes" even for one.
        EXPECT_EQ(values[0], "1 bytes   AB");
        EXPECT_EQ(values[1], "1 item");
        // The library keeps plist_new_uint(uint64_t(-1)) as the signed -1 (its XML form says -1);
        // values above the signed range are in IntegersAboveTheSignedRangeStayUnsigned.
        EXPECT_EQ(values[2], "-1");
        EXPECT_EQ(values[3], "Vostrel");
        EXPECT_EQ(values[4], "YES");
        // Date 0 is midnight UTC at the start of 2001, shown in local time, so west of Greenwich
        // it falls on the last day of 2000.
        EXPECT_TRUE(values[5].startsWith("2001-01-0") || values[5].startsWith("2000-12-31")) << values[5].toStdString();
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$").match(values[5]).hasMatch());
        const PlistNode &list = root.children[1];
        ASSERT_EQ(list.children.size(), 1u);
        EXPECT_EQ(list.children[0].key, "Item 0");
        EXPECT_EQ(list.children[0].type, "Real");
        EXPECT_EQ(list.children[0].value, "1.5");
        // Ids in pre-order: Blob 2, List 3, its item 4, N 5 ...
        EXPECT_EQ(list.id, 3);
        EXPECT_EQ(list.children[0].id, 4);
        EXPECT_EQ(root.children[2].id, 5);
    }
    EXPECT_FALSE(PlistNode::load("not a plist"));
    // Empty input has to be refused like any other text that is not a plist, not loaded as an
    // empty tree.
    EXPECT_FALSE(PlistNode::load(""));
}

TEST(PlistNodeTest, TextsAndOrder)
{
    plist_t d = plist_new_dict();
    for (const char *key : { "c", "a10", "B", "a2" })
        plist_dict_set_item(d, key, plist_new_uint(1));
    plist_dict_set_item(d, "empty", plist_new_dict());
    plist_dict_set_item(d, "zero", plist_new_data("", 0));
    QByteArray thirty;
    for (int i = 0; i < 30; ++i)
        thirty += char(0xa0 + i);
    plist_dict_set_item(d, "zthirty", plist_new_data(thirty.constData(), 30));
    plist_dict_set_item(d, "zfalse", plist_new_bool(0));
    const auto loaded = PlistNode::load(toXml(d));
    plist_free(d);
    ASSERT_TRUE(loaded);
    const PlistNode &root = loaded->tree;
    // Digits in keys compare as numbers, so a2 comes before a10, and case is ignored, so B stands
    // between a10 and c.
    EXPECT_EQ(column(root, &PlistNode::key),
              QStringList({ "a2", "a10", "B", "c", "empty", "zero", "zfalse", "zthirty" }));
    EXPECT_EQ(root.children[0].value, "1");
    EXPECT_EQ(root.children[0].type, "Number");
    EXPECT_EQ(root.children[4].value, "0 keys");
    // An empty dictionary is still marked as a container, so the flag cannot be worked out from
    // the list of children.
    EXPECT_TRUE(root.children[4].container);
    EXPECT_TRUE(root.children[4].children.empty());
    EXPECT_EQ(root.children[5].value, "0 bytes");
    EXPECT_EQ(root.children[6].value, "NO");
    QString groups;
    // Only the first 24 of the 30 bytes are shown, A0 to B7, followed by an ellipsis. The size in
    // front still gives the full 30.
    for (int i = 0; i < 24; ++i)
        groups += QStringLiteral(" %1").arg(0xa0 + i, 2, 16).toUpper();
    EXPECT_EQ(root.children[7].value, QStringLiteral("30 bytes  ") + groups + QStringLiteral(" \u2026"));

    plist_t one = plist_new_dict();
    plist_dict_set_item(one, "a", plist_new_string("x"));
    plist_dict_set_item(one, "b", plist_new_string("y"));
    const auto two = PlistNode::load(toBinary(one));
    plist_free(one);
    // The root has id 1 and its two strings 2 and 3, so the last id equals the count.
    EXPECT_EQ(two->tree.count, 3);
    EXPECT_EQ(two->tree.children[1].id, 3);
}

TEST(PlistNodeTest, SharedAndCyclicObjectsAreRefused)
{
    // A cycle: an array that holds itself.
    EXPECT_FALSE(PlistNode::load(handMade({ QByteArray("\xa1\x00", 2) })));
    // A doubling chain: each array names the next one twice, 2^40 nodes from 41 objects.
    std::vector<QByteArray> chain;
    // A2 starts an array of two items, and both references name the following object. The last
    // object, added after the loop, is the integer 1, where the chain ends.
    for (int i = 0; i < 40; ++i)
        chain.push_back(QByteArray("\xa2", 1) + char(i + 1) + char(i + 1));
    chain.push_back(QByteArray("\x10\x01", 2));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(PlistNode::load(handMade(chain)));
    // Building the tree first and checking it afterwards would take far too long, so the refusal
    // has to come early.
    EXPECT_LT(timer.elapsed(), 1000);
    // A short doubling chain is a fine tree.
    std::vector<QByteArray> small(chain.end() - 4, chain.end());
    // The copied arrays still refer to objects 38 to 40 of the long chain, so their references are
    // renumbered to 1, 2 and 3.
    for (int i = 0; i < 3; ++i)
        small[size_t(i)] = QByteArray("\xa2", 1) + char(i + 1) + char(i + 1);
    const auto ok = PlistNode::load(handMade(small));
    ASSERT_TRUE(ok);
    // Shared objects count once for each place they appear: 1 + 2 + 4 + 8 = 15 nodes from 4
    // objects.
    EXPECT_EQ(ok->tree.count, 15);

    // Nesting past the limit, in both storage formats.
    QByteArray deepXml = "<plist version=\"1.0\">";
    for (int i = 0; i < 5000; ++i)
        deepXml += "<array>";
    for (int i = 0; i < 5000; ++i)
        deepXml += "</array>";
    EXPECT_FALSE(PlistNode::load(deepXml + "</plist>"));
    plist_t deep = plist_new_array();
    plist_t inner = deep;
    // Each new array is handed to the one before it, so freeing the outermost one below releases
    // all of them.
    for (int i = 0; i < 1500; ++i) {
        plist_t next = plist_new_array();
        plist_array_append_item(inner, next);
        inner = next;
    }
    EXPECT_FALSE(PlistNode::load(toBinary(deep)));
    plist_free(deep);
}

TEST(PlistNodeTest, IntegersAboveTheSignedRangeStayUnsigned)
{
    // Written as text, read back from XML and from the binary form the library makes of it.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
                           "<integer>18446744073709551615</integer><integer>9223372036854775808</integer>"
                           "<integer>9223372036854775807</integer><integer>-1</integer>"
                           "<integer>-9223372036854775808</integer><integer>0</integer></array></plist>";
    // Some of these share their 64 bits: 18446744073709551615 with -1, and 9223372036854775808
    // with its negative. The sign must therefore come from the library and not from the bits
    // alone.
    const QStringList wanted { "18446744073709551615", "9223372036854775808", "9223372036854775807", "-1",
        "-9223372036854775808", "0" };
    // Stays null if parsing fails, which is what the assertion below tests.
    plist_t parsed = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &parsed);
    ASSERT_TRUE(parsed);
    const QByteArray binary = toBinary(parsed);
    plist_free(parsed);
    for (const QByteArray &bytes : { xml, binary }) {
        const auto loaded = PlistNode::load(bytes);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(column(loaded->tree, &PlistNode::value), wanted);
        EXPECT_EQ(column(loaded->tree, &PlistNode::type), QStringList(6, "Number"));
    }
    // The XML form of the binary list says the same.
    const auto fromBinary = PlistNode::load(binary);
    ASSERT_TRUE(fromBinary && fromBinary->xml);
    EXPECT_TRUE(fromBinary->xml->contains("<integer>18446744073709551615</integer>"));
}

TEST(PlistNodeTest, LargeListsAreShownByTheirStart)
{
    // More nodes than are made for display: the tree holds the start, in order, and says so.
    plist_t array = plist_new_array();
    // Taken from the limit itself, so the list stays too long if the limit is changed.
    const qint64 n = PlistNode::maxShownNodes + 1000;
    for (qint64 i = 0; i < n; ++i)
        plist_array_append_item(array, plist_new_uint(uint64_t(i)));
    const QByteArray binary = toBinary(array);
    plist_free(array);
    const auto loaded = PlistNode::load(binary);
    ASSERT_TRUE(loaded);
    const PlistNode &root = loaded->tree;
    EXPECT_TRUE(root.leftOut);
    EXPECT_EQ(root.count, PlistNode::maxShownNodes);
    // The root counts towards the limit, which leaves one fewer for the items. Numbering starts at
    // 0, so the last one shown is Item maxShownNodes - 2.
    ASSERT_EQ(qint64(root.children.size()), PlistNode::maxShownNodes - 1);
    EXPECT_EQ(root.children.back().key, QStringLiteral("Item %1").arg(PlistNode::maxShownNodes - 2));
    EXPECT_EQ(root.children.back().value, QString::number(PlistNode::maxShownNodes - 2));
    // The root's text gives the real length of the list, including the 1000 items and more that
    // have no node.
    EXPECT_EQ(root.value, QStringLiteral("%1 items").arg(n));
    // The XML form is cut to what the text view shows, at a character boundary.
    ASSERT_TRUE(loaded->xml);
    EXPECT_TRUE(loaded->xmlCut);
    EXPECT_LE(loaded->xml->toUtf8().size(), PlistNode::maxXmlBytes);
    // The cut may fall short of the limit by at most 7 bytes, enough to avoid splitting a
    // character. A much shorter text would mean that more was dropped than necessary.
    EXPECT_GT(loaded->xml->toUtf8().size(), PlistNode::maxXmlBytes - 8);

    // A list that fits is whole.
    const auto small = PlistNode::load(toXml(sampleDict()));
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->tree.leftOut);
}
