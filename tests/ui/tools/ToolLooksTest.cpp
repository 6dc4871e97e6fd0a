// The tool windows as they are seen: readable in every built-in theme, names in their one-line
// form, and footers that say what a button will do. Each opens from the real main window.

#include "ui/main/MainWindow.h"
#include "ui/main/SettingsView.h"
#include "ui/dialogs/DialogRouter.h"
#include "ui/common/ElidingLabel.h"
#include "ui/tools/DiffEditorController.h"
#include "ui/tools/DiffEditorView.h"
#include "ui/tools/MultiRenameView.h"
#include "ui/tools/SyncView.h"
#include "ui/tools/ToolWindows.h"
#include "ui/viewer/ReadOnlyText.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/files/LocalVFS.h"
#include "engine/files/Theme.h"
#include "engine/panes/PaneModel.h"
#include "engine/tools/SyncModel.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace vostrel;
using namespace vostrel::test;

namespace tool_looks_test {

double luminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast ratio of text on its background, the text blended over it first.
double contrast(QColor text, const QColor &background)
{
    const double a = text.alphaF();
    text = QColor::fromRgbF(float(text.redF() * a + background.redF() * (1 - a)),
        float(text.greenF() * a + background.greenF() * (1 - a)),
        float(text.blueF() * a + background.blueF() * (1 - a)));
    const double l1 = luminance(text), l2 = luminance(background);
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

// What a widget's text is drawn on: the nearest widget up the tree that paints its background.
QColor backgroundOf(const QWidget *w)
{
    for (const QWidget *p = w; p; p = p->parentWidget())
        if (p->autoFillBackground() || p->isWindow())
            return p->palette().color(p->backgroundRole());
    return w->palette().color(QPalette::Window);
}

QColor colourOf(const QVariant &v, const QColor &fallback)
{
    if (v.canConvert<QBrush>() && v.value<QBrush>().style() != Qt::NoBrush)
        return v.value<QBrush>().color();
    if (v.canConvert<QColor>() && v.value<QColor>().isValid())
        return v.value<QColor>();
    return fallback;
}

// Every piece of enabled text on screen in the window whose contrast is below 3:1, described.
QStringList unreadable(QWidget *window)
{
    QStringList out;
    const auto check = [&](const QString &what, const QColor &text, const QColor &background) {
        const double ratio = contrast(text, background);
        if (ratio < 3.0)
            out.append(QStringLiteral("%1: %2 on %3 (%4)")
                           .arg(what, text.name(QColor::HexArgb), background.name())
                           .arg(ratio, 0, 'f', 2));
    };
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisible() || !w->isEnabled())
            continue;
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty())
            check(QStringLiteral("label “%1”").arg(label->text().left(40)),
                label->palette().color(label->foregroundRole()), backgroundOf(label));
        else if (auto *edit = qobject_cast<QLineEdit *>(w))
            check(QStringLiteral("field"), edit->palette().color(QPalette::Text), edit->palette().color(QPalette::Base));
        else if (auto *view = qobject_cast<QAbstractItemView *>(w); view && view->model()) {
            const QAbstractItemModel *model = view->model();
            const QColor text = view->palette().color(QPalette::Text), base = view->palette().color(QPalette::Base);
            for (int row = 0; row < std::min(model->rowCount(), 40); ++row)
                for (int column = 0; column < model->columnCount(); ++column) {
                    const QModelIndex index = model->index(row, column);
                    if (model->data(index, Qt::DisplayRole).toString().isEmpty())
                        continue;
                    check(QStringLiteral("row %1 “%2”").arg(row).arg(model->data(index).toString()),
                        colourOf(model->data(index, Qt::ForegroundRole), text),
                        colourOf(model->data(index, Qt::BackgroundRole), base));
                }
        }
    }
    return out;
}

struct LooksScene
{
    Kestrom &cmd = Kestrom::shared();
    MainWindow window { cmd, AppSettings::shared() };
    TempDir dir;

