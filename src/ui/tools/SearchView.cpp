/*
 * Shows a file search window: the fields become search parameters, and the results come back as
 * rows of varying height that can be opened, located, copied or handed to a panel. run() starts
 * the SearchModel, whose signals make SearchResultsModel announce rows to the list. The delegate
 * draws them, and the event filter uses the delegate to turn a mouse position back into a part of
 * a row. Row model, delegate and view share the expanded set, keyed by result id. The height
 * worked out in sizeHint, the drawing in paint and the hit test in partAt follow one layout and
 * have to be changed together.
 */
#include "ui/tools/SearchView.h"

#include "ui/common/SymbolIcon.h"

#include "controller/Kestrom.h"
#include "ui/tools/ToolWindows.h"
#include "engine/files/FileItem.h"
#include "engine/files/Fmt.h"
#include "engine/files/LocalVFS.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vostrel {

using platform::SettingsStore;

namespace {

constexpr int kPad = 4;
constexpr int kIndent = 28;

QFont monoFont(int points)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(points);
    return f;
}

// Moves two indexes inwards over spaces and tabs and copies what lies between. For text of blanks
// alone, a reaches b in the first loop, the second loop does not run, and the result is empty.
QString trimBlanks(const QString &text)
{
    qsizetype a = 0, b = text.size();
    while (a < b && (text[a] == u' ' || text[a] == u'\t'))
        ++a;
    while (b > a && (text[b - 1] == u' ' || text[b - 1] == u'\t'))
        --b;
    return text.mid(a, b - a);
}

} // namespace

// ---- Rows ----------------------------------------------------------------------------------

SearchResultsModel::SearchResultsModel(SearchModel *search, QObject *parent)
    : QAbstractListModel(parent)
    , m_search(search)
{
    // A new result set drops the expanded ids along with the rows, since they belong to results
    // that are gone. The count is read inside the begin/end pair, so the list sees the change as
    // part of the reset.
    connect(search, &SearchModel::resultsReset, this, [this] {
        beginResetModel();
        expanded.clear();
        m_count = int(m_search->results().size());
        endResetModel();
    });
    // The last row passed to Qt is inclusive: first 200 with count 50 announces rows 200 to 249
    // and leaves m_count at 250. This needs count to be at least 1 and first to equal the old
    // m_count, so batches must arrive in order and without gaps.
    connect(search, &SearchModel::resultsAppended, this, [this](int first, int count) {
        beginInsertRows(QModelIndex(), first, first + count - 1);
        m_count = first + count;
        endInsertRows();
    });
}

// The list is flat, so a valid parent has no children. The count is the announced one rather than
// the size of the search's own list, because Qt requires rowCount to change just between the begin
// and end calls.
int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    const SearchResult *r = result(index.row());
    if (!r)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return SearchView::displayPath(r->url);
    if (role == Qt::UserRole)
        return r->id;
    return {};
}

// Bounds the row by what the list has been told about. An invalid index has row -1 and so yields
// nullptr, which data, sizeHint, paint and the event filter rely on. The pointer belongs to the
// search, so callers must not keep it across a change of the results.
const SearchResult *SearchResultsModel::result(int row) const
{
    return row >= 0 && row < m_count ? m_search->withFacts(row) : nullptr;
}

