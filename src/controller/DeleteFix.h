#pragma once

// The seams of the failed-delete repair: the question it asks and the program that deletes
// with administrator rights. Tests put recorders and stubs in their place.

#include <QString>
#include <QStringList>

#include <functional>

namespace vostrel::DeleteFix {

// Asks the question as a modal alert: the index of the button pressed, -1 for none.
using Asker = std::function<int(const QString &message, const QString &informative, const QStringList &buttons)>;
Asker &asker();

// The program that runs a command as administrator ("/usr/bin/pkexec").
QString &adminProgram();

// The arguments of the administrator delete: a fixed shell text that receives every path as
// an argument of its own, so no path is ever read as shell syntax.
QStringList adminArguments(const QStringList &paths);

} // namespace vostrel::DeleteFix
