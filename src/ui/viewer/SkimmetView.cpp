#include "ui/viewer/SkimmetView.h"

#include "engine/files/Fmt.h"
#include "platform/WorkPool.h"
#include "engine/remote/RemoteCache.h"
#include "engine/render/RendererSeams.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

struct Analysed
{
    SkimmetLoad load;
    std::shared_ptr<const ShownLayout> textLayout;
    std::shared_ptr<const ShownLayout> prettyLayout;
};

const QList<std::pair<SkimmetMode, QString>> &modeNames()
{
    static const QList<std::pair<SkimmetMode, QString>> names {
        { SkimmetMode::text, QStringLiteral("Text") },
        { SkimmetMode::hex, QStringLiteral("Hex") },
        { SkimmetMode::preview, QStringLiteral("Preview") },
        { SkimmetMode::database, QStringLiteral("Database") },
        { SkimmetMode::table, QStringLiteral("Table") },
        { SkimmetMode::tree, QStringLiteral("Tree") },
    };
    return names;
}

} // namespace

QString toString(SkimmetMode mode)
{
    for (const auto &[m, name] : modeNames())
        if (m == mode)
            return name;
    return {};
}

std::optional<SkimmetMode> skimmetModeFromString(const QString &text)
{
    for (const auto &[m, name] : modeNames())
        if (name == text)
            return m;
    return std::nullopt;
}

SkimmetView::SkimmetView(QList<FileItem> items, int index, QString query, int startLine, QWidget *parent)
    : QWidget(parent)
    , m_items(std::move(items))
    , m_index(m_items.isEmpty() ? 0 : std::clamp(index, 0, int(m_items.size()) - 1))
    , m_query(std::move(query))
    , m_startLine(startLine)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolRow(layout);
    m_contentLayout = new QVBoxLayout;
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_contentLayout, 1);
    buildShortcuts();
    sync();
    startLoad();
}

void SkimmetView::startLoad()
{
    // A task that is not awaited runs on by itself; its generation drops it once overtaken.
    load();
}

QCoro::Task<void> SkimmetView::load()
{
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    m_firstLook = false;
    m_note.clear();
    m_truncatedNote = false;
    m_attributed.reset();
    // A colouring still running for the file shown before must not land on this one.
    ++m_colorToken;
    sync();
    if (m_items.isEmpty()) {
        m_loading = false;
        sync();
        co_return;
    }
    const FileItem item = m_items.at(m_index);
    QUrl url = item.url();
    QPointer<SkimmetView> self(this);
    if (!url.isLocalFile()) {
        co_await RemoteCache::shared().ensure(item, true, true);
        if (!self || generation != m_loadGeneration)
            co_return;
        url = RemoteCache::shared().localURL(item);
    }
    const bool wantHex = m_mode == SkimmetMode::hex;
    // The layouts of the texts for the text view are made here too: for a long line they take
    // a copy of the whole window, which is no work for the window's thread.
    auto analysing = QtConcurrent::run(&platform::workPool(), [url, wantHex] {
        Analysed out { skimmet::analyze(url, wantHex), nullptr, nullptr };
        out.textLayout = std::make_shared<const ShownLayout>(ShownLayout::of(out.load.text));
        if (out.load.pretty)
            out.prettyLayout = std::make_shared<const ShownLayout>(ShownLayout::of(*out.load.pretty));
        return out;
    });
    // A long plain text shows its first screen from its first bytes while the analysis still
    // runs (a find or a start line waits for the whole window).
    if (m_mode == SkimmetMode::text && m_query.isEmpty() && m_startLine <= 1) {
        auto looking = QtConcurrent::run(&platform::workPool(), [url] { return skimmet::firstLook(url); });
        std::optional<QString> start = co_await looking;
        if (!self || generation != m_loadGeneration)
            co_return;
        if (start && !analysing.isFinished()) {
            m_localURL = url;
            showPlainText(*std::move(start));
            m_firstLook = true;
            sync();
        }
    }
    Analysed analysed = co_await analysing;
    SkimmetLoad &result = analysed.load;
    // Overtaken by a newer load: that one owns the state, `loading` included.
    if (!self || generation != m_loadGeneration)
        co_return;
    m_firstLook = false;

    m_localURL = url;
    if (result.cannotOpen) {
        // Nothing of the file shown before may stay under the new name. A member of an
        // archive that could not be taken out says why, as copying it out does.
        const QString why = item.url().isLocalFile() ? QString() : RemoteCache::shared().failure(item);
        showPlainText(why.isEmpty() ? QStringLiteral("Cannot open file") : why);
        m_loading = false;
        sync();
        Q_EMIT loaded();
        co_return;
    }
    m_isDB = result.isDB;
    m_isMsg = skimmet::lowerExtension(url.fileName()) == QLatin1String("msg") && !result.pretty
        && !result.text.isEmpty();
    if (result.truncated && (!result.isDB || m_mode == SkimmetMode::hex)) {
        m_note = QStringLiteral("Showing first 4 MB of ") + Fmt::bytes(result.size);
        m_truncatedNote = true;
    }
    m_textCut = result.truncated;
    m_hexCut = result.size > skimmet::kHexWindow;
    m_text = std::move(result.text);
    m_pretty = std::move(result.pretty);
    m_textLayout = std::move(analysed.textLayout);
    m_prettyLayout = std::move(analysed.prettyLayout);
    m_hex = std::move(result.hex);
    m_tabular = result.tabular;
    m_plist = std::move(result.plist);

    if (m_plist)
        m_mode = SkimmetMode::tree;
    else if (m_tabular == DumpKind::csv)
        m_mode = result.size <= kCsvTableLimit ? SkimmetMode::table : SkimmetMode::text;
    else if (m_tabular == DumpKind::mysql)
        m_mode = result.size <= kDumpTableLimit ? SkimmetMode::table : SkimmetMode::text;
    else if (m_isDB)
        m_mode = m_mode == SkimmetMode::hex ? SkimmetMode::hex : SkimmetMode::database;
    else if (result.previewable)
        m_mode = SkimmetMode::preview;
    else if (result.binary && !m_isMsg)
        m_mode = SkimmetMode::hex;
    else
        m_mode = SkimmetMode::text;

    rebuildColors();
    m_loading = false;
    sync();
    Q_EMIT loaded();
}

