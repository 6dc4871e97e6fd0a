#pragma once

// Runs the real program as a child with one walkthrough variable set, on an offscreen screen of
// 1920 x 1080 at device pixel ratio 1 without window frames, and collects what it printed.
// The child shares the test's private HOME, XDG folders and TMPDIR.

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace vostrel::test {

struct ChildRun
{
    QStringList lines; // standard output, line by line
    QByteArray errors; // standard error
    bool exited = false; // ended by itself within the limit
    int status = -1; // its exit status when it exited normally
    bool crashed = false;
};

using Vars = QList<std::pair<QString, QString>>;

// A fresh picture folder below TMPDIR.
QString pictureFolder(const QString &name);

// Starts the program with the variables, waits until it ends or `limitMs` passes, or until
// `stopWhen` holds for what it printed so far; a child that has not ended by then is killed.
// With `aliveForMs`, a child that met `stopWhen` is watched that much longer first, so that a
// crash right after its last step counts as an exit (exited, crashed) instead of being killed away.
ChildRun runProgram(
    const Vars &vars, int limitMs, const std::function<bool(const ChildRun &)> &stopWhen = {}, int aliveForMs = 0);

// Each line matched by the pattern at the same place (whole-line match); a message that names
// the first difference, empty when all match.
QString compareLines(const QStringList &lines, const QStringList &patterns);

// The size of a PNG file, or nothing when it is no PNG (signature checked).
std::optional<QSize> pngSize(const QString &path);
// The PNG files of a folder, by name.
QStringList pngNames(const QString &folder);

// Text for a failed assertion: what the child printed on both channels.
std::string describe(const ChildRun &run);

QString tempPath(const QString &name);

// Patterns of rendered values in result lines: a present object, and a rectangle.
inline const QString kObjectPattern = QStringLiteral(R"(Optional\([A-Za-z:]+\(0x[0-9a-f]+(, name = "[^"]*")?\)\))");
inline const QString kRectPattern = QStringLiteral(R"(\(-?\d+\.0, -?\d+\.0, \d+\.0, \d+\.0\))");

} // namespace vostrel::test
