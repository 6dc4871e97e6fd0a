// The "formatters" group (beautifiers, the code highlighter, the message renderer) and the
// "dir size cache" group with the key-map chord check reported under it.

#include "controller/KeyMap.h"
#include "engine/files/DirSizeCache.h"
#include "platform/Paths.h"
#include "selftest/SelfTest.h"
#include "engine/render/CodePreview.h"
#include "engine/render/MsgParser.h"
#include "engine/render/TextFormat.h"

#include <QFile>

namespace vostrel {

// Feeds fixed inputs to the beautifiers, the highlighter, the message renderer, the size cache and
// the chord normaliser, and reports each comparison through check. Only the JSON and the chords
// are compared whole; the other texts are searched for fragments that must be present or absent.
// The cache part depends on order, since its second invalidation works on what the first one left.
void SelfTest::formatterChecks()
{
    header(QStringLiteral("formatters"));

    // The string "x,y:{" holds a comma, a colon and a brace, so breaking lines without tracking
    // quotes would split it. The empty {} and [] must stay closed on one line.
    const auto json = TextFormat::json(QStringLiteral(R"({"a":1,"b":[1,2,{"c":"x,y:{"}],"e":{},"f":[]})"));
    const QString jsonWanted = QStringLiteral("{\n"
                                              "  \"a\": 1,\n"
                                              "  \"b\": [\n"
                                              "    1,\n"
                                              "    2,\n"
                                              "    {\n"
                                              "      \"c\": \"x,y:{\"\n"
                                              "    }\n"
                                              "  ],\n"
                                              "  \"e\": {},\n"
                                              "  \"f\": []\n"
                                              "}");
    check(json == jsonWanted, QStringLiteral("json beautify: ") + json.value_or(QStringLiteral("nil")));

    const auto xml = TextFormat::xml(QStringLiteral(R"(<a><b>1</b><c x="2"/></a>)"));
    check(xml && xml->contains(QStringLiteral("\n    <b>1</b>")), QStringLiteral("xml beautify: ") + xml.value_or(QStringLiteral("nil")));

    // The semicolon inside 'a;b' must not end the statement, and lower-case keywords must keep
    // their case while still starting new lines.
    const QString sql = TextFormat::sql(QStringLiteral("select a,b from t where x=1 and y='a;b' order by a;insert into t values "
                                                       "(1,'x'),(2,'y');create table t (id int, name varchar(10,2), "
                                                       "primary key (id));"))
                            .value_or(QString());
    print(sql);
    check(!sql.contains(QStringLiteral("\nFROM")) && sql.contains(QStringLiteral("\nfrom t"))
              && sql.contains(QStringLiteral("\n    and y='a;b'")) && !sql.contains(QStringLiteral("values\n")),
          QStringLiteral("sql beautify"));
    // Commas at the outer level of the column list break the line, but the one inside
    // varchar(10,2) only gains a space.
    check(sql.contains(QStringLiteral("\n    id int,\n    name varchar(10, 2),\n    primary key (id)\n)")),
          QStringLiteral("sql create table"));

    // The markup must be escaped inside its span: "<a" comes out as "&lt;a", or a viewer would
    // take it for a real tag.
    const QString html = CodePreview::highlight(QStringLiteral(R"(<a href="x">t</a><!-- c -->)"), CodePreview::xml());
    check(html.contains(QStringLiteral("<span class=k>&lt;a</span>")) && html.contains(QStringLiteral("<span class=v>href</span>"))
              && html.contains(QStringLiteral("<span class=c>")),
          QStringLiteral("xml colouring"));

    // Runs only when the variable is set. A file that cannot be opened adds no result, neither
    // pass nor failure.
    if (qEnvironmentVariableIsSet("VSR_TEST_MSG")) {
        QFile file(qEnvironmentVariable("VSR_TEST_MSG"));
        if (file.open(QIODevice::ReadOnly)) {
            const auto text = MsgParser::render(file.readAll());
            print(text.value_or(QStringLiteral("nil")));
            check(text && text->contains(QStringLiteral("Subject: Hello msg")) && text->contains(QStringLiteral("Body line")),
                  QStringLiteral("msg parse"));
        }
    }
}

void SelfTest::dirSizeCacheChecks()
{
    header(QStringLiteral("dir size cache"));
    // One folder, its child, its parent and an unrelated path, each with its own size so that a
    // mix-up would show.
    DirSizeCache::store(QStringLiteral("/a/b"), 10);
    DirSizeCache::store(QStringLiteral("/a/b/c"), 20);
    DirSizeCache::store(QStringLiteral("/a"), 30);
    DirSizeCache::store(QStringLiteral("/z"), 40);

    DirSizeCache::invalidate({platform::localURL(QStringLiteral("/a/b"))}, false);
    check(!DirSizeCache::size(QStringLiteral("/a/b")) && !DirSizeCache::size(QStringLiteral("/a"))
              && DirSizeCache::size(QStringLiteral("/a/b/c")) == 20 && DirSizeCache::size(QStringLiteral("/z")) == 40,
          QStringLiteral("invalidate: folder + ancestors, keep children"));

    // By now /a/b and /a are already gone, so only the named folder and the unrelated /z are left
    // to look at.
    DirSizeCache::invalidate({platform::localURL(QStringLiteral("/a/b/c"))}, true);
    check(!DirSizeCache::size(QStringLiteral("/a/b/c")) && DirSizeCache::size(QStringLiteral("/z")) == 40,
          QStringLiteral("invalidate: unrelated stays"));

    // The stored forms: modifier words, never the chord symbols shown in menus.
    static constexpr std::pair<const char *, const char *> chords[] = {
        {"cmd+shift+Return", "shift+cmd+return"},
        {"shift++", "shift++"},
        {"alt+shift+return", "alt+shift+return"},
        {"cmd+alt+ctrl+x", "ctrl+alt+cmd+x"},
        {"num+", "num+"},
    };
    // One result covers all the rows. The expected order is ctrl, alt, shift, cmd, so
    // "cmd+alt+ctrl+x" becomes "ctrl+alt+cmd+x"; key names go to lower case, and in "shift++" the
    // last plus is the key itself.
    bool canonical = true;
    for (const auto &[in, out] : chords) {
        if (KeyMap::canonical(QString::fromUtf8(in)) != QString::fromUtf8(out)) {
            canonical = false;
            break;
        }
    }
    check(canonical, QStringLiteral("keymap canonical order"));
}

} // namespace vostrel
