#pragma once

// What the tests of the places menus share: reading an open pop-up menu (and the scripted SSH
// backend of FakeSSHSupport.h).

#include "tests/controller/FakeSSHSupport.h"
#include "tests/ui/common/KestromWindowSupport.h"

#include <QHash>
#include <QMenu>
#include <QStringList>

#include <optional>

namespace vostrel::test {

// The pop-up menu that is open now (waits for it); nullptr when none opens.
QMenu *openMenu(const char *name);
// One text per entry: "-" for a separator, the title of an item or of an eject row, with
// " [off]" for a disabled item.
QStringList menuTexts(QMenu *menu);
QAction *menuAction(QMenu *menu, const QString &text);


} // namespace vostrel::test
