#pragma once

// The controller fixture with real windows: the pane tables are widgets in a shown window, and
// the windows answer the controller themselves (focus, questions, menus, tool windows).

#include "tests/controller/KestromSupport.h"

#include "ui/main/AppServices.h"

#include <QWidget>

namespace vostrel::test {

class KestromWindowTest : public KestromTest
{
protected:
    std::unique_ptr<QWidget> window;
    QWidget *leftTable = nullptr;
    QWidget *rightTable = nullptr;

    void makeTables() override
    {
        window = std::make_unique<QWidget>();
        leftTable = new QWidget(window.get());
        rightTable = new QWidget(window.get());
        leftTable->setFocusPolicy(Qt::StrongFocus);
        rightTable->setFocusPolicy(Qt::StrongFocus);
        window->show();
        KestromTest::leftTable = leftTable;
        KestromTest::rightTable = rightTable;
        k.registerTable(PaneSide::left, leftTable);
        k.registerTable(PaneSide::right, rightTable);
        appservices::connectWindows();
    }

    void TearDown() override
    {
        KestromTest::TearDown();
        window.reset();
    }
};

} // namespace vostrel::test