void SkimmetView::showPlainText(QString text)
{
    m_text = std::move(text);
    m_textCut = m_hexCut = false;
    m_textLayout.reset();
    m_prettyLayout.reset();
    m_pretty.reset();
    m_mode = SkimmetMode::text;
    m_hex.clear();
    m_isDB = false;
    m_tabular.reset();
    m_isMsg = false;
    m_plist.reset();
}

QList<SkimmetMode> SkimmetView::availableModes() const
{
    using M = SkimmetMode;
    if (m_isDB)
        return { M::database, M::hex };
    if (m_plist)
        return { M::tree, M::text, M::hex };
    if (!m_tabular)
        return m_isMsg ? QList<M> { M::text, M::hex } : QList<M> { M::text, M::hex, M::preview };
    return { M::table, M::text, M::hex };
}

QString SkimmetView::shownText() const
{
    return m_beautify && m_pretty ? *m_pretty : m_text;
}

bool SkimmetView::searchable() const
{
    return m_mode == SkimmetMode::text || m_mode == SkimmetMode::hex;
}

QString SkimmetView::shownNote() const
{
    return m_truncatedNote && m_mode == SkimmetMode::table ? QString() : m_note;
}

void SkimmetView::step(int delta)
{
    const int next = m_index + delta;
    if (next < 0 || next >= m_items.size())
        return;
    m_index = next;
    startLoad();
}

void SkimmetView::rebuildColors()
{
    const int token = ++m_colorToken;
    const QString text = shownText();
    if (!m_localURL || text.isEmpty()) {
        m_attributed.reset();
        Q_EMIT colored();
        return;
    }
    // Counted without converting: a UTF-16 unit below U+0080 is one byte, below U+0800 two,
    // a surrogate half two (four for the pair) and any other unit three.
    qint64 utf8 = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        utf8 += u < 0x80 ? 1 : (u < 0x800 || QChar::isSurrogate(u)) ? 2 : 3;
        if (utf8 > kColorLimit) {
            m_attributed.reset();
            Q_EMIT colored();
            return;
        }
    }
    const QString name = m_localURL->fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 && dot < name.size() - 1 ? name.mid(dot + 1) : QString();
    const QString lower = ext.toLower();
    static const QStringList markup { "html", "htm", "xhtml", "vue" };
    const bool isMarkup = seamIsXmlExtension(lower) || markup.contains(lower);
    colorize(token, text, ext, name, isMarkup);
}

QCoro::Task<void> SkimmetView::colorize(int token, QString text, QString ext, QString name, bool markup)
{
    QPointer<SkimmetView> self(this);
    auto colouring = QtConcurrent::run(&platform::workPool(), [text, ext, name, markup]() -> Attributed {
        auto runs = seamColorize(text, ext, name, markup);
        if (!runs)
            return nullptr;
        return std::make_shared<const ColoredText>(ColoredText { text, *std::move(runs) });
    });
    Attributed result = co_await colouring;
    if (!self || token != m_colorToken)
        co_return;
    m_attributed = std::move(result);
    sync();
    Q_EMIT colored();
}

void SkimmetView::setMode(SkimmetMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    sync();
}

void SkimmetView::setBeautify(bool on)
{
    if (on == m_beautify)
        return;
    const QString before = shownText();
    m_beautify = on;
    // The colouring belongs to the text it was made for: without this the old text would stay
    // on screen, coloured, until the new colouring arrives.
    if (shownText() != before)
        m_attributed.reset();
    sync();
    rebuildColors();
}

void SkimmetView::setWrap(bool on)
{
    m_wrap = on;
    sync();
}

void SkimmetView::setFontSize(qreal size)
{
    m_fontSize = std::clamp(size, kMinFont, kMaxFont);
    sync();
}

void SkimmetView::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    sync();
}

void SkimmetView::findStepOnce(bool backward)
{
    m_findBackward = backward;
    ++m_findStep;
    sync();
}

ReadOnlyText *SkimmetView::textView() const
{
    return qobject_cast<ReadOnlyText *>(m_content);
}

} // namespace vostrel
