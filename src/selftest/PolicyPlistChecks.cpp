// The "conflict policies" group (the two preset policies that compare the files themselves)
// and the "plist" group with the free-space number format reported under it.

#include "engine/files/Fmt.h"
#include "platform/Paths.h"
#include "selftest/ReportText.h"
#include "selftest/SelfTest.h"
#include "engine/transfer/TransferJob.h"
#include "engine/render/PlistNode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>

#include <plist/plist.h>

namespace vostrel {

namespace {

// Runs real copy jobs under the two comparing policies and reads the destination afterwards, then
// loads a property list built in memory and checks the tree, the XML and a number format. Setup
// writes the source files once, while runPolicy resets the destination for each policy, so the
// second run does not see what the first one left. The policy group is a coroutine that waits for
// each job; the plist group runs straight through.
const QString kNames[] = {QStringLiteral("same.txt"), QStringLiteral("samesize.txt"), QStringLiteral("diffsize.txt")};

// Writes the whole text or says why not.
std::optional<QString> writeText(const QString &path, const QByteArray &text)
{
    // The tests stop at the first step that fails, and the error text is read from the same object
    // afterwards. An empty result means success; until the commit the old file stays in place.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return std::nullopt;
    return path + QStringLiteral(": ") + file.errorString();
}

// Resets the destination, copies the three files from `src` into it under the policy and tells
// what each destination file holds afterwards, and whether the identical one was written again.
QCoro::Task<QMap<QString, QString>> runPolicy(ConflictChoice policy, QString src, QString dst)
{
    for (const QString &name : kNames)
        QFile::remove(dst + u'/' + name);
    // Against the source, the first file is identical, the second has the same four bytes' length
    // but other text, and the third differs in length, 1 byte against 6.
    writeText(dst + QStringLiteral("/same.txt"), "AAAA");
    writeText(dst + QStringLiteral("/samesize.txt"), "BBBB");
    writeText(dst + QStringLiteral("/diffsize.txt"), "x");
    {
        // Done after the writes, which set a fresh time themselves. Backdating to January 1970
        // makes a later rewrite visible even though the text would be the same.
        QFile same(dst + QStringLiteral("/same.txt"));
        if (same.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            same.setFileTime(QDateTime::fromSecsSinceEpoch(1000000, Qt::UTC), QFileDevice::FileModificationTime);
    }
    QList<TransferItem> items;
    for (const QString &name : kNames)
        items.append({platform::localURL(src + u'/' + name), platform::localURL(dst + u'/' + name)});
    auto job = std::make_shared<TransferJob>(TransferKind::copy, items, QStringLiteral("t"), false);
    // The policy is set before the start, so the job has it from its first item on.
    job->setPresetPolicy(policy);
    job->start();
    // The coroutine may be suspended here. The job is held by a shared pointer and the folder
    // names are parameters by value, so they stay alive until it resumes.
    co_await SelfTest::waitFor(job);

    QMap<QString, QString> result;
    for (const QString &name : kNames) {
        QFile file(dst + u'/' + name);
        // "?" marks a file that could not be opened, apart from an empty one, and matches none of
        // the expected texts.
        result.insert(name, file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("?"));
    }
    const QFileInfo same(dst + QStringLiteral("/same.txt"));
    // The limit lies between the backdated 1,000,000 s and today. The source is freshly written
    // too, so a copy that kept the source's time would still count as rewritten. A missing file
    // gives "no".
    result.insert(QStringLiteral("same-rewritten"),
                  same.exists() && same.lastModified().toSecsSinceEpoch() > 2000000 ? QStringLiteral("yes") : QStringLiteral("no"));
    co_return result;
}

// The fixture dictionary in the binary format, written by libplist (not by our reader's side).
QByteArray binaryFixture()
{
    plist_t dict = plist_new_dict();
    // The dictionary takes over each node given to it, and the array its elements, so the single
    // plist_free at the end releases them all.
    plist_dict_set_item(dict, "Name", plist_new_string("x"));
    plist_dict_set_item(dict, "On", plist_new_bool(1));
    plist_dict_set_item(dict, "N", plist_new_uint(3));
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("a"));
    plist_array_append_item(list, plist_new_real(1.5));
    plist_dict_set_item(dict, "List", list);
    plist_dict_set_item(dict, "Blob", plist_new_data("\x01\x02\x03", 3));
    // Binary plist dates count from 2001-01-01: 1970-01-01 is 978,307,200 s before it.
    plist_dict_set_item(dict, "When", plist_new_date(-978307200, 0));
    char *data = nullptr;
    uint32_t length = 0;
    // The pointer stays null if writing fails, which gives an empty array. The bytes are copied
    // before libplist's buffer is freed.
    plist_to_bin(dict, &data, &length);
    QByteArray bytes = data ? QByteArray(data, qsizetype(length)) : QByteArray();
    plist_to_bin_free(data);
    plist_free(dict);
    return bytes;
}

} // namespace

QCoro::Task<void> SelfTest::conflictPolicyChecks()
{
    header(QStringLiteral("conflict policies"));
    const QString src = workRoot() + QStringLiteral("/cs");
    const QString dst = workRoot() + QStringLiteral("/cd");
    // Both arrays follow the order of kNames, since the loop below uses one index for all three.
    const QByteArray srcText[] = {"AAAA", "AAAA", "longer"};
    const QByteArray dstText[] = {"AAAA", "BBBB", "x"};
    // Also serves as the stop flag: once it is set, later steps are skipped and the first reason
    // is the one reported.
    std::optional<QString> error;
    for (const QString &folder : {src, dst})
        if (!error && !QDir().mkpath(folder))
            error = folder + QStringLiteral(": cannot make the folder");
    for (int i = 0; i < 3 && !error; ++i) {
        error = writeText(src + u'/' + kNames[i], srcText[i]);
        if (!error)
            error = writeText(dst + u'/' + kNames[i], dstText[i]);
    }
    if (error) {
        check(false, QStringLiteral("conflict policy setup: ") + *error);
        co_return;
    }

    const auto bySize = co_await runPolicy(ConflictChoice::overwriteIfSizeDiffers, src, dst);
    // Only the length counts here: "longer" replaces "x", but "BBBB" stays although the source
    // holds "AAAA".
    check(bySize.value(QStringLiteral("diffsize.txt")) == QStringLiteral("longer")
              && bySize.value(QStringLiteral("samesize.txt")) == QStringLiteral("BBBB")
              && bySize.value(QStringLiteral("same.txt")) == QStringLiteral("AAAA"),
          QStringLiteral("overwrite if size differs ") + selftest::mapText(bySize));

    const auto byContent = co_await runPolicy(ConflictChoice::overwriteIfContentDiffers, src, dst);
    // Now the equal-length file is replaced as well. The text of same.txt would be "AAAA" either
    // way, so its time is what shows that it was left alone.
    check(byContent.value(QStringLiteral("diffsize.txt")) == QStringLiteral("longer")
              && byContent.value(QStringLiteral("samesize.txt")) == QStringLiteral("AAAA")
              && byContent.value(QStringLiteral("same-rewritten")) == QStringLiteral("no"),
          QStringLiteral("overwrite if content differs ") + selftest::mapText(byContent));
}

void SelfTest::plistChecks()
{
    header(QStringLiteral("plist"));
    const QByteArray binary = binaryFixture();
    // An empty fixture is treated like a failed load, so both end in the same failed check.
    const auto loaded = binary.isEmpty() ? std::nullopt : PlistNode::load(binary);
    if (!loaded) {
        check(false, QStringLiteral("binary plist parse"));
    } else {
        // Six counts the top-level keys only; the two elements of List sit one level deeper.
        check(loaded->xml && loaded->xml->contains(QStringLiteral("<key>Name</key>")) && loaded->tree.container
                  && loaded->tree.children.size() == 6,
              QStringLiteral("binary plist: tree + xml"));
        // Types are looked up by key, so the order of the children does not matter. A missing key
        // gives an empty string and fails the comparison.
        QMap<QString, QString> types;
        for (const PlistNode &child : loaded->tree.children)
            types.insert(child.key, child.type);
        check(types.value(QStringLiteral("On")) == QStringLiteral("Boolean") && types.value(QStringLiteral("N")) == QStringLiteral("Number")
                  && types.value(QStringLiteral("Blob")) == QStringLiteral("Data")
                  && types.value(QStringLiteral("When")) == QStringLiteral("Date")
                  && types.value(QStringLiteral("List")) == QStringLiteral("Array"),
              QStringLiteral("plist types ") + selftest::mapText(types));
    }
    // Text in no known format must give no result at all, not a tree with a single string.
    check(!PlistNode::load(QByteArrayLiteral("not a plist")), QStringLiteral("garbage is not a plist"));

    // One decimal after a comma, with dots between thousands: 3725.66 rounds up to "3.725,7", 0.04
    // rounds down to "0,0", and the whole number 12 still shows its decimal.
    static constexpr std::pair<double, const char *> numbers[] = {
        {2138.14, "2.138,1"}, {0.04, "0,0"}, {3725.66, "3.725,7"}, {1234567.2, "1.234.567,2"}, {12, "12,0"},
    };
    bool allMatch = true;
    for (const auto &[value, text] : numbers) {
        if (Fmt::decimal(value) != QString::fromUtf8(text)) {
            allMatch = false;
            break;
        }
    }
    check(allMatch, QStringLiteral("free space number format ") + Fmt::decimal(2138.14) + u' ' + Fmt::decimal(12));
}

} // namespace vostrel