SearchResultDelegate::SearchResultDelegate(SearchResultsModel *model, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{ }

// The height of one hit line, and also of the show-all link, in the same 11 point font that paint
// uses. Two pixels are added as spacing.
int SearchResultDelegate::lineHeight() const
{
    return QFontMetrics(monoFont(11)).height() + 2;
}

// A collapsed row shows at most three hits: 7 hits give 3, while 2 hits give 2. The tests for 4 or
// more hits elsewhere are this limit plus one, so the link appears just when something can be
// hidden. Change them together.
int SearchResultDelegate::shownHits(const SearchResult &result, bool expanded)
{
    return expanded ? int(result.hits.size()) : int(qMin<qsizetype>(3, result.hits.size()));
}

// There can be more matches than kept lines. With 100 lines kept out of 250 matches the text is
// "Show all 100 lines (of 250 matches, first 100 lines)"; the bracket is left out when the numbers
// agree.
QString SearchResultDelegate::showAllText(const SearchResult &result, bool expanded)
{
    if (expanded)
        return QStringLiteral("Show less");
    const qsizetype n = result.hits.size();
    QString text = QStringLiteral("Show all %1 lines").arg(Fmt::grouped(n));
    if (n < result.hitCount)
        text += QStringLiteral(" (of %1 matches, first %2 lines)").arg(Fmt::grouped(result.hitCount), Fmt::grouped(n));
    return text;
}

QString SearchResultDelegate::countText(const SearchResult &result)
{
    if (result.hitCount < 1)
        return QString();
    return Fmt::grouped(result.hitCount) + (result.hitCount == 1 ? QStringLiteral(" match") : QStringLiteral(" matches"));
}

// Folders never show a size, so a folder with a date gives the date alone. The three spaces are
// added just when both a size and a date are present.
QString SearchResultDelegate::factsText(const SearchResult &result)
{
    QString text;
    // An empty file says "0 B"; a size never read (a remote row, a file gone) says nothing.
    if (!result.isDirectory && (result.size >= 1 || result.date.isValid()))
        text = Fmt::bytes(result.size);
    if (result.date.isValid())
        text += (text.isEmpty() ? QString() : QStringLiteral("   ")) + Fmt::date(result.date);
    return text;
}

// Adds the file line, the shown hits and, from 4 hits up, one line for the link. A row with 5 hits
// is the file line plus 4 lines when collapsed (3 hits and the link) and plus 6 when expanded. The
// width of 200 is a nominal value; the drawing goes by the rectangle it is given.
QSize SearchResultDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const SearchResult *r = m_model->result(index.row());
    if (!r)
        return {};
    const bool exp = m_model->expanded.contains(r->id);
    int h = QFontMetrics(option.font).height() + 2 * kPad;
    h += shownHits(*r, exp) * lineHeight();
    if (r->hits.size() >= 4)
        h += lineHeight();
    return {200, h};
}

// Works the row layout backwards from y, counted from the top of the row. With a file line of 24
// and hit lines of 16, y = 60 gives (60 - 24) / 16 = 2, the third hit. In a collapsed row with 5
// hits, y = 75 gives 3, which is past the shown hits and so means the link. A result of 0 or more
// is a valid index into hits.
int SearchResultDelegate::partAt(const SearchResult &result, bool expanded, int y) const
{
    const int fileLine = QFontMetrics(QApplication::font()).height() + 2 * kPad;
    if (y < fileLine)
        return -1;
    const int k = (y - fileLine) / lineHeight();
    if (k < shownHits(result, expanded))
        return k;
    return result.hits.size() >= 4 ? -2 : -1;
}

void SearchResultDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const SearchResult *r = m_model->result(index.row());
    if (!r)
        return;
    const bool exp = m_model->expanded.contains(r->id);
    painter->save();
    const QPalette &pal = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    if (selected)
        painter->fillRect(option.rect, pal.highlight());
    const QColor text = selected ? pal.highlightedText().color() : pal.text().color();
    // Derived from the text colour already chosen, so the dimmed parts stay readable on both the
    // normal and the highlighted background.
    QColor secondary = text;
    secondary.setAlphaF(0.6f);
    const QFontMetrics fm(option.font);
    QRect line(option.rect.left() + kPad, option.rect.top() + kPad, option.rect.width() - 2 * kPad, fm.height());

    // The file line: symbol, path, match count, then size and date at the right.
    // Pictures, not emoji: the fonts here have no glyphs for them.
    painter->setPen(secondary);
    // The symbol is centred in a column 20 pixels wide, and the path starts at 24, which leaves a
    // gap of 4. On a low line the symbol shrinks to the line height.
    const int side = qMin(16, line.height());
    painter->drawPixmap(line.left() + (20 - side) / 2, line.top() + (line.height() - side) / 2,
        symbolPixmap(r->isDirectory ? QStringLiteral("folder.plain") : QStringLiteral("doc"), side, secondary,
            painter->device() ? painter->device()->devicePixelRatioF() : 1.0));
    const QString right = factsText(*r);
    const int rightWidth = fm.horizontalAdvance(right);
    painter->drawText(line, Qt::AlignRight | Qt::AlignVCenter, right);
    const QString count = countText(*r);
    const int countWidth = count.isEmpty() ? 0 : fm.horizontalAdvance(count) + 12;
    const int pathLeft = line.left() + 24;
    // The path gets what the right-hand texts leave over. With the line ending at 603, 120 for
    // size and date, 72 for the count and the path starting at 28, that is 603 - 120 - 72 - 16 -
    // 28 = 367. The minimum of 20 keeps the width positive in a very narrow list.
    const int pathWidth = qMax(20, line.right() - rightWidth - countWidth - 16 - pathLeft);
    const QString path = fm.elidedText(singleLine(SearchView::displayPath(r->url)), Qt::ElideMiddle, pathWidth);
    painter->setPen(text);
    painter->drawText(QRect(pathLeft, line.top(), pathWidth, line.height()), Qt::AlignLeft | Qt::AlignVCenter, path);
    if (!count.isEmpty()) {
        painter->setPen(selected ? text : pal.link().color());
        // Placed after the path as actually drawn, not at the end of its column, so the count
        // follows a short path directly.
        painter->drawText(QRect(pathLeft + fm.horizontalAdvance(path) + 12, line.top(), countWidth, line.height()),
            Qt::AlignLeft | Qt::AlignVCenter, count);
    }

    // The hit lines, the matched text marked.
    const QFont mono = monoFont(11);
    const QFontMetrics mfm(mono);
    painter->setFont(mono);
    // Starts where the first term of sizeHint ends. y then moves down one lineHeight for each hit,
    // and after the loop it stands where the link goes.
    int y = option.rect.top() + fm.height() + 2 * kPad;
    const int left = option.rect.left() + kPad + kIndent;
    for (int i = 0; i < shownHits(*r, exp); ++i, y += lineHeight()) {
        const SearchHit &hit = r->hits[i];
        const QString prefix = QString::number(hit.line) + QStringLiteral(": ");
        const QString body = singleLine(hit.text);
        const int x = left + mfm.horizontalAdvance(prefix);
        if (!hit.matched.isEmpty()) {
            // Looks up the matched text in the line as it will be drawn. If it isn't found, the
            // line is still drawn, just without a mark. The mark is filled before the text so that
            // the letters lie on top of it.
            const qsizetype at = body.indexOf(singleLine(hit.matched), 0, Qt::CaseInsensitive);
            if (at >= 0) {
                const int mx = x + mfm.horizontalAdvance(body.left(at));
                const int mw = mfm.horizontalAdvance(body.mid(at, hit.matched.size()));
                QColor yellow(Qt::yellow);
                yellow.setAlphaF(0.45f);
                painter->fillRect(QRect(mx, y, mw, lineHeight()), yellow);
            }
        }
        painter->setPen(secondary);
        painter->drawText(QPoint(left, y + mfm.ascent() + 1), prefix);
        painter->setPen(text);
        painter->drawText(QPoint(x, y + mfm.ascent() + 1), mfm.elidedText(body, Qt::ElideRight, option.rect.right() - x));
    }
    if (r->hits.size() >= 4) {
        QFont link = option.font;
        link.setUnderline(true);
        painter->setFont(link);
        painter->setPen(selected ? text : pal.link().color());
        painter->drawText(QPoint(left, y + QFontMetrics(link).ascent() + 1), showAllText(*r, exp));
    }
    painter->restore();
}

// ---- The window ----------------------------------------------------------------------------