    LooksScene()
    {
        window.resize(1200, 800);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~LooksScene()
    {
        for (ToolWindow *w : ToolWindows::windows())
            w->closeDirectly();
        // The windows go at the next turns of the loop, as when a user closes them.
        waitUntil([] { return ToolWindows::windows().isEmpty(); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppSettings::shared().setThemeName(Theme::classic().name);
    }
    QList<FileItem> items(const QByteArray &sub)
    {
        QList<FileItem> list = await(LocalVFS().list(dir.url(sub)));
        list.removeIf([](const FileItem &it) { return it.isParentUp(); });
        return list;
    }
    ToolWindow *last() { return ToolWindows::windows().value(ToolWindows::windows().size() - 1); }
};

QLabel *footerOf(QWidget *view)
{
    for (QLabel *label : view->findChildren<QLabel *>())
        if (label->text().contains(QLatin1String("will be renamed")))
            return label;
    return nullptr;
}

MultiRenameView *openRename(LooksScene &scene, const QList<FileItem> &items)
{
    ToolWindows::openMultiRename(items, {});
    ToolWindow *window = scene.last();
    auto *view = window ? window->findChild<MultiRenameView *>() : nullptr;
    if (view)
        waitUntil([&] { return footerOf(view) != nullptr; });
    return view;
}

} // namespace tool_looks_test

using namespace tool_looks_test;

// Every tool window, in every built-in theme, shows its text readably: the preview of a rename
// with a problem and a changed name, the rows of a comparison, the settings.
TEST(ToolLooks, EveryToolWindowIsReadableInEveryTheme)
{
    LooksScene scene;
    scene.dir.write("rename/a.txt", "a");
    scene.dir.write("rename/b.txt", "b");
    scene.dir.write("rename/c.md", "c");
    scene.dir.write("left/only-left.txt", "l");
    scene.dir.write("left/both.txt", "left side");
    scene.dir.write("right/both.txt", "r");
    scene.dir.write("right/only-right.txt", "r");
    const QList<FileItem> renamed = scene.items("rename");

    for (const Theme &theme : Theme::all()) {
        SCOPED_TRACE(theme.name.toStdString());
        AppSettings::shared().setThemeName(theme.name);

        ToolWindows::openSettings();
        QWidget *settings = ToolWindows::settingsWindow();
        ASSERT_TRUE(settings && settings->isVisible());
        EXPECT_EQ(unreadable(settings).join(u'\n').toStdString(), "");

        // Changed names, unchanged ones and duplicates all in one preview.
        MultiRenameView *rename = openRename(scene, renamed);
        ASSERT_NE(rename, nullptr);
        QLineEdit *mask = rename->findChildren<QLineEdit *>().first();
        mask->setText(QStringLiteral("x"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return footerOf(rename) && footerOf(rename)->text().startsWith(u'0'); }));
        EXPECT_TRUE(rename->window()->isVisible());
        EXPECT_EQ(unreadable(rename->window()).join(u'\n').toStdString(), "");
        mask->setText(QStringLiteral("[N]-new"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return footerOf(rename) && footerOf(rename)->text().startsWith(u'3'); }));
        EXPECT_EQ(unreadable(rename->window()).join(u'\n').toStdString(), "");

        ToolWindows::openSync(scene.dir.url("left"), scene.dir.url("right"), scene.cmd);
        auto *sync = scene.last()->findChild<SyncView *>();
        ASSERT_NE(sync, nullptr);
        sync->compareButton->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sync->m->scanning && sync->m->rows.size() == 3; }, 20000));
        EXPECT_EQ(unreadable(sync->window()).join(u'\n').toStdString(), "");

        ToolWindows::openSearch(scene.dir.url(), scene.cmd);
        EXPECT_EQ(unreadable(scene.last()).join(u'\n').toStdString(), "");

        for (ToolWindow *w : ToolWindows::windows())
            w->closeDirectly();
        ASSERT_TRUE(waitUntil([] { return ToolWindows::windows().isEmpty(); }));
    }
}

