// The SQL member of TextFormat: its own small tokenizer and a layout that changes only white
// space, so every token reaches the output exactly as it was written.
#include "engine/render/TextFormat.h"

#include <QHash>
#include <QStringList>

namespace vostrel {

namespace {

const QSet<QString> &lineStartWords()
{
    static const QSet<QString> set { "SELECT", "FROM",   "WHERE",    "HAVING", "LIMIT", "OFFSET", "UNION",
                                     "VALUES", "SET",    "INSERT",   "REPLACE", "UPDATE", "DELETE", "CREATE",
                                     "ALTER",  "DROP",   "LOCK",     "UNLOCK", "TRUNCATE", "BEGIN", "COMMIT",
                                     "USE",    "GRANT",  "WITH",     "JOIN",   "LEFT",  "RIGHT",  "INNER",
                                     "CROSS",  "FULL",   "NATURAL",  "GROUP",  "ORDER", "RETURNING" };
    return set;
}

const QSet<QString> &joinPrefix()
{
    static const QSet<QString> set { "LEFT", "RIGHT", "INNER", "OUTER", "CROSS", "FULL", "NATURAL" };
    return set;
}

const QSet<QString> &listClauses()
{
    static const QSet<QString> set { "SELECT", "GROUP", "ORDER", "SET", "VALUES" };
    return set;
}

// A keyword that stays on the line of the word before it.
bool glued(const QString &word, const QString &previous)
{
    // Each entry maps a word to the previous words that hold it on their line, as in FOR UPDATE,
    // ON DELETE or OR REPLACE. Both arguments must already be in upper case.
    static const QHash<QString, QStringList> pairs {
        { "FROM", { "DELETE" } },       { "UPDATE", { "KEY", "FOR" } },
        { "SET", { "ON", "CHARACTER" } }, { "DELETE", { "ON" } },
        { "DROP", { "ON" } },           { "CREATE", { "DEFAULT" } },
        { "REPLACE", { "OR" } },        { "SELECT", { "UNION", "ALL", "INSERT", "INTO" } },
        { "LEFT", { "OUTER" } },        { "RIGHT", { "OUTER" } },
    };
    if (word == u"JOIN")
        return joinPrefix().contains(previous);
    const auto it = pairs.find(word);
    return it != pairs.end() && it->contains(previous);
}

// A digit cannot start a word, so 42 is copied character by character in sql() and never reaches
// word(). Units above 127 count, which keeps both halves of a surrogate pair in one token.
inline bool isWordStart(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'$' || c == u'@' || c == u'_' || c > 127;
}

inline bool isWordChar(char16_t c)
{
    return isWordStart(c) || (c >= u'0' && c <= u'9');
}

// Holds the output and the state that decides its line breaks. sql() also changes the fields
// directly: white space only sets pendingSpace, and the next token turns it into one space or
// drops it.
class SqlLayout
{
public:
    explicit SqlLayout(qsizetype n) { out.reserve(n + n / 4); }

    // Does not merge with a break already made: two calls in a row leave an empty line. That is
    // why word() and the comment branches of sql() look at atLineStart first.
    void newline(int k)
    {
        qsizetype end = out.size();
        while (end > 0 && out[end - 1] == u' ')
            --end;
        out.truncate(end);
        if (!out.isEmpty())
            out += u'\n';
        out += QString(k, u' ');
        atLineStart = true;
        pendingSpace = false;
        lineIndent = k;
    }

    void separate()
    {
        if (!atLineStart && pendingSpace)
            out += u' ';
    }

    void write(QStringView token)
    {
        out += token;
        atLineStart = false;
        pendingSpace = false;
    }

    void word(QStringView token)
    {
        const QString w = token.toString().toUpper();
        if (depth == 0) {
            // The indent of the new line, or -1 for no break. In WHERE a BETWEEN 1 AND 5 AND b,
            // numbers do not change previous, so it is still BETWEEN at the first AND, which
            // stays; at the second it is AND, and that one breaks at 4.
            int breakAt = -1;
            if (lineStartWords().contains(w) && !glued(w, previous))
                breakAt = 0;
            else if ((w == u"AND" || w == u"OR") && (clause == u"WHERE" || clause == u"HAVING" || clause == u"ON")
                     && previous != u"BETWEEN" && previous != u"ON")
                breakAt = 4;
            else if (w == u"ON" && clause == u"JOIN")
                breakAt = 4;
            // After a comment or a semicolon the output already stands at column 0, and another
            // break would add an empty line. breakAt keeps its value, so the clause is still
            // updated below.
            if (breakAt >= 0 && !out.isEmpty() && !(atLineStart && lineIndent == breakAt))
                newline(breakAt);
            // A glued word leaves the clause alone: in DELETE FROM it remains DELETE. The join
            // words all become JOIN so that the next ON is recognised; ON then takes its place and
            // lets AND and OR break as they do in WHERE.
            if (breakAt >= 0 && lineStartWords().contains(w)) {
                static const QSet<QString> joins { "LEFT", "RIGHT", "INNER", "CROSS", "FULL", "NATURAL", "JOIN" };
                clause = joins.contains(w) ? QStringLiteral("JOIN") : w;
            } else if (w == u"JOIN") {
                clause = QStringLiteral("JOIN");
            } else if (w == u"ON" && clause == u"JOIN") {
                clause = QStringLiteral("ON");
            }
            if (statementWords.size() < 3)
                statementWords.append(w);
        }
        separate();
        write(token);
        previous = w;
    }