SearchView::SearchView(const QUrl &startDir, Kestrom &kestrom, QWidget *parent)
    : QWidget(parent)
    , m_startDir(startDir)
    , m_kestrom(kestrom)
    , m_model(new SearchModel(this))
{
    // The mask, the text and the checkboxes start from stored values, with the fallback used when
    // the store has none. The folder, the size limits and the days are not stored and start afresh
    // with each window.
    SettingsStore &s = SettingsStore::shared();
    auto *top = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    m_mask = new QLineEdit(s.stringValue(QStringLiteral("search.mask")).value_or(QStringLiteral("*")));
    m_mask->setPlaceholderText(QStringLiteral("*.c;*.md | *.bak build/   (after | = exclude, name/ = folder)"));
    m_dir = new QLineEdit(startDir.isLocalFile() ? platform::displayPath(platform::nativePath(startDir))
                                                 : startDir.toString(QUrl::RemovePassword | QUrl::FullyEncoded));
    m_dir->setFont(monoFont(12));
    m_text = new QLineEdit(s.stringValue(QStringLiteral("search.text")).value_or(QString()));
    m_text->setPlaceholderText(QStringLiteral("(optional) text inside files"));
    grid->addWidget(new QLabel(QStringLiteral("Search for:")), 0, 0);
    grid->addWidget(m_mask, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Search in:")), 1, 0);
    grid->addWidget(m_dir, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Containing text:")), 2, 0);
    grid->addWidget(m_text, 2, 1);
    top->addLayout(grid);

    // The box is set before the signal is connected, so loading a setting does not write it back.
    // The handler keeps the bare key pointer for the life of the box, so the key must be a string
    // literal or something else that lives as long.
    auto check = [&](const char *label, const char *key, bool fallback) {
        auto *box = new QCheckBox(QString::fromUtf8(label));
        box->setChecked(s.boolValue(QString::fromUtf8(key)).value_or(fallback));
        connect(box, &QCheckBox::toggled, this, [key](bool on) { SettingsStore::shared().setBool(QString::fromUtf8(key), on); });
        return box;
    };
    auto *options = new QHBoxLayout;
    m_case = check("Case sensitive", "search.case", false);
    m_words = check("Whole words", "search.words", false);
    m_regex = check("Regular expression", "search.regex", false);
    m_not = check("NOT containing", "search.not", false);
    m_not->setToolTip(QStringLiteral("Files that do not contain the text"));
    // The casts give the braced list a single element type; without them the loop would not
    // compile for a mix of widget classes.
    for (QWidget *w : {static_cast<QWidget *>(m_case), static_cast<QWidget *>(m_words), static_cast<QWidget *>(m_regex),
             static_cast<QWidget *>(m_not)})
        options->addWidget(w);
    options->addStretch();
    top->addLayout(options);

    auto *filters = new QHBoxLayout;
    m_subfolders = check("Subfolders", "search.subfolders", true);
    m_dirs = check("Include folders", "search.dirs", true);
    m_junk = check("Skip .git, node_modules…", "search.skipJunk", true);
    m_junk->setToolTip(SearchMask::junkDirs.join(u' '));
    auto small = [](const QString &placeholder) {
        auto *e = new QLineEdit;
        e->setPlaceholderText(placeholder);
        e->setMaximumWidth(70);
        return e;
    };
    m_minSize = small(QStringLiteral("min"));
    m_maxSize = small(QStringLiteral("max"));
    m_minSize->setToolTip(QStringLiteral("KB, or with K / M / G"));
    m_maxSize->setToolTip(QStringLiteral("KB, or with K / M / G"));
    m_days = small(QString());
    auto label = [](const QString &text) {
        auto *l = new QLabel(text);
        // The secondary text of the window's palette, whichever theme gives it.
        l->setForegroundRole(QPalette::PlaceholderText);
        return l;
    };
    m_start = new QPushButton(QStringLiteral("Start search"));
    m_start->setDefault(true);
    for (QWidget *w : {static_cast<QWidget *>(m_subfolders), static_cast<QWidget *>(m_dirs),
             static_cast<QWidget *>(m_junk), static_cast<QWidget *>(label(QStringLiteral("Size"))),
             static_cast<QWidget *>(m_minSize), static_cast<QWidget *>(label(QStringLiteral("–"))),
             static_cast<QWidget *>(m_maxSize), static_cast<QWidget *>(label(QStringLiteral("Last"))),
             static_cast<QWidget *>(m_days), static_cast<QWidget *>(label(QStringLiteral("days")))})
        filters->addWidget(w);
    filters->addStretch();
    filters->addWidget(m_start);
    top->addLayout(filters);

    m_rows = new SearchResultsModel(m_model, this);
    m_delegate = new SearchResultDelegate(m_rows, this);
    m_list = new QListView;
    m_list->setModel(m_rows);
    m_list->setItemDelegate(m_delegate);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows differ in height with their number of hits, so the list must not take the first row's
    // height for the others.
    m_list->setUniformItemSizes(false);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lays out 500 rows at a time and returns to the event loop in between, so a long result list
    // does not freeze the window.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(500);
    // Mouse events of an item view arrive at its viewport, not at the view itself, so the filter
    // has to sit there.
    m_list->viewport()->installEventFilter(this);
    top->addWidget(m_list, 1);

    auto *bottom = new QHBoxLayout;
    m_spinner = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator with no percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setMaximumWidth(60);
    m_spinner->setVisible(false);
    m_status = label(QString());
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Alt with the underlined letter presses a button, wherever the keyboard is in the window:
    // the fields take plain letters.
    m_copy = new QPushButton(QStringLiteral("&Copy paths"));
    m_feed = new QPushButton(QStringLiteral("&Feed to listbox"));
    m_feed->setToolTip(QStringLiteral("Show the results in the active panel, to copy, delete, pack or view them there"));
    m_view = new QPushButton(QStringLiteral("&View"));
    m_goTo = new QPushButton(QStringLiteral("&Go to file"));
    m_close = new QPushButton(QStringLiteral("Close"));
    bottom->addWidget(m_spinner);
    bottom->addWidget(m_status, 1);
    for (QPushButton *b : {m_copy, m_feed, m_view, m_goTo, m_close}) {
        // Keeps these buttons from becoming the default one in a dialog when they get the focus,
        // so that Enter is left to the search.
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    top->addLayout(bottom);
    new EscapeCloser(this);

    connect(m_mask, &QLineEdit::textChanged, this, [](const QString &t) { SettingsStore::shared().setString(QStringLiteral("search.mask"), t); });
    connect(m_text, &QLineEdit::textChanged, this, [](const QString &t) { SettingsStore::shared().setString(QStringLiteral("search.text"), t); });
    // Enter in a field starts a search but never stops one; while a search runs it does nothing
    // here. Stopping is left to the start button.
    for (QLineEdit *e : {m_mask, m_dir, m_text, m_minSize, m_maxSize, m_days})
        connect(e, &QLineEdit::returnPressed, this, [this] {
            if (!m_model->searching())
                run();
        });
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_model->searching())
            m_model->stop();
        else
            run();
    });
    connect(m_copy, &QPushButton::clicked, this, &SearchView::copyPaths);
    connect(m_feed, &QPushButton::clicked, this, &SearchView::feedToPanel);
    connect(m_view, &QPushButton::clicked, this, [this] {
        if (const SearchResult *r = selected())
            view(*r, r->hits.isEmpty() ? std::nullopt : std::optional<SearchHit>(r->hits.first()));
    });
    connect(m_goTo, &QPushButton::clicked, this, [this] {
        if (const SearchResult *r = selected())
            goTo(*r);
    });
    connect(m_close, &QPushButton::clicked, this, [this] { window()->close(); });
    connect(m_model, &SearchModel::statusChanged, m_status, &QLabel::setText);
    // One button serves for both Start and Stop, so its text has to follow the model's state. It
    // gives up being the default while it says Stop, so that Enter meant for a field does not end
    // the search.
    connect(m_model, &SearchModel::searchingChanged, this, [this](bool on) {
        m_start->setText(on ? QStringLiteral("Stop") : QStringLiteral("Start search"));
        m_start->setDefault(!on);
        m_spinner->setVisible(on);
        updateButtons();
    });
    connect(m_rows, &QAbstractItemModel::modelReset, this, &SearchView::updateButtons);
    connect(m_rows, &QAbstractItemModel::rowsInserted, this, &SearchView::updateButtons);
    // setModel gives the list a new selection model, so this connection has to come after it. Made
    // earlier, it would be tied to a selection model the list no longer uses.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, &SearchView::updateButtons);
    updateButtons();

    // Asks for the focus again at later moments, in case something takes it while the window is
    // being shown. The field is the context object of the timers, so a call still pending is
    // dropped if the field is destroyed first.
    for (int delay : {0, 150, 400})
        QTimer::singleShot(delay, m_mask, [mask = m_mask] { mask->setFocus(); });
}

