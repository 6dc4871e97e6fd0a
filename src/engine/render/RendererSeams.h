#pragma once

// The few places where the viewer hands a file to a renderer or a browser that lives in its
// own part of the program: pretty-printing, property lists, Outlook messages, syntax colouring,
// and the SQLite database and table views. Each answers "none" (an empty optional or a null
// widget) when it has nothing for the input, and the viewer then falls back to the raw text or
// an empty view. The data functions are pure and safe on any thread; the widget functions run
// on the main thread.

#include "engine/database/DumpKind.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vostrel {

class PlistNode;

// The pretty form of a text for a lower-case file-name extension (JSON, XML, SQL), or none.
// `original` holds the bytes the text was decoded from (XML reads its declared encoding).
std::optional<QString> seamBeautify(const QString &text, const QString &ext, QByteArrayView original = {});

// A parsed property list: the tree, and its XML form when it was not stored as XML.
struct PlistLoad
{
    std::shared_ptr<const PlistNode> tree;
    std::optional<QString> xml;
    bool xmlCut = false; // xml is only the start of a form too long to show
};
// Parses property-list bytes in any storage format; none when they do not parse.
std::optional<PlistLoad> seamLoadPlist(const QByteArray &bytes);

// The readable text of an Outlook message file (its whole bytes), or none.
std::optional<QString> seamRenderMessage(const QByteArray &bytes);

// Whether a lower-case extension names an XML-like format that is coloured as markup.
bool seamIsXmlExtension(const QString &lowerExt);

// One coloured stretch of a text: UTF-16 offsets and the token class, one of 'c' (comment),
// 's' (string), 'k' (keyword), 'v' (variable or value) and 'n' (number).
struct ColorRun
{
    int start = 0;
    int length = 0;
    char cls = 'k';
};
// The colour runs of a text, sorted and not overlapping. `markup` asks for the markup
// language; otherwise the language follows the extension (as stored) and the file name. None
// when no language fits.
std::optional<QList<ColorRun>> seamColorize(const QString &text, const QString &ext, const QString &name, bool markup);

// The tree view of a property list; null when there is none to offer.
QWidget *seamPlistTreeView(const std::shared_ptr<const PlistNode> &root, QWidget *parent);
// The read-only browser of the SQLite database in a local file; null when there is none.
QWidget *seamDatabaseView(const QUrl &localURL, QWidget *parent);
// The imported table of a MySQL dump or CSV file; null when there is none.
QWidget *seamDumpTableView(const QUrl &localURL, DumpKind kind, QWidget *parent);

// The functions behind the seams above, each empty for "none". The three views are widgets:
// the windows fill them in at start-up (connectRendererViews). Tests put stand-ins here to
// drive the viewer's steps; set them before any viewer work starts.
struct RendererSeamTable
{
    std::function<std::optional<QString>(const QString &, const QString &, QByteArrayView)> beautify;
    std::function<std::optional<PlistLoad>(const QByteArray &)> loadPlist;
    std::function<std::optional<QString>(const QByteArray &)> renderMessage;
    std::function<bool(const QString &)> isXmlExtension;
    std::function<std::optional<QList<ColorRun>>(const QString &, const QString &, const QString &, bool)> colorize;
    std::function<QWidget *(const std::shared_ptr<const PlistNode> &, QWidget *)> plistTreeView;
    std::function<QWidget *(const QUrl &, QWidget *)> databaseView;
    std::function<QWidget *(const QUrl &, DumpKind, QWidget *)> dumpTableView;
};
RendererSeamTable &rendererSeams();

} // namespace vostrel
