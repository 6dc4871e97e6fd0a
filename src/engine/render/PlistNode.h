#pragma once

// The tree of display rows of a property list (XML or binary), with every text made up front so
// that the tree view only lays them out.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vostrel {

struct PlistNode
{
    int id = 0;           // pre-order number from 1 (the root)
    QString key;          // "Root", a dictionary key, or "Item N"
    QString type;         // "Dictionary", "Array", "Boolean", "Number", "Real", "String", "Date", "Data", ...
    QString value;        // the display text
    bool container = false; // dictionaries and arrays have a (possibly empty) list of children
    std::vector<PlistNode> children;
    qint64 count = 1;     // nodes in this subtree, itself included
    bool leftOut = false; // on the root: the list is larger than the tree, which holds its start

    struct Loaded;
    // None when the bytes are no property list, or one whose tree would be absurd: deeper than
    // maxDepth levels or more than maxNodes nodes (binary plists can share objects, so a few
    // hundred bytes can describe billions of nodes, or a cycle).
    static std::optional<Loaded> load(const QByteArray &bytes);

    static constexpr int maxDepth = 1000;
    static constexpr qint64 maxNodes = 4'000'000;
    // What is made for display: the first nodes of a larger tree (in the order shown) and the
    // start of a long XML form.
    static constexpr qint64 maxShownNodes = 250'000;
    static constexpr qsizetype maxXmlBytes = 4'194'304;
};

struct PlistNode::Loaded
{
    PlistNode tree;
    std::optional<QString> xml; // the XML form of a list that was not stored as XML
    bool xmlCut = false;        // xml holds only the first maxXmlBytes of that form
};

} // namespace vostrel