// Local files appear as platform paths. Other locations lose their password first and are then
// decoded for reading, so "a%20b.txt" shows as "a b.txt". The decoded form is for people and is
// not meant to be parsed back into a URL.
QString SearchView::displayPath(const QUrl &url)
{
    if (url.isLocalFile())
        return platform::displayPath(platform::nativePath(url));
    const QString encoded = url.toString(QUrl::RemovePassword | QUrl::FullyEncoded);
    const QString decoded = QUrl::fromPercentEncoding(encoded.toUtf8());
    return decoded.isEmpty() ? url.path() : decoded;
}

// The current index can outlive the selection, so both are checked. Returns nullptr when nothing
// is selected; otherwise the pointer is into the search's results and is not owned by the caller.
const SearchResult *SearchView::selected() const
{
    const QModelIndex current = m_list->selectionModel()->currentIndex();
    if (!current.isValid() || !m_list->selectionModel()->isSelected(current))
        return nullptr;
    return m_rows->result(current.row());
}

// Called after a reset, an insertion, a change of the current row and a change of the search
// state. Copying works on the results found so far, while feeding the panel waits for the end of
// the search and needs a local folder. View is for files, Go to for folders as well.
void SearchView::updateButtons()
{
    const bool any = !m_model->results().isEmpty();
    const auto &dir = m_model->searchedDir();
    m_copy->setEnabled(any);
    m_feed->setEnabled(any && !m_model->searching() && dir && dir->isLocalFile());
    const SearchResult *r = selected();
    m_view->setEnabled(r && !r->isDirectory);
    m_goTo->setEnabled(r != nullptr);
}

