/*
 * Reads a property list through libplist into a tree of PlistNode values for display. load first
 * measures the raw bytes, by the object table for the binary form and by tag nesting otherwise,
 * because the parser would already have expanded or recursed before its result could be counted.
 * buildTree then walks the parsed list and calls describe on each value, which fills in a node and
 * hands back the entries below it in display order. load owns the parsed list throughout; the
 * plist_t handles passed around are borrowed and must not be used after it is freed.
 */
#include "engine/render/PlistNode.h"

#include <QCollator>
#include <QDateTime>
#include <QStringDecoder>
#include <QTimeZone>

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>

namespace vostrel {

namespace {

// Takes at most 8 bytes, the width of the result: 01 02 gives 258. The caller must have checked
// that the bytes are within the buffer.
quint64 bigEndian(const uchar *p, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Walks the object table of a binary plist without expanding it. libplist copies a shared
// object once per reference, so a chain of arrays that each name the next one twice, or a
// cycle, would take all memory (or the stack) before we could count anything.
bool binaryShapeAcceptable(const QByteArray &bytes)
{
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 n = quint64(bytes.size());
    // The least a binary plist can be: 8 bytes of header and a 32-byte trailer.
    if (n < 8 + 32)
        return false;
    const uchar *trailer = d + n - 32;
    const int offSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objects = bigEndian(trailer + 8, 8);
    const quint64 top = bigEndian(trailer + 16, 8);
    const quint64 table = bigEndian(trailer + 24, 8);
    // The checks depend on their order: the sizes are known to be non-zero and table to be at most
    // n - 32 before the subtraction and division use them. Dividing instead of multiplying avoids
    // overflow with a huge object count, and ensures the whole offset table ends before the
    // trailer.
    if (offSize < 1 || offSize > 8 || refSize < 1 || refSize > 8 || objects == 0 || top >= objects || table > n - 32
        || objects > (n - 32 - table) / quint64(offSize))
        return false;

    // What the walk needs to know of one object. Anything without references keeps count 0 and is
    // a leaf.
    struct Shape
    {
        quint64 count = 0;
        quint64 refs = 0; // offset of the first child reference
        bool ok = true;
        quint64 keys = 0; // a dictionary's key references, else 0
    };
    // libplist aborts on a dictionary key that holds a NUL, so such a list is refused here.
    auto keyAcceptable = [&](quint64 object) {
        if (object >= objects)
            return false;
        const quint64 at = bigEndian(d + table + object * quint64(offSize), offSize);
        if (at >= table)
            return false;
        const int type = d[at] >> 4;
        // The upper half of the marker byte is the type: 5 is an ASCII string, 6 a UTF-16 one.
        // Nothing else is accepted as a key.
        if (type != 0x5 && type != 0x6)
            return false;
        quint64 p = at + 1;
        quint64 count = d[at] & 0xf;
        // A low half of 15 means the count follows as an integer object of 1, 2, 4 or 8 bytes. For
        // 5F 10 14 the size is 1 << 0 = 1, the count 0x14 = 20, and p moves two bytes on to the
        // text.
        if (count == 0xf) {
            if (p >= table || (d[p] >> 4) != 1 || (d[p] & 0xf) > 3)
                return false;
            const int size = 1 << (d[p] & 0xf);
            if (p + 1 + quint64(size) > table)
                return false;
            count = bigEndian(d + p + 1, size);
            p += 1 + size;
        }
        const int unit = type == 0x6 ? 2 : 1;
        // The count is in characters, so UTF-16 needs twice as many bytes. p is at most table
        // here, so the subtraction cannot wrap.
        if (count > (table - p) / unit)
            return false;
        for (quint64 i = 0; i < count; ++i) {
            // In UTF-16 both bytes must be zero to make a NUL: "A" is 00 41 and passes.
            if (d[p + i * unit] == 0 && (unit == 1 || d[p + i * unit + 1] == 0))
                return false;
        }
        return true;
    };
    auto shape = [&](quint64 object) -> Shape {
        Shape s;
        const quint64 at = bigEndian(d + table + object * quint64(offSize), offSize);
        if (at >= table)
            return { 0, 0, false };
        const int type = d[at] >> 4;
        // Arrays, sets and dictionaries are the types that refer to other objects.
        if (type != 0xA && type != 0xC && type != 0xD)
            return s;
        quint64 p = at + 1;
        s.count = d[at] & 0xf;
        if (s.count == 0xf) {
            if (p >= table || (d[p] >> 4) != 1 || (d[p] & 0xf) > 3)
                return { 0, 0, false };
            const int size = 1 << (d[p] & 0xf);
            if (p + 1 + quint64(size) > table)
                return { 0, 0, false };
            s.count = bigEndian(d + p + 1, size);
            p += 1 + size;
        }
        s.refs = p;
        // The doubling can wrap for an enormous count, but then the test of s.count against table
        // refuses the object before the wrong product matters.
        const quint64 refs = s.count * (type == 0xD ? 2 : 1);
        if (s.count > table || refs > (table - p) / quint64(refSize))
            return { 0, 0, false };
        if (type == 0xD) {
            s.keys = s.refs;
            // From here child sees values alone. Keys are strings without children, checked on the
            // spot and not counted as nodes.
            s.refs += s.count * quint64(refSize); // values follow the keys
            for (quint64 k = 0; k < s.count; ++k) {
                if (!keyAcceptable(bigEndian(d + s.keys + k * quint64(refSize), refSize)))
                    return { 0, 0, false };
            }
        }
        return s;
    };
    auto child = [&](const Shape &s, quint64 k) { return bigEndian(d + s.refs + k * quint64(refSize), refSize); };

    // Post-order walk with an explicit stack: subtree sizes (saturated) and depths.
    enum : uchar { unseen, open, done };
    // One slot per object, and each object takes at least one byte in the offset table, so these
    // arrays grow with the file and not with a number it merely claims.
    std::vector<uchar> state(objects, unseen);
    std::vector<quint32> size(objects, 0);
    std::vector<quint16> depth(objects, 0);
    struct Frame
    {
        quint64 object;
        Shape shape;
        quint64 next;
    };
    std::vector<Frame> stack;
    stack.push_back({ top, shape(top), 0 });
    state[top] = open;
    // One past the limit is enough to know the list is too big. Stopping there keeps the sums from
    // overflowing when sharing doubles the total at each level.
    constexpr quint64 cap = quint64(PlistNode::maxNodes) + 1;
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (!f.shape.ok)
            return false;
        if (f.next < f.shape.count) {
            const quint64 c = child(f.shape, f.next++);
            // An open object is an ancestor of this one, so the reference closes a cycle. A
            // finished object is fine: it is merely shared.
            if (c >= objects || state[c] == open)
                return false;
            if (state[c] == unseen) {
                if (stack.size() > size_t(PlistNode::maxDepth))
                    return false;
                state[c] = open;
                // Growing the stack may move its frames, so f must not be used after this; the
                // next round fetches it again.
                stack.push_back({ c, shape(c), 0 });
            }
            continue;
        }
        quint64 total = 1;
        int deepest = 0;
        // A shared object is walked once but added for each reference to it, which gives the
        // expanded size: a leaf counts 1, an array naming it twice 3, an array naming that array
        // twice 7.
        for (quint64 k = 0; k < f.shape.count; ++k) {
            const quint64 c = child(f.shape, k);
            total = std::min(cap, total + size[c]);
            deepest = std::max<int>(deepest, depth[c]);
        }
        size[f.object] = quint32(total);
        // Clamped one above the limit, so a tree that is too deep still shows as such in the final
        // test.
        depth[f.object] = quint16(std::min(deepest + 1, PlistNode::maxDepth + 1));
        state[f.object] = done;
        stack.pop_back();
    }
    return size[top] <= quint64(PlistNode::maxNodes) && depth[top] <= PlistNode::maxDepth;
}

// Nesting of an XML plist, counted on the bytes: libplist's reader recurses once per level.
bool xmlDepthAcceptable(const QByteArray &bytes)
{
    const char *d = bytes.constData();
    const qsizetype n = bytes.size();
    int depth = 0;
    for (qsizetype i = bytes.indexOf('<'); i >= 0 && i < n; i = bytes.indexOf('<', i + 1)) {
        const QByteArrayView rest(d + i + 1, n - i - 1);
        if (rest.startsWith("/array") || rest.startsWith("/dict")) {
            --depth;
        } else if (rest.startsWith("array") || rest.startsWith("dict")) {
            const qsizetype gt = bytes.indexOf('>', i);
            if (gt < 0)
                break;
            // A self-closing tag such as "<array/>" opens no level. Attributes do not matter, as
            // the slash is looked for just before the ">".
            if (d[gt - 1] != '/' && ++depth > PlistNode::maxDepth)
                return false;
        }
    }
    return true;
}

QString plural(qsizetype n, const char *word)
{
    return QString::number(n) + u' ' + QLatin1String(word) + (n == 1 ? QString() : QStringLiteral("s"));
}

QString shortest(double v)
{
    char buffer[64];
    // Without a format or precision, to_chars writes the shortest digits that read back as the
    // same double, so 0.1 shows as 0.1 and not with a tail of digits.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString::number(v);
}

QString dateText(plist_t node)
{
    int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    // libplist counts dates from the start of 2001 in UTC, not from 1970.
    const QDateTime epoch2001(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime local = epoch2001.addSecs(sec).addMSecs(usec / 1000).toLocalTime();
    const int offset = local.offsetFromUtc();
    // The sign is written separately, so the division works on a positive number: an offset of
    // -12600 seconds is 210 minutes and prints as -0330.
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offset < 0 ? u'-' : u'+')
        + QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString dataText(plist_t node)
{
    uint64_t length = 0;
    // The pointer leads into the node's own storage and is not to be freed.
    const char *data = plist_get_data_ptr(node, &length);
    QString text = QString::number(length) + QStringLiteral(" bytes");
    if (length == 0 || !data)
        return text;
    text += u"  ";
    static const char hex[] = "0123456789ABCDEF";
    // Shows no more than the first 24 bytes, each as a space and two hex digits; the length in
    // front is that of the whole value.
    for (uint64_t i = 0; i < std::min<uint64_t>(length, 24); ++i) {
        const uchar b = uchar(data[i]);
        text += u' ';
        text += QLatin1Char(hex[b >> 4]);
        text += QLatin1Char(hex[b & 0xf]);
    }
    if (length > 24)
        text += u" \u2026";
    return text;
}

// An integer is held in 64 bits either way; a negative one comes back as its two's complement.
// The library marks the values above the signed range, which both storage formats can hold,
// only in the width it keeps with the value, and it compares that width with the value: a
// signed probe of the same bits tells them apart.
bool isUnsignedAboveInt64(plist_t value, uint64_t v)
{
    if (v <= uint64_t(INT64_MAX))
        return false;
    // The probe is a node of its own and is freed on return; value is left untouched.
    std::unique_ptr<void, void (*)(void *)> probe(plist_new_uint(v), [](void *p) { plist_free(plist_t(p)); });
    return !plist_compare_node_value(value, probe.get());
}

using Items = std::vector<std::pair<QString, plist_t>>;

// Fills one node from its value; for a container, gives back its entries in display order.
Items describe(PlistNode &node, plist_t value, QCollator &collator)
{
    // The handles put in here belong to the parsed list and stay valid only as long as it does.
    Items items;
    switch (plist_get_node_type(value)) {
    case PLIST_DICT: {
        node.type = QStringLiteral("Dictionary");
        node.container = true;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(value, &it);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(value, it, &key, &item);
            // A null item marks the end. The key is a copy handed to the caller, so it is freed on
            // both paths, as is the iterator after the loop.
            if (!item) {
                free(key);
                break;
            }
            items.emplace_back(QString::fromUtf8(key), item);
            free(key);
        }
        free(it);
        // Keys that the collator holds equal, such as "Name" and "name", keep the order the
        // library gave them.
        std::stable_sort(items.begin(), items.end(),
                         [&](const auto &a, const auto &b) { return collator.compare(a.first, b.first) < 0; });
        node.value = plural(qsizetype(items.size()), "key");
        break;
    }
    case PLIST_ARRAY: {
        node.type = QStringLiteral("Array");
        node.container = true;
        // Walked with an iterator: fetching by index walks the list from its start each time.
        const uint32_t n = plist_array_get_size(value);
        items.reserve(n);
        plist_array_iter it = nullptr;
        plist_array_new_iter(value, &it);
        for (uint32_t i = 0; it; ++i) {
            plist_t item = nullptr;
            plist_array_next_item(value, it, &item);
            if (!item)
                break;
            items.emplace_back(QStringLiteral("Item ") + QString::number(i), item);
        }
        free(it);
        node.value = plural(qsizetype(items.size()), "item");
        break;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(value, &b);
        node.type = QStringLiteral("Boolean");
        node.value = b ? QStringLiteral("YES") : QStringLiteral("NO");
        break;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(value, &v);
        node.type = QStringLiteral("Number");
        // The same 64 bits can mean two numbers: all ones print as 18446744073709551615 when
        // unsigned and as -1 otherwise.
        node.value = isUnsignedAboveInt64(value, v) ? QString::number(v) : QString::number(qint64(v));
        break;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(value, &v);
        node.type = QStringLiteral("Real");
        node.value = shortest(v);
        break;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *s = plist_get_string_ptr(value, &length);
        node.type = QStringLiteral("String");
        node.value = s ? QString::fromUtf8(s, qsizetype(length)) : QString();
        break;
    }
    case PLIST_DATE:
        node.type = QStringLiteral("Date");
        node.value = dateText(value);
        break;
    case PLIST_DATA:
        node.type = QStringLiteral("Data");
        node.value = dataText(value);
        break;
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(value, &v);
        node.type = QStringLiteral("UID");
        node.value = QString::number(v);
        break;
    }
    default:
        node.type = QStringLiteral("Unknown");
        break;
    }
    return items;
}

// Builds the tree without recursion: ids in pre-order, subtree counts on the way back up.
std::optional<PlistNode> buildTree(plist_t root)
{
    // The C locale collates by code point and knows no numeric mode; file browsers sort as
    // English does there.
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
    // Compares digits as numbers, so "key2" comes before "key10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    qint64 counter = 0;
    PlistNode top;
    // A container being filled: its node, the entries still to be added and the place reached.
    // node points into the parent's children, or to top.
    struct Frame
    {
        PlistNode *node;
        Items items;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    top.id = int(++counter);
    top.key = QStringLiteral("Root");
    stack.push_back({ &top, describe(top, root, collator) });
    // This reservation must stay. Open frames hold pointers to nodes inside these vectors, and a
    // vector that grew while being filled would move its nodes and leave the pointers dangling.
    top.children.reserve(stack.back().items.size());
    while (!stack.empty()) {
        Frame &f = stack.back();
        // Past what is shown, the containers still open are closed with what they hold.
        if (counter >= PlistNode::maxShownNodes && f.next < f.items.size()) {
            // Skipping to the end lets the frame fall through to the totals below, and the
            // containers around it do the same in turn. The counts then cover the nodes that were
            // made, not those left out.
            top.leftOut = true;
            f.next = f.items.size();
        }
        if (f.next < f.items.size()) {
            auto &[key, value] = f.items[f.next++];
            // The depth is the number of containers now open. Passing either limit gives up the
            // whole tree.
            if (++counter > PlistNode::maxNodes || stack.size() > size_t(PlistNode::maxDepth))
                return std::nullopt;
            PlistNode &child = f.node->children.emplace_back();
            child.id = int(counter);
            child.key = std::move(key);
            Items items = describe(child, value, collator);
            // Leaves and empty containers need no frame and keep the count they were created with.
            if (!items.empty()) {
                child.children.reserve(items.size());
                // The new frame may move the others in memory, which ends the use of f, key and
                // value. The node pointers are unaffected, since they do not point into the stack.
                stack.push_back({ &child, std::move(items) });
            }
            continue;
        }
        // The container itself plus its children, whose own counts are final because they were
        // closed first.
        qint64 total = 1;
        for (const PlistNode &c : f.node->children)
            total += c.count;
        f.node->count = total;
        stack.pop_back();
    }
    return top;
}

// Lets a unique_ptr release the parsed list on every return path; the pointer does not call it for
// null.
struct PlistFree
{
    void operator()(void *p) const { plist_free(plist_t(p)); }
};

} // namespace

std::optional<PlistNode::Loaded> PlistNode::load(const QByteArray &bytes)
{
    // libplist takes lengths as 32-bit numbers, so a longer buffer would be cut by the cast below.
    if (bytes.isEmpty() || bytes.size() > qsizetype(UINT32_MAX))
        return std::nullopt;
    const auto length = uint32_t(bytes.size());
    const bool binary = plist_is_binary(bytes.constData(), length);
    // Must come before plist_from_memory, which does the expanding and recursing that these checks
    // bound.
    if (binary ? !binaryShapeAcceptable(bytes) : !xmlDepthAcceptable(bytes))
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.constData(), length, &raw);
    // Takes ownership at once. A failed parse leaves raw null, which the next test catches.
    std::unique_ptr<void, PlistFree> root(raw);
    if (!root)
        return std::nullopt;

