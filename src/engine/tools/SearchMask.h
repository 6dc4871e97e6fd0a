#pragma once

// The mask language of Find Files: "include | exclude folder/". Names are matched in lower
// case by shell wildcards ("*", "?", "[set]", backslash quoting), where "*" and "?" also match
// "/" and a leading ".", as fnmatch does without flags.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace vostrel {

struct SearchMask
{
    QStringList include; // at least one must match; empty matches every name
    QStringList exclude; // none may match
    QStringList pruneDirs; // folders neither reported nor entered

    // Folders of tools and caches that users rarely want to search.
    static const QStringList junkDirs;

    SearchMask() = default;
    SearchMask(const QString &mask, bool skipJunk);

    // Whether any pattern matches the (already lower-cased) name; false for an empty list.
    static bool any(const QStringList &patterns, const QString &name);
    // The same for a name given as its exact bytes: a valid UTF-8 name is lower-cased and matched
    // by characters; any other name byte by byte, with only ASCII letters lower-cased.
    static bool anyBytes(const QStringList &patterns, const QByteArray &name);

    // One pattern against one name, both already lower-cased.
    static bool match(const QString &pattern, const QString &name);

    // The name as the mask tests it: lower-cased, as characters or, when it is no valid UTF-8,
    // as bytes.
    struct Name
    {
        std::u32string chars;
        bool bytes = false;
    };
    static Name lowerName(const QByteArray &name);

    // include/exclude test of an entry name, and the pruning test of a folder name.
    bool takes(const Name &name) const;
    bool prunes(const Name &name) const;

private:
    // The lists in the two forms a name can take, made once.
    struct Compiled
    {
        std::vector<std::u32string> chars;
        std::vector<std::u32string> bytes;
    };
    static Compiled compile(const QStringList &patterns);
    static bool any(const Compiled &patterns, const Name &name);
    Compiled m_include, m_exclude, m_prune;
};

} // namespace vostrel