// The settings window changes its look with the theme the user picks in it.
TEST(ToolLooks, TheSettingsWindowTakesTheThemePickedInIt)
{
    LooksScene scene;
    AppSettings::shared().setThemeName(Theme::classic().name);
    ToolWindows::openSettings();
    QWidget *settings = ToolWindows::settingsWindow();
    ASSERT_TRUE(settings && settings->isVisible());
    EXPECT_GT(settings->palette().color(QPalette::Window).lightness(), 128);
    for (const Theme &theme : { Theme::dark(), Theme::vespan(), Theme::classic() }) {
        SCOPED_TRACE(theme.name.toStdString());
        ThemeSwatch *swatch = nullptr;
        for (ThemeSwatch *s : settings->findChildren<ThemeSwatch *>())
            if (s->themeName() == theme.name)
                swatch = s;
        ASSERT_NE(swatch, nullptr);
        QTest::mouseClick(swatch, Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(AppSettings::shared().themeName(), theme.name);
        EXPECT_EQ(settings->palette().color(QPalette::Window).lightness() < 128, theme.isDark());
        EXPECT_EQ(unreadable(settings).join(u'\n').toStdString(), "");
    }
}

// A name with a line break shows in its one-line form in the comparison's rows.
TEST(ToolLooks, SynchronizeShowsALineBreakInANameAsTheMark)
{
    LooksScene scene;
    scene.dir.write("left/new\nline.txt", "n");
    scene.dir.write("left/plain.txt", "p");
    scene.dir.mkdir("right");
    ToolWindows::openSync(scene.dir.url("left"), scene.dir.url("right"), scene.cmd);
    QPointer<ToolWindow> window(scene.last());
    auto *sync = window->findChild<SyncView *>();
    ASSERT_NE(sync, nullptr);
    EXPECT_TRUE(window->isVisible());
    QTest::mouseClick(sync->compareButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sync->m->scanning && sync->m->rows.size() == 2; }, 20000));
    QStringList shown;
    const QAbstractItemModel *model = sync->table->model();
    for (int row = 0; row < model->rowCount(); ++row)
        shown.append(model->data(model->index(row, 1)).toString());
    shown.sort();
    EXPECT_EQ(shown, QStringList({ QStringLiteral("new\u21B5line.txt"), QStringLiteral("plain.txt") }));
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }));
}

// An empty name mask makes every new name a duplicate: the footer says that nothing will be
// renamed, in step with the disabled "Start!".
TEST(ToolLooks, TheRenameFooterCountsWhatStartWillDo)
{
    LooksScene scene;
    for (int i = 0; i < 14; ++i)
        scene.dir.write("many/file" + QByteArray::number(i) + ".txt", "x");
    MultiRenameView *rename = openRename(scene, scene.items("many"));
    ASSERT_NE(rename, nullptr);
    QPointer<QWidget> window(rename->window());
    ASSERT_TRUE(window->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QPushButton *start = nullptr;
    for (QPushButton *b : rename->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Start!"))
            start = b;
    ASSERT_NE(start, nullptr);
    QLineEdit *mask = rename->findChildren<QLineEdit *>().first();
    ASSERT_EQ(mask->text(), QStringLiteral("[N]"));

    const QString unchanged = footerOf(rename)->text();
    EXPECT_EQ(unchanged, QStringLiteral("0 of 14 will be renamed"));
    EXPECT_FALSE(start->isEnabled());

    // By keys: select the mask, delete it.
    mask->setFocus();
    QTest::keyClick(mask, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(mask, Qt::Key_Delete);
    ASSERT_TRUE(mask->text().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return footerOf(rename)->text() != unchanged; }));
    EXPECT_EQ(footerOf(rename)->text(), QStringLiteral("0 of 14 will be renamed: 14 new name(s) with a problem"));

    // A mask that works: all fourteen, and Start is on.
    QTest::keyClicks(mask, QStringLiteral("[N]-1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return footerOf(rename)->text() == QStringLiteral("14 of 14 will be renamed"); }));
    EXPECT_TRUE(start->isEnabled());
    QTest::keyClick(mask, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }));
}

namespace tool_looks_test {

// The colour a widget shows at a point, as drawn.
QColor drawnAt(QWidget *widget, QPoint at)
{
    return widget->grab().toImage().pixelColor(at);
}

// Whether two colours are near enough to be taken for one another.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
}

double distance(const QColor &a, const QColor &b)
{
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// The mean colour of what a widget draws.
QColor meanColour(QWidget *widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    double r = 0, g = 0, b = 0;
    const double n = double(image.width()) * image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
        }
    return QColor(int(r / n), int(g / n), int(b / n));
}

// Answers the next question box: records what its background is drawn in and what it says,
// then presses the button of that title.
struct BoxAnswer
{
    QString button;
    bool seen = false;
    QString text;
    QColor background;
    QColor windowRole;
    QTimer timer;

    explicit BoxAnswer(const QString &title)
        : button(title)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || seen || !box->isVisible())
                return;
            seen = true;
            text = box->text();
            windowRole = box->palette().color(QPalette::Window);
            background = drawnAt(box, QPoint(3, box->height() - 3));
            for (QAbstractButton *b : box->buttons())
                if (b->text() == button)
                    b->click();
        });
        timer.start();
    }
};

