#pragma once

// Turning a file's bytes into text and finding the matching lines in it. Any thread; one
// matcher is shared, read-only, by all threads of a search.

#include "engine/tools/SearchHit.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace vostrel {

struct TextMatcher
{
    QRegularExpression regex;
    // A plain search for ASCII text is found without the regular expression: its machinery
    // costs thousands of steps per match, more than a whole small file takes to walk. Empty
    // when the regular expression must do the work.
    QString literal;
    bool literalCaseSensitive = true;

    // Matches after which counting stops.
    static constexpr qint64 kMaxCount = 1000000;
    // How many steps one match attempt may take: a runaway pattern ends its file, not the search.
    static constexpr int kMatchLimit = 10000000;

    // UTF-16 by its byte-order mark; else nothing for a 0 byte in the first 8192 bytes (binary);
    // else UTF-8, Windows-1250, then Latin-1.
    static std::optional<QString> decode(const QByteArray &bytes);

    struct Scan
    {
        qint64 count = 0;
        QList<SearchHit> hits;
    };
    Scan scan(const QString &text, int maxHits) const;
    // The same scan of text that is plain ASCII bytes, without decoding it first: nothing when
    // the text holds another byte or the search needs the regular expression.
    std::optional<Scan> scanAscii(QByteArrayView bytes, int maxHits) const;

    // The matcher for a search text, or nothing when the pattern does not compile. A
    // whole-words guard goes only around a pattern that compiles on its own.
    static std::optional<TextMatcher> make(const QString &text, bool regex, bool caseSensitive, bool wholeWords);
};

} // namespace vostrel