    auto tree = buildTree(root.get());
    if (!tree)
        return std::nullopt;
    Loaded loaded { std::move(*tree), std::nullopt };
    // Only a binary list gets an XML form here; for other input the field stays empty.
    if (binary) {
        char *xml = nullptr;
        uint32_t xmlLength = 0;
        plist_to_xml(root.get(), &xml, &xmlLength);
        if (xml) {
            QByteArrayView form(xml, xmlLength);
            if (form.size() > maxXmlBytes) {
                // Cut at a character boundary.
                qsizetype end = maxXmlBytes;
                // Bytes of the form 10xxxxxx continue a character. If the limit falls on the
                // second byte of E2 80 A6, end steps back to E2 and the whole character is left
                // out. Reading form[end] is in range because the form is longer than the limit.
                while (end > 0 && (uchar(form[end]) & 0xC0) == 0x80)
                    --end;
                form = form.first(end);
                loaded.xmlCut = true;
            }
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = utf8.decode(form);
            // Output that is not valid UTF-8 leaves the XML unset, while the tree is still
            // returned.
            if (!utf8.hasError())
                loaded.xml = std::move(text);
            // Freed only now, as form is a view into this buffer; text has its own copy.
            plist_to_xml_free(xml);
        }
    }
    return loaded;
}

} // namespace vostrel