// The chosen segment of a choice of checkable buttons is drawn unlike the others.
void chosenStandsOut(QWidget *view)
{
    QList<QPushButton *> segments;
    for (QPushButton *b : view->findChildren<QPushButton *>())
        if (b->isCheckable())
            segments.append(b);
    ASSERT_GE(segments.size(), 2);
    ASSERT_TRUE(waitUntil([&] { return segments.first()->isVisible(); }));
    QPushButton *chosen = nullptr;
    QList<QColor> others;
    for (QPushButton *b : segments) {
        if (b->isChecked())
            chosen = b;
        else
            others.append(meanColour(b));
    }
    ASSERT_NE(chosen, nullptr);
    const QColor chosenColour = meanColour(chosen);
    for (const QColor &other : others)
        EXPECT_GT(distance(chosenColour, other), 40.0) << chosenColour.name().toStdString() << " against "
                                                        << other.name().toStdString();
}

} // namespace tool_looks_test

// The boxes and fields that draw their own frames, the chosen segment of a choice, and the
// questions asked in windows of their own: in every built-in theme they take its colours.
TEST(ToolLooks, FramedBoxesSegmentsAndQuestionsTakeTheThemesColours)
{
    LooksScene scene;
    scene.dir.write("sums/a.txt", "a");
    scene.dir.write("mk/a/x.txt", "new x");
    ASSERT_EQ(sh(QStringLiteral("cd '%1/mk' && bsdtar -czf ../one.tar.gz a").arg(scene.dir.qpath())), 0);
    scene.dir.write("t/a/x.txt", "old x");
    const QList<FileItem> sums = scene.items("sums");
    QList<FileItem> archives = scene.items("");
    archives.removeIf([](const FileItem &it) { return it.fileName() != QLatin1String("one.tar.gz"); });
    ASSERT_EQ(archives.size(), 1);

    for (const Theme &theme : Theme::all()) {
        SCOPED_TRACE(theme.name.toStdString());
        AppSettings::shared().setThemeName(theme.name);
        QCoreApplication::processEvents();
        const QPalette themed = scene.window.palette();
        if (theme.name != Theme::system().name) {
            EXPECT_EQ(themed.color(QPalette::Base).lightness() < 128, theme.isDark());
        }

        // The checksum report.
        scene.cmd.setDialog(Dialog(dialogs::Checksum { sums }));
        QWidget *view = scene.window.dialogRouter()->view();
        ASSERT_NE(view, nullptr);
        auto *report = view->findChild<ReadOnlyText *>();
        ASSERT_NE(report, nullptr);
        ASSERT_TRUE(waitUntil([&] { return report->isVisible(); }));
        QWidget *reportArea = report->textView()->viewport();
        EXPECT_TRUE(near(drawnAt(reportArea, QPoint(reportArea->width() - 4, reportArea->height() - 4)),
            themed.color(QPalette::Base)))
            << drawnAt(reportArea, QPoint(reportArea->width() - 4, reportArea->height() - 4)).name().toStdString();
        // Its algorithms: the chosen one stands out from the others.
        chosenStandsOut(view);
        scene.cmd.setDialog(std::nullopt);

        // The extra ssh options of a connection.
        scene.cmd.setDialog(Dialog(dialogs::Connections {}));
        view = scene.window.dialogRouter()->view();
        ASSERT_NE(view, nullptr);
        auto *options = view->findChild<QPlainTextEdit *>();
        ASSERT_NE(options, nullptr);
        ASSERT_TRUE(waitUntil([&] { return options->isVisible(); }));
        QWidget *optionsArea = options->viewport();
        EXPECT_TRUE(near(drawnAt(optionsArea, QPoint(optionsArea->width() - 4, optionsArea->height() - 4)),
            themed.color(QPalette::Base)))
            << drawnAt(optionsArea, QPoint(optionsArea->width() - 4, optionsArea->height() - 4)).name().toStdString();
        scene.cmd.setDialog(std::nullopt);

        // A message on the card: its text reads on the card.
        scene.cmd.setDialog(Dialog(dialogs::Message { QStringLiteral("Title"), QStringLiteral("Some words") }));
        view = scene.window.dialogRouter()->view();
        ASSERT_NE(view, nullptr);
        auto *message = view->findChild<QTextEdit *>();
        ASSERT_NE(message, nullptr);
        ASSERT_TRUE(waitUntil([&] { return message->isVisible(); }));
        EXPECT_GE(contrast(message->palette().color(QPalette::Text), themed.color(QPalette::Window)), 3.0)
            << message->palette().color(QPalette::Text).name().toStdString();
        scene.cmd.setDialog(std::nullopt);

        // The pack formats: the chosen one stands out from the others.
        scene.cmd.setDialog(Dialog(dialogs::Pack { sums }));
        view = scene.window.dialogRouter()->view();
        ASSERT_NE(view, nullptr);
        chosenStandsOut(view);
        scene.cmd.setDialog(std::nullopt);

        // The question of an unpack that would overwrite.
        {
            BoxAnswer answer(QStringLiteral("Cancel"));
            await(scene.cmd.executeUnpack(archives, scene.dir.qpath() + QStringLiteral("/t"), false));
            ASSERT_TRUE(answer.seen);
            EXPECT_TRUE(answer.text.contains(QStringLiteral("already exists"))) << answer.text.toStdString();
            EXPECT_EQ(answer.windowRole, themed.color(QPalette::Window));
            EXPECT_TRUE(near(answer.background, themed.color(QPalette::Window))) << answer.background.name().toStdString();
        }
        EXPECT_EQ(readFile(scene.dir.file("t/a/x.txt")), "old x");

        // The comparison's question about unsaved edits.
        {
            DiffEditorController diff(scene.dir.url("t/a/x.txt"), scene.dir.url("mk/a/x.txt"), true, true);
            BoxAnswer answer(QStringLiteral("Cancel"));
            EXPECT_EQ(diff.ask(DiffEditorController::Question::unsavedEdits, QStringLiteral("x.txt")),
                DiffEditorController::answerCancel);
            ASSERT_TRUE(answer.seen);
            EXPECT_EQ(answer.text, QStringLiteral("Save changes before closing?"));
            EXPECT_EQ(answer.windowRole, themed.color(QPalette::Window));
            EXPECT_TRUE(near(answer.background, themed.color(QPalette::Window))) << answer.background.name().toStdString();
        }
    }
}

