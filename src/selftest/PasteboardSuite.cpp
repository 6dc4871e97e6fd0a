// Under "search", after the find checks: how a name with line breaks is drawn on one line and
// gets its breaks back in the rename field, how the editor setting of F4 resolves, and what the
// preview's copy would put on the clipboard (read from what it builds, so the user's clipboard
// keeps its content).

#include "ui/panes/VSTableView.h"
#include "controller/Kestrom.h"
#include "engine/files/Fmt.h"
#include "platform/Paths.h"
#include "selftest/Fixture.h"
#include "selftest/SelfTest.h"

#include <QImage>

namespace vostrel {

namespace {

// Checks the text helpers for names with line breaks, the lookup of the F4 editor and the content
// built for a copy from the preview. The text checks need only strings; the others first write
// small files under the given root. The editor lookup also needs a changed environment variable,
// which is put back before the result is reported.
const QChar LS(0x2028);
const QChar mark(0x21B5);

// Each condition is looked at only while the ones before it held.
bool editorChecks(const QString &share)
{
    const QString id = QStringLiteral("vsr-selftest-editor");
    const QString entry = share + QStringLiteral("/applications/") + id + QStringLiteral(".desktop");
    // The id alone must lead to a desktop file. The slash in the compared ending makes the whole
    // file name match, not just its tail.
    const auto byId = Kestrom::editorApp(id);
    if (!byId || !byId->endsWith(QStringLiteral("/") + id + QStringLiteral(".desktop")))
        return false;
    // With or without the ".desktop" ending, the id must give the same path.
    const auto byFile = Kestrom::editorApp(id + QStringLiteral(".desktop"));
    if (!byFile || *byFile != *byId)
        return false;
    // A full path to an entry comes back unchanged.
    const auto byPath = Kestrom::editorApp(entry);
    if (!byPath || *byPath != entry)
        return false;
    // A command with arguments, an unknown name and an empty setting must all give no desktop
    // entry.
    return !Kestrom::editorApp(QStringLiteral("code -w")) && !Kestrom::editorApp(QStringLiteral("No Such Editor Here"))
        && !Kestrom::editorApp(QString());
}

} // namespace

void SelfTest::pasteboardTests(const QString &root)
{
    // Two separators in a row, a newline and a tab in one name: each break becomes its own mark,
    // with no merging, and the tab becomes a space.
    const QString n1 = QStringLiteral("note") + LS + LS + QStringLiteral("Library\nx\ty.md");
    const QString d1 = QStringLiteral("note") + mark + mark + QStringLiteral("Library") + mark + QStringLiteral("x y.md");
    check(singleLine(n1) == d1 && singleLine(QStringLiteral("plain.txt")) == QStringLiteral("plain.txt"),
          QStringLiteral("names with line separators are drawn on one line"));

    const QString o1 = QStringLiteral("note") + LS + LS + QStringLiteral("Library.md");
    const QString e1 = QStringLiteral("note") + mark + QStringLiteral("Library.md");
    const QString r1 = QStringLiteral("note") + LS + QStringLiteral("Library.md");
    const QString ab = QStringLiteral("a") + mark + QStringLiteral("b");
    // The untouched text gets both separators back. With one of the two marks deleted, one
    // separator returns, and text without marks stays as typed. When the original had no breaks, a
    // mark in the new text is an ordinary character and is kept.
    check(restoringLineBreaks(singleLine(o1), o1) == o1 && restoringLineBreaks(QStringLiteral("plain.md"), o1) == QStringLiteral("plain.md")
              && restoringLineBreaks(QStringLiteral("note Library.md"), o1) == QStringLiteral("note Library.md")
              && restoringLineBreaks(e1, o1) == r1 && restoringLineBreaks(ab, QStringLiteral("plain")) == ab,
          QStringLiteral("rename field: an untouched name keeps its line separators, edited ones follow the text"));

    {
        // Editors are desktop entries; this one is found first for this step only.
        const QString share = root + QStringLiteral("/share");
        selftest::makePath(share + QStringLiteral("/applications"));
        selftest::writeText(share + QStringLiteral("/applications/vsr-selftest-editor.desktop"),
                            QStringLiteral("[Desktop Entry]\nType=Application\nName=Self-test editor\nExec=true %F\n"));
        // qgetenv gives an empty value both for an unset variable and for an empty one, so
        // presence is kept apart to restore the right state.
        const bool had = qEnvironmentVariableIsSet("XDG_DATA_DIRS");
        const QByteArray kept = qgetenv("XDG_DATA_DIRS");
        // An unset or empty variable stands for these two folders by the desktop convention. They
        // are spelled out because setting the variable replaces that default.
        const QByteArray rest = kept.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : kept;
        qputenv("XDG_DATA_DIRS", QFile::encodeName(share) + ':' + rest);
        // The result is held until the variable is restored, so whichever condition fails, the
        // later checks see the old environment.
        const bool ok = editorChecks(share);
        if (had)
            qputenv("XDG_DATA_DIRS", kept);
        else
            qunsetenv("XDG_DATA_DIRS");
        check(ok, QStringLiteral("F4 editor: desktop ids, .desktop paths and commands are told apart"));
    }

    const QString png = root + QStringLiteral("/pb.png");
    const QString txt = root + QStringLiteral("/pb.txt");
    // The sides differ, so a swapped width and height would show in the size check.
    QImage(4, 3, QImage::Format_ARGB32).save(png, "PNG");
    selftest::writeText(txt, QStringLiteral("x"));

    {
        const VSTableView::PasteboardContent content = VSTableView::pasteboardContent(platform::localURL(png));
        QFile file(png);
        const QByteArray own = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const QImage image = content.data ? qvariant_cast<QImage>(content.data->imageData()) : QImage();
        // The PNG data must be the file's own bytes, not a new encoding, and the decoded image
        // must be there beside it. An unreadable file fails on the empty test, so two empty arrays
        // cannot pass as equal. The data is used without a null test because picture being set
        // implies it.
        check(content.picture && !own.isEmpty() && content.data->data(QStringLiteral("image/png")) == own
                  && image.size() == QSize(4, 3),
              QStringLiteral("preview \u2318C: image goes on the clipboard as a picture (original + TIFF)"));
    }
    {
        const VSTableView::PasteboardContent content = VSTableView::pasteboardContent(platform::localURL(txt));
        const QList<QUrl> urls = content.data ? content.data->urls() : QList<QUrl>();
        // The file is offered as a URL and not as a picture; the list is tested before its first
        // element is read.
        check(!content.picture && !urls.isEmpty() && urls.first().fileName() == QStringLiteral("pb.txt"),
              QStringLiteral("preview \u2318C: other files go on the clipboard as the file"));
    }
}

} // namespace vostrel