// Reads the folder field against the folder the window was opened on. If it can't be parsed, no
// search starts and the earlier results stay.
void SearchView::run()
{
    const auto dir = Kestrom::parseLocation(m_dir->text(), m_startDir);
    if (!dir)
        return;
    SearchModel::Params p;
    p.dir = *dir;
    p.mask = m_mask->text();
    p.text = m_text->text();
    p.caseSensitive = m_case->isChecked();
    p.regex = m_regex->isChecked();
    p.wholeWords = m_words->isChecked();
    // Without a text there is nothing a file could fail to contain, so the option is ignored
    // rather than applied to an empty string.
    p.notContaining = m_not->isChecked() && !p.text.isEmpty();
    p.subfolders = m_subfolders->isChecked();
    p.includeDirs = m_dirs->isChecked();
    p.skipJunk = m_junk->isChecked();
    p.minSize = SearchModel::parseSize(m_minSize->text());
    p.maxSize = SearchModel::parseSize(m_maxSize->text());
    const QString days = trimBlanks(m_days->text());
    bool ok = false;
    const int n = days.toInt(&ok);
    // The age limit is set just for a whole number: "7" gives 7, while an empty field or "7d"
    // leaves the parameter at its default.
    if (ok && !days.isEmpty())
        p.maxAgeDays = n;
    m_model->start(p);
}

// Opens the folder that holds the result and passes the result's id along: for /home/a/b.txt the
// folder is /home/a. An empty path is replaced by "/", so that the URL still names a folder.
// Navigation and the lookup of the main window come before close(), and no member is used after
// it, so it holds even if closing deletes the view.
void SearchView::goTo(const SearchResult &result)
{
    QUrl folder = result.url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
    if (folder.path().isEmpty())
        folder.setPath(QStringLiteral("/"));
    m_kestrom.active().navigate(folder, FileItem::makeID(result.url), true, std::nullopt);
    QWidget *main = qobject_cast<QWidget *>(m_kestrom.mainWindow());
    window()->close();
    if (main) {
        main->raise();
        main->activateWindow();
    }
}

