#pragma once

#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <memory>

namespace vostrel::test {

// Lets every load of the pane that is under way come back (and be used or dropped).
inline void settle()
{
    for (int i = 0; i < 8; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        platform::workPool().waitForDone();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Waits until a listing newer than `version` has been installed.
inline bool installedAfter(const PaneModel &pane, int version)
{
    return waitUntil([&] { return pane.version() > version && !pane.loading(); }, 20000);
}

inline std::unique_ptr<PaneModel> paneOn(const QUrl &url, PaneSide side = PaneSide::left)
{
    auto pane = std::make_unique<PaneModel>(side, QList<QUrl> { url });
    EXPECT_TRUE(installedAfter(*pane, 0));
    return pane;
}

inline QStringList names(const QList<FileItem> &items)
{
    QStringList out;
    for (const FileItem &item : items)
        out << item.fileName();
    return out;
}

inline QStringList rowNames(const PaneModel &pane)
{
    return names(pane.items());
}

inline QString idOf(const QUrl &url)
{
    return FileItem::makeID(url);
}

} // namespace vostrel::test
