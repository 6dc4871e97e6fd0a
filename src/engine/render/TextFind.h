#pragma once

// The viewer's find: a query looked for without regard to case. Stateless; any thread.

#include <QStringView>

namespace vostrel::textfind {

// The next place where the query matches without regard to case, from `from` on; -1 when none.
// The query must not be empty.
qsizetype next(QStringView text, QStringView query, qsizetype from);

} // namespace vostrel::textfind
