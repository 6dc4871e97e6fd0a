#pragma once

// A main window stand-in with both panes shown as PaneViews over the controller's real pane
// models, the left one on a temporary folder.

#include "ui/panes/FileTableBridge.h"
#include "ui/panes/FileTableDelegate.h"
#include "ui/panes/FileTableModel.h"
#include "ui/panes/PaneView.h"
#include "ui/panes/VSTableView.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include "TestSupport.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace vostrel::test {

class PaneViewTest : public ::testing::Test
{
protected:
    Kestrom &k = Kestrom::shared();
    TempDir dir;
    std::unique_ptr<QWidget> window;
    PaneView *left = nullptr;
    PaneView *right = nullptr;

    void SetUp() override
    {
        AppSettings &s = AppSettings::shared();
        s.setThemeName(QStringLiteral("Classic Light"));
        s.setFontSize(12);
        s.setSeparateExtColumn(false);
        s.setLeftRightSwitchPanes(true);
        k.setDialog(std::nullopt);
        k.setTerminalVisible(false);
        k.cancelPendingEsc();
        k.clearCommandLine();
        k.setActive(PaneSide::left);
        for (PaneModel *pane : { &L(), &R() }) {
            pane->setQuickSearch(std::nullopt);
            pane->setMarked({});
            pane->setErrorMessage(std::nullopt);
            pane->setEditingPath(false);
            pane->setViewMode(ViewMode::full);
            pane->setSortKey(SortKey::name);
            pane->setSortAscending(true);
        }
        window = std::make_unique<QWidget>();
        auto *layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        left = new PaneView(L(), k, window.get());
        right = new PaneView(R(), k, window.get());
        layout->addWidget(left);
        layout->addWidget(right);
        window->resize(1300, 600);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        // The panes outlive the test; they leave its folder before it is removed, so that their
        // reaction to a vanished folder cannot overtake the next test's navigation.
        const QUrl home = platform::localURL(qgetenv("HOME"));
        for (PaneModel *pane : { &L(), &R() }) {
            pane->setMarked({});
            pane->setQuickSearch(std::nullopt);
            for (int i = 0; i < pane->tabs().size(); ++i) {
                if (pane->tabs().at(i).locked)
                    pane->toggleLock(i);
            }
            while (pane->tabs().size() > 1)
                pane->closeTab(1);
            show(*pane, home);
        }
    }

    PaneModel &L() { return k.left(); }
    PaneModel &R() { return k.right(); }
    VSTableView *table(PaneView *view) { return view->table(); }

    // Navigates and waits for the listing to be in place. A reload that the pane's folder
    // watcher starts meanwhile supersedes the navigation, which is then asked for again.
    void show(PaneModel &pane, const QUrl &url)
    {
        bool there = false;
        for (int attempt = 0; attempt < 3 && !there; ++attempt) {
            pane.navigate(url);
            there = waitUntil([&] { return !pane.loading() && pane.currentURL() == url; }, 10000);
        }
        ASSERT_TRUE(there) << qPrintable(url.toString()) << " shows " << qPrintable(pane.currentURL().toString())
                           << (pane.loading() ? " still loading" : "") << " "
                           << qPrintable(pane.errorMessage().value_or(QString()));
        QCoreApplication::processEvents();
    }

    QString id(const QByteArray &rel) const { return FileItem::makeID(dir.url(rel)); }
    int row(PaneModel &pane, const QByteArray &rel) const { return pane.index(id(rel)).value_or(-1); }
    int cursorRow(PaneModel &pane) const { return pane.cursorID() ? pane.index(*pane.cursorID()).value_or(-1) : -1; }
    // The row the table's own selection is on, -1 for none.
    static int selectedRow(VSTableView *t)
    {
        const auto rows = t->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // The middle of a row's name cell, in viewport coordinates.
    static QPoint rowPoint(VSTableView *t, int row)
    {
        return t->visualRect(t->model()->index(row, FileTableModel::name)).center();
    }
    void focusTable(PaneView *view)
    {
        table(view)->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(table(view)->hasFocus());
    }
};

} // namespace vostrel::test
