#pragma once

// The Find Files window's content: the settings, Start and Stop, the result list (one row per
// found entry, its matching lines under it) and the ways to hand results on.

#include "engine/tools/SearchModel.h"

#include <QAbstractListModel>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vostrel {

class Kestrom;

// The results of a SearchModel as list rows; the row's result is under ResultRole.
class SearchResultsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit SearchResultsModel(SearchModel *search, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const SearchResult *result(int row) const;

    QSet<QUuid> expanded;

private:
    SearchModel *m_search;
    int m_count = 0; // the rows announced so far
};

// Draws a result: its file line, up to three hit lines (all when expanded) and the
// show-all link. No widget per row, so long lists scroll smoothly.
class SearchResultDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit SearchResultDelegate(SearchResultsModel *model, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Which part of a row a point falls on: -1 the file line, 0.. a hit, -2 the show-all link.
    int partAt(const SearchResult &result, bool expanded, int yInRow) const;
    int lineHeight() const;
    // The hits the row shows.
    static int shownHits(const SearchResult &result, bool expanded);
    static QString showAllText(const SearchResult &result, bool expanded);
    // The file line's texts: the match count, and the size and date at its right end.
    static QString countText(const SearchResult &result);
    static QString factsText(const SearchResult &result);

private:
    SearchResultsModel *m_model;
};

class SearchView : public QWidget
{
    Q_OBJECT
public:
    SearchView(const QUrl &startDir, Kestrom &kestrom, QWidget *parent = nullptr);

    SearchModel *model() const { return m_model; }
    const SearchResult *selected() const;
    // How a result's location is shown and copied (never with a password).
    static QString displayPath(const QUrl &url);

    void run();
    void goTo(const SearchResult &result);
    void copyPaths();
    void feedToPanel();
    void view(const SearchResult &result, const std::optional<SearchHit> &hit);

    QListView *list() const { return m_list; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateButtons();
    void storeSettings();

    QUrl m_startDir;
    Kestrom &m_kestrom;
    SearchModel *m_model;
    SearchResultsModel *m_rows;
    SearchResultDelegate *m_delegate;
    QLineEdit *m_mask, *m_dir, *m_text, *m_minSize, *m_maxSize, *m_days;
    QCheckBox *m_case, *m_words, *m_regex, *m_not, *m_subfolders, *m_dirs, *m_junk;
    QPushButton *m_start, *m_copy, *m_feed, *m_view, *m_goTo, *m_close;
    QProgressBar *m_spinner;
    QLabel *m_status;
    QListView *m_list;
};

} // namespace vostrel
