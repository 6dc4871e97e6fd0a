// The preview of the Multi-Rename Tool: new names and their problems. Runs on any thread.
#include "engine/tools/MultiRenamePreview.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"
#include "platform/WorkPool.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

namespace vostrel {

namespace {

constexpr qsizetype kChunk = 2048;
constexpr qsizetype kNameMax = 255;

// Runs fn over [0, n) in chunks, shared out between threads when there are several.
void forChunks(qsizetype n, const std::function<bool()> &stale, const std::function<void(qsizetype, qsizetype)> &fn)
{
    QList<std::pair<qsizetype, qsizetype>> chunks;
    for (qsizetype b = 0; b < n; b += kChunk)
        chunks.append({ b, std::min(n, b + kChunk) });
    auto one = [&](const std::pair<qsizetype, qsizetype> &c) {
        if (stale && stale())
            return;
        fn(c.first, c.second);
    };
    if (chunks.size() <= 1) {
        for (const auto &c : chunks)
            one(c);
        return;
    }
    platform::parallelFor(chunks.size(), [&](qsizetype k) { one(chunks[k]); });
}

// PCRE2 works on valid UTF-16 only; the lone surrogates that stand for bytes which are not UTF-8
// are carried through a match as characters of the last private-use plane and back.
constexpr char32_t kByteStandIn = 0x10FF00;

bool hasLoneSurrogate(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return true;
    }
    return false;
}

QString toStandIns(const QString &s)
{
    QString out;
    out.reserve(s.size() + 8);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            out += c;
            out += s[++i];
        } else if (c.isSurrogate()) {
            const char32_t standIn = kByteStandIn + (c.unicode() & 0xFF);
            out += QString::fromUcs4(&standIn, 1);
        } else {
            out += c;
        }
    }
    return out;
}

QString fromStandIns(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, s[i + 1]);
            if (code >= kByteStandIn && code <= kByteStandIn + 0xFF)
                out += QChar(char16_t(0xDC00 + (code - kByteStandIn)));
            else
                out += QStringView(s).mid(i, 2);
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The replacement template: "$n" is capture group n (as many digits as name a group), "\"
// makes the next character literal; everything else is taken as it is.
QString expandTemplate(const QString &templ, const QRegularExpressionMatch &match, int groups)
{
    QString out;
    for (qsizetype i = 0; i < templ.size(); ++i) {
        const QChar c = templ[i];
        if (c == u'\\' && i + 1 < templ.size()) {
            out += templ[++i];
        } else if (c == u'$' && i + 1 < templ.size() && templ[i + 1].isDigit() && templ[i + 1].unicode() < 0x80) {
            int group = templ[++i].unicode() - u'0';
            while (i + 1 < templ.size() && templ[i + 1].unicode() >= u'0' && templ[i + 1].unicode() <= u'9') {
                const int longer = group * 10 + (templ[i + 1].unicode() - u'0');
                if (longer > groups)
                    break;
                group = longer;
                ++i;
            }
            if (group <= groups)
                out += match.captured(group);
        } else {
            out += c;
        }
    }
    return out;
}

// The compiled pattern, kept per thread while the search text stays the same.
const QRegularExpression &compiled(const QString &search)
{
    thread_local QString lastSearch;
    thread_local QRegularExpression regex;
    if (search != lastSearch || !regex.isValid() || regex.pattern().isEmpty()) {
        lastSearch = search;
        regex.setPattern(QStringLiteral("(*LIMIT_MATCH=%1)").arg(MultiRenamePreview::kRegexMatchLimit) + search);
    }
    return regex;
}

// Lower case for the clash test: an ASCII name (most are) directly, as Unicode's rules would
// give it; any other through Qt's tables, which cost thousands of steps a name.
QString loweredName(const QString &name)
{
    const char16_t *u = reinterpret_cast<const char16_t *>(name.constData());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (u[i] >= 0x80)
            return name.toLower();
    }
    QString out(n, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < n; ++i)
        o[i] = u[i] >= u'A' && u[i] <= u'Z' ? char16_t(u[i] + 32) : u[i];
    return out;
}

} // namespace

QString MultiRenamePreview::replaced(const QString &name, const QString &search, const QString &replace, bool useRegex)
{
    if (search.isEmpty())
        return name;
    if (useRegex) {
        const QRegularExpression &regex = compiled(search);
        if (regex.isValid()) {
            const bool standIns = hasLoneSurrogate(name);
            const QString subject = standIns ? toStandIns(name) : name;
            const int groups = regex.captureCount();
            QString out;
            qsizetype last = 0;
            QRegularExpressionMatchIterator it = regex.globalMatch(subject);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                out += QStringView(subject).mid(last, m.capturedStart() - last);
                out += expandTemplate(replace, m, groups);
                last = m.capturedEnd();
            }
            out += QStringView(subject).mid(last);
            return standIns ? fromStandIns(out) : out;
        }
    }
    QString out = name;
    return out.replace(search, replace, Qt::CaseSensitive);
}

QString MultiRenamePreview::newNameFor(const FileItem &item, qint64 index, const Fields &fields)
{
    const QString namePart = RenameEngine::expand(fields.nameMask, item, index, fields.start, fields.step,
        fields.digits);
    const QString extPart = item.isDirectory()
        ? QString()
        : RenameEngine::expand(fields.extMask, item, index, fields.start, fields.step, fields.digits);
    QString name = extPart.isEmpty() ? namePart : namePart + QLatin1Char('.') + extPart;
    name = replaced(name, fields.search, fields.replace, fields.useRegex);
    return RenameEngine::applyCase(name, fields.caseMode);
}