// One path per line in result order, in the displayed form, so a password never reaches the
// clipboard.
void SearchView::copyPaths()
{
    QStringList paths;
    for (const SearchResult &r : m_model->results())
        paths.append(displayPath(r.url));
    QGuiApplication::clipboard()->setText(paths.join(u'\n'));
    m_kestrom.showToast(QStringLiteral("Copied %1 path(s)").arg(paths.size()));
}

void SearchView::feedToPanel()
{
    const auto &dir = m_model->searchedDir();
    if (!dir || !dir->isLocalFile())
        return;
    QList<QUrl> urls;
    // Collects the locations into a list of its own, so what the panel gets does not depend on the
    // search model once the window is closed.
    for (const SearchResult &r : m_model->results())
        urls.append(r.url);
    m_kestrom.active().navigate(*dir, std::nullopt, true, urls);
    QWidget *main = qobject_cast<QWidget *>(m_kestrom.mainWindow());
    // Taken before the window closes, because the toast comes afterwards and must not go through a
    // member of a view that may be gone.
    Kestrom &k = m_kestrom;
    window()->close();
    if (main) {
        main->raise();
        main->activateWindow();
    }
    k.showToast(QStringLiteral("%1 search result(s) in the panel — go to another folder to leave").arg(urls.size()));
}

// Opens a file, not a folder, with the line and the text to look for. A local file is read anew;
// when that gives nothing, or the result is remote, the item is built from what the search
// recorded.
void SearchView::view(const SearchResult &result, const std::optional<SearchHit> &hit)
{
    if (result.isDirectory)
        return;
    std::optional<FileItem> item;
    if (result.url.isLocalFile())
        item = LocalVFS::item(result.url);
    if (!item) {
        item = FileItem(result.url, result.url.fileName(), result.size, result.date, false, false, false, QString(), 1);
    }
    QString find;
    // The text actually matched is preferred. Without it the search field is used, except in
    // regular expression mode, where the field holds a pattern and not text that occurs in the
    // file. Without a hit both the text and the line stay empty.
    if (hit)
        find = !hit->matched.isEmpty() ? hit->matched : (m_regex->isChecked() ? QString() : m_text->text());
    ToolWindows::openSkimmet({*item}, 0, m_kestrom, find, hit ? hit->line : 0);
}

// Tells clicks on the link, on a hit and on the file line apart. Releases are passed on after the
// link is handled, so the list keeps its normal selection. A double click on a row is consumed, so
// the list does not act on it too.
bool SearchView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    if (event->type() != QEvent::MouseButtonDblClick && event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint pos = mouse->position().toPoint();
    const QModelIndex index = m_list->indexAt(pos);
    const SearchResult *r = m_rows->result(index.row());
    if (!r)
        return false;
    const bool exp = m_rows->expanded.contains(r->id);
    // Both positions are in viewport coordinates, so the difference is the offset in the row even
    // when the list is scrolled and the row starts above the visible edge.
    const int part = m_delegate->partAt(*r, exp, pos.y() - m_list->visualRect(index).top());
    if (event->type() == QEvent::MouseButtonRelease) {
        if (part == -2) {
            if (exp)
                m_rows->expanded.remove(r->id);
            else
                m_rows->expanded.insert(r->id);
            // The row changes height.
            Q_EMIT m_rows->layoutChanged();
        }
        return false;
    }
    m_list->setCurrentIndex(index);
    // The pointer leads into the search's results, while goTo and view can navigate, open or close
    // windows. A copy stays valid whatever those do to the results.
    const SearchResult copy = *r;
    // A part of 0 or more is below the number of shown hits and so within hits. The link needs no
    // case here, because it is handled on release.
    if (part >= 0)
        view(copy, copy.hits[part]);
    else if (part == -1)
        goTo(copy);
    return true;
}

} // namespace vostrel