    QString out;
    bool atLineStart = true;
    bool pendingSpace = false;
    int lineIndent = 0;
    int depth = 0;
    QString clause;
    QString previous;
    QStringList statementWords;
    bool columnList = false;
};

} // namespace

// One pass in which each branch takes a token and moves i past it. An unclosed quote or block
// comment runs to the end of the text instead of failing, and empty input gives a single line
// break.
std::optional<QString> TextFormat::sql(QStringView t)
{
    const qsizetype n = t.size();
    const char16_t *s = reinterpret_cast<const char16_t *>(t.utf16());
    SqlLayout L(n);
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = s[i];
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            L.pendingSpace = true;
            ++i;
        } else if (c == u'"' || c == u'\'' || c == u'`') {
            qsizetype j = i + 1;
            while (j < n) {
                // A backslash hides the character after it, except between backticks. As the last
                // character of the text it moves j to n + 1, which the min after the loop brings
                // back to n.
                if (s[j] == u'\\' && c != u'`') {
                    j += 2;
                } else if (s[j] == c) {
                    // A doubled quote is skipped as a pair, so 'it''s' stays one token.
                    if (j + 1 < n && s[j + 1] == c) {
                        j += 2;
                    } else {
                        ++j;
                        break;
                    }
                } else {
                    ++j;
                }
            }
            j = std::min(j, n);
            L.separate();
            L.write(t.sliced(i, j - i));
            i = j;
        } else if (c == u'#' || (c == u'-' && i + 1 < n && s[i + 1] == u'-')) {
            qsizetype j = t.indexOf(u'\n', i);
            if (j < 0)
                j = n;
            if (!L.atLineStart)
                L.newline(L.lineIndent);
            L.write(t.sliced(i, j - i));
            // Without this break the next token would become part of the comment.
            L.newline(L.depth == 0 ? 0 : L.lineIndent);
            i = j;
        } else if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
            qsizetype k = i + 2 < n ? t.indexOf(u"*/", i + 2) : -1;
            const qsizetype j = k < 0 ? n : k + 2;
            if (L.depth == 0 && !L.atLineStart)
                L.newline(0);
            L.separate();
            L.write(t.sliced(i, j - i));
            if (L.depth == 0)
                L.newline(0);
            i = j;
        } else if (isWordStart(c)) {
            qsizetype j = i + 1;
            while (j < n && isWordChar(s[j]))
                ++j;
            L.word(t.sliced(i, j - i));
            i = j;
        } else if (c == u'(') {
            // For CREATE TABLE t (a INT, b DECIMAL(8, 2)) the outer parenthesis and the comma
            // after INT each start a line at 4. The comma in (8, 2) is at depth 2 and gets only a
            // space, and the last parenthesis returns to column 0.
            if (L.depth == 0 && L.statementWords.size() >= 2 && L.statementWords[0] == u"CREATE"
                && L.statementWords[1] == u"TABLE")
                L.columnList = true;
            L.separate();
            L.write(u"(");
            ++L.depth;
            L.previous = QStringLiteral("(");
            if (L.columnList && L.depth == 1)
                L.newline(4);
            ++i;
        } else if (c == u')') {
            if (L.depth == 1 && L.columnList) {
                L.columnList = false;
                L.newline(0);
            }
            L.write(u")");
            // An unmatched closing parenthesis leaves depth at 0, so the keywords after it still
            // break.
            if (L.depth > 0)
                --L.depth;
            L.previous = QStringLiteral(")");
            ++i;
        } else if (c == u',') {
            L.write(u",");
            if (L.depth == 0) {
                if (listClauses().contains(L.clause))
                    L.newline(4);
                else
                    L.pendingSpace = true;
            } else if (L.depth == 1 && L.columnList) {
                L.newline(4);
            } else {
                L.pendingSpace = true;
            }
            ++i;
        } else if (c == u';') {
            L.write(u";");
            L.statementWords.clear();
            L.newline(0);
            // Added directly to leave one empty line between statements.
            L.out += u'\n';
            L.atLineStart = true;
            // Resetting depth confines an unclosed parenthesis to its own statement.
            L.depth = 0;
            L.columnList = false;
            L.previous.clear();
            L.clause.clear();
            ++i;
        } else {
            L.separate();
            L.write(t.sliced(i, 1));
            ++i;
        }
    }
    qsizetype end = L.out.size();
    while (end > 0 && L.out[end - 1] == u'\n')
        --end;
    L.out.truncate(end);
    L.out += u'\n';
    return L.out;
}

} // namespace vostrel