// The comparison's count of difference blocks and the rename masks' help line are whole in
// a window of their usual size; at the smallest one the count is shortened with an ellipsis
// and the help line goes on in a second line, neither cut off.
TEST(ToolLooks, TheDiffCountAndTheRenameHelpAreWhole)
{
    LooksScene scene;
    QByteArray left, right;
    for (int i = 0; i < 400; ++i) {
        left += "line " + QByteArray::number(i) + "\n";
        right += (i % 3 == 0 ? "changed " : "line ") + QByteArray::number(i) + "\n";
    }
    scene.dir.write("left.txt", left);
    scene.dir.write("right.txt", right);
    ToolWindows::openDiff(scene.dir.url("left.txt"), scene.dir.url("right.txt"), QStringLiteral("left.txt"),
        QStringLiteral("right.txt"), true, true);
    ToolWindow *diffWindow = scene.last();
    ASSERT_NE(diffWindow, nullptr);
    auto *diff = diffWindow->findChild<DiffEditorView *>();
    ASSERT_NE(diff, nullptr);
    auto *count = dynamic_cast<ElidingLabel *>(diff->statusLabel);
    ASSERT_NE(count, nullptr);
    ASSERT_TRUE(waitUntil([&] { return count->text().endsWith(QStringLiteral("difference block(s)")); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(count->shownText(), count->text()) << count->width();
    diffWindow->resize(diffWindow->minimumSize());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    if (count->shownText() != count->text()) {
        EXPECT_TRUE(count->shownText().endsWith(u'\u2026')) << count->shownText().toStdString();
    }

    for (int i = 0; i < 3; ++i)
        scene.dir.write("rename/f" + QByteArray::number(i) + ".txt", "x");
    MultiRenameView *rename = openRename(scene, scene.items("rename"));
    ASSERT_NE(rename, nullptr);
    auto *hint = rename->findChild<QLabel *>(QStringLiteral("maskHint"));
    ASSERT_NE(hint, nullptr);
    const auto whole = [&] {
        QCoreApplication::processEvents();
        // Every line of the text in the label's room: wrapped where it is too long.
        const QRect needed = hint->fontMetrics().boundingRect(QRect(0, 0, hint->contentsRect().width(), 10000),
            Qt::TextWordWrap, hint->text());
        return needed.width() <= hint->contentsRect().width() && needed.height() <= hint->contentsRect().height()
            && hint->geometry().right() < rename->width();
    };
    EXPECT_TRUE(whole()) << hint->width() << " of " << rename->width();
    rename->window()->resize(rename->window()->minimumSize());
    EXPECT_TRUE(whole()) << hint->width() << " of " << rename->width();
}