QList<MultiRenamePreview::Preview> MultiRenamePreview::previews(
    const QList<FileItem> &items, const Fields &fields, const std::function<bool()> &stale)
{
    const qsizetype n = items.size();
    QList<Preview> rows(n);
    // The item's folder, as the identity text its id begins with (found with the new name);
    // the rows of one folder share one text.
    std::vector<QString> folderOf(static_cast<size_t>(n));
    auto folderKey = [&](qsizetype i) { return QStringView(folderOf[size_t(i)]); };

    // With each new name, its case-folded form and that form's hash: names that differ only in
    // case would be one file on a case-insensitive volume. Lower-casing a name that is lower
    // case already shares it, so this costs no string per item in the common case.
    std::vector<QString> lowered(static_cast<size_t>(n));
    struct Key
    {
        int folder;
        size_t hash;
        qsizetype index;
    };
    std::vector<Key> keys(static_cast<size_t>(n));
    forChunks(n, stale, [&](qsizetype b, qsizetype e) {
        QString previousFolder;
        for (qsizetype i = b; i < e; ++i) {
            Preview &row = rows[i];
            row.index = i;
            row.newName = newNameFor(items[i], i, fields);
            row.changed = row.newName != RenameEngine::nameOf(items[i]);
            lowered[size_t(i)] = loweredName(row.newName);
            const QString id = items[i].id();
            const QStringView folder = QStringView(id).left(std::max<qsizetype>(id.lastIndexOf(u'/'), 0));
            if (folder != previousFolder)
                previousFolder = folder.toString();
            folderOf[size_t(i)] = previousFolder;
            keys[size_t(i)] = { 0, qHash(lowered[size_t(i)]), i };
        }
    });
    if (stale && stale())
        return rows;

    // The folder of each item, as a number; a pane's rows come folder by folder, so the folder
    // is looked up only where it changes.
    QHash<QStringView, int> folders;
    QStringView lastFolder;
    int lastIndex = -1;
    for (qsizetype i = 0; i < n; ++i) {
        const QStringView folder = folderKey(i);
        if (lastIndex < 0 || folder != lastFolder) {
            auto it = folders.find(folder);
            if (it == folders.end())
                it = folders.insert(folder, int(folders.size()));
            lastIndex = it.value();
            lastFolder = folder;
        }
        keys[size_t(i)].folder = lastIndex;
    }
    // Names that share a folder and a folded form are duplicates: sorted by folder, hash and
    // folded form, they stand side by side, and names are compared only on an equal hash.
    std::sort(keys.begin(), keys.end(), [&](const Key &x, const Key &y) {
        if (x.folder != y.folder || x.hash != y.hash)
            return std::tie(x.folder, x.hash) < std::tie(y.folder, y.hash);
        return lowered[size_t(x.index)] < lowered[size_t(y.index)];
    });
    std::vector<char> duplicate(static_cast<size_t>(n), 0);
    for (size_t k = 1; k < keys.size(); ++k) {
        const Key &x = keys[k - 1], &y = keys[k];
        if (x.folder == y.folder && x.hash == y.hash && lowered[size_t(x.index)] == lowered[size_t(y.index)])
            duplicate[size_t(x.index)] = duplicate[size_t(y.index)] = 1;
    }

    // The items themselves, by identity, built only when some target exists: an entry found at
    // a target is no obstacle only when it is one of the items, which the run moves away first.
    std::once_flag identitiesBuilt;
    QSet<std::pair<quint64, quint64>> identities;
    auto isItem = [&](const platform::FileStat &st) {
        std::call_once(identitiesBuilt, [&] {
            for (const FileItem &item : items)
                if (const auto s = platform::linkStatus(platform::nativePath(item.url())))
                    identities.insert({ s->device, s->inode });
        });
        return identities.contains({ st.device, st.inode });
    };

    forChunks(n, stale, [&](qsizetype b, qsizetype e) {
        QString lastFolder;
        std::unique_ptr<platform::Directory> dir;
        for (qsizetype i = b; i < e; ++i) {
            Preview &row = rows[i];
            const QString &name = row.newName;
            if (name.isEmpty()) {
                row.problem = QStringLiteral("empty name");
                continue;
            }
            // A UTF-16 unit never takes more than three bytes.
            const bool mayBeLong = name.size() * 3 > kNameMax;
            if (name.contains(u'/') || name.contains(QChar(0)) || name == u"." || name == u".."
                || (mayBeLong && platform::argumentBytes(name).size() > kNameMax)) {
                row.problem = QStringLiteral("invalid character");
                continue;
            }
            if (duplicate[size_t(i)]) {
                row.problem = QStringLiteral("duplicate");
                continue;
            }
            if (!row.changed)
                continue;
            const QStringView folder = folderKey(i);
            if (!dir || folder != lastFolder) {
                lastFolder = folder.toString();
                dir = std::make_unique<platform::Directory>(platform::nativePath(platform::parentURL(items[i].url())));
            }
            const std::optional<platform::FileStat> st = dir->linkStatus(platform::argumentBytes(name).constData());
            if (st && !isItem(*st))
                row.problem = QStringLiteral("exists");
        }
    });
    return rows;
}

QList<RenameMoves::Move> MultiRenamePreview::movesFor(const QList<FileItem> &items, const QList<Preview> &rows)
{
    QList<RenameMoves::Move> moves;
    for (const Preview &row : rows) {
        if (!row.changed)
            continue;
        const FileItem &item = items[row.index];
        QByteArray folder = platform::nativePath(platform::parentURL(item.url()));
        if (!folder.endsWith('/'))
            folder += '/';
        moves.append(RenameMoves::Move { platform::nativePath(item.url()),
            folder + platform::argumentBytes(row.newName) });
    }
    return moves;
}

} // namespace vostrel
