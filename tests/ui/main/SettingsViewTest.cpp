/*
 * Drives the settings view through its real widgets and checks both directions of the binding: a
 * click or key press must reach the shared AppSettings and, where it is checked, the settings
 * store, and a change made on AppSettings must show in the view again. The settings, the hooks and
 * the update manager are shared by the whole process, so the fixture puts those it depends on into
 * a known state before each of its tests. Work that leaves the view, such as an update check or
 * the choice of an application, goes through replaceable hooks that the tests fill with recording
 * lambdas. Some buttons act during the click and others later from the event loop; the latter are
 * awaited with waitUntil.
 */
#include "ui/main/SettingsView.h"

#include "TestSupport.h"
#include "ui/main/UpdateManager.h"
#include "controller/Kestrom.h"
#include "controller/KeyMap.h"
#include "ui/tools/ToolWindows.h"
#include "engine/files/AppSettings.h"
#include "engine/files/Theme.h"
#include "platform/SettingsStore.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace vostrel;
using vostrel::test::waitUntil;

namespace {

// Gives each test a freshly built, visible view over the shared settings. The view is destroyed
// with the fixture object, after TearDown.
class SettingsViewTest : public ::testing::Test
{
protected:
    // The starting values must be set before the view is built, and the tests count on them: theme
    // "Classic Light", size 12, no editor command. Removing the stored date is what makes the
    // update row begin at "Never checked".
    void SetUp() override
    {
        SettingsView::hooks() = saved;
        auto &s = AppSettings::shared();
        s.setThemeName(QStringLiteral("Classic Light"));
        s.setFontSize(12);
        s.setEditorCommand(QString());
        platform::SettingsStore::shared().remove(QStringLiteral("lastUpdateCheck"));
        view = std::make_unique<SettingsView>(s);
        view->show();
    }
    // Hooks set by the tests capture local variables by reference, so they must not outlive the
    // test body.
    void TearDown() override { SettingsView::hooks() = saved; }

    // Looks a child up by its object name. A missing widget is recorded as a failure but does not
    // stop the test, so the caller gets null and has to assert before using it if it wants to go
    // on safely.
    template <typename T> T *find(const QString &name)
    {
        T *w = view->findChild<T *>(name);
        EXPECT_TRUE(w) << name.toStdString();
        return w;
    }

    QList<ThemeSwatch *> swatches() { return view->findChildren<ThemeSwatch *>(); }

    // Copied while the fixture is constructed, before SetUp and the test body, so it holds the
    // hooks as they were before the test replaced any.
    SettingsView::Hooks saved = SettingsView::hooks();
    std::unique_ptr<SettingsView> view;
};

// Creates the folder if needed, replaces earlier content, and returns the full path so that the
// caller can remove the file again.
QString writeFile(const QString &dir, const QString &name, const QByteArray &content)
{
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    return f.fileName();
}

} // namespace

TEST_F(SettingsViewTest, ThreeTabsFirstShown)
{
    auto *tabs = view->findChild<QTabWidget *>();
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Appearance");
    EXPECT_EQ(tabs->tabText(1), "Behavior");
    EXPECT_EQ(tabs->tabText(2), "Editor && Keys"); // "&&" shows one "&"
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(SettingsViewTest, SwatchesFollowTheThemeName)
{
    // The swatches must come in the order of Theme::all(), since they are compared index by index.
    const auto list = swatches();
    ASSERT_EQ(list.size(), Theme::all().size());
    for (int i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i]->themeName(), Theme::all()[i].name);

    // Collects every marked swatch instead of the first one, so a comparison with a one-name list
    // also proves that no second swatch is marked.
    auto current = [&] {
        QStringList names;
        for (auto *s : swatches())
            if (s->isCurrent())
                names << s->themeName();
        return names;
    };
    EXPECT_EQ(current(), QStringList { "Classic Light" });

    // One click has to do three things: change the setting, move the mark and write the store.
    QTest::mouseClick(list[1], Qt::LeftButton);
    EXPECT_EQ(AppSettings::shared().themeName(), "Dark");
    EXPECT_EQ(current(), QStringList { "Dark" });
    EXPECT_EQ(platform::SettingsStore::shared().stringValue("themeName"), "Dark");

    // A stored name that matches no theme (names compare exactly) marks none.
    AppSettings::shared().setThemeName(QStringLiteral("dark"));
    EXPECT_TRUE(current().isEmpty());
}

TEST_F(SettingsViewTest, FontSizeSliderInWholeSteps)
{
    auto *slider = find<QSlider>("fontSize");
    auto *label = find<QLabel>("fontSizeLabel");
    EXPECT_EQ(label->text(), "12 pt");
    EXPECT_EQ(slider->minimum(), 9);
    EXPECT_EQ(slider->maximum(), 22);

    // The keys go through the slider's own handling: Home jumps to the minimum 9, Right adds one
    // step to give 10, End jumps to 22.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(AppSettings::shared().fontSize(), 9);
    EXPECT_EQ(label->text(), "9 pt");
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(AppSettings::shared().fontSize(), 10);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(AppSettings::shared().fontSize(), 22);
    EXPECT_EQ(label->text(), "22 pt");

    // A stored fraction shows cut toward zero.
    AppSettings::shared().setFontSize(14.7);
    EXPECT_EQ(label->text(), "14 pt");
}

TEST_F(SettingsViewTest, TogglesAreBoundBothWays)
{
    // One row per check box: its object name, the getter and setter of the setting, and the key in
    // the store. The key can differ from the object name, as with "separateExt" and "lrSwitch".
    struct Case
    {
        const char *name;
        bool (AppSettings::*get)() const;
        void (AppSettings::*set)(bool);
        const char *key;
    };
    const Case cases[] = {
        { "showHidden", &AppSettings::showHidden, &AppSettings::setShowHidden, "showHidden" },
        { "separateExtColumn", &AppSettings::separateExtColumn, &AppSettings::setSeparateExtColumn, "separateExt" },
        { "useTrash", &AppSettings::useTrash, &AppSettings::setUseTrash, "useTrash" },
        { "confirmDelete", &AppSettings::confirmDelete, &AppSettings::setConfirmDelete, "confirmDelete" },
        { "confirmCopy", &AppSettings::confirmCopy, &AppSettings::setConfirmCopy, "confirmCopy" },
        { "leftRightSwitchPanes", &AppSettings::leftRightSwitchPanes, &AppSettings::setLeftRightSwitchPanes,
            "lrSwitch" },
        { "autoCheckUpdates", &AppSettings::autoCheckUpdates, &AppSettings::setAutoCheckUpdates, "autoCheckUpdates" },
    };
    auto &s = AppSettings::shared();
    for (const auto &c : cases) {
        auto *toggle = find<QCheckBox>(QString::fromLatin1(c.name));
        ASSERT_TRUE(toggle);
        // The test works from whatever value is set. The click flips it and must reach both
        // setting and store; setting it back then proves the other direction and leaves the shared
        // setting as it was.
        const bool before = (s.*c.get)();
        EXPECT_EQ(toggle->isChecked(), before) << c.name;
        toggle->click();
        EXPECT_EQ((s.*c.get)(), !before) << c.name;
        EXPECT_EQ(platform::SettingsStore::shared().boolValue(QString::fromLatin1(c.key)), !before) << c.name;
        (s.*c.set)(before);
        EXPECT_EQ(toggle->isChecked(), before) << c.name;
    }
}

TEST_F(SettingsViewTest, LastCheckRowAndCheckNow)
{
    auto *label = find<QLabel>("lastCheck");
    EXPECT_EQ(label->text(), "Never checked");

    int checks = 0;
    // The label is refreshed by the changed() signal, so the date has to be stored before the
    // signal is emitted.
    SettingsView::hooks().checkForUpdates = [&] {
        // What a successful check does: store the date, announce the change.
        platform::SettingsStore::shared().setDate(
            QStringLiteral("lastUpdateCheck"), QDateTime(QDate(2024, 3, 7), QTime(9, 5)));
        Q_EMIT AppSettings::shared().changed();
        ++checks;
    };
    find<QPushButton>("checkNow")->click();
    EXPECT_EQ(checks, 0); // started as a task of its own, after the click returns
    ASSERT_TRUE(waitUntil([&] { return checks == 1; }));
    // Day first, with two digits for each part, so hour 9 and minute 5 show as 09:05.
    EXPECT_EQ(label->text(), "Last checked: 07.03.2024 09:05");
}

TEST_F(SettingsViewTest, CheckNowStartsAUserCheckByDefault)
{
    // This build has no update address: the user's check says so, with no request made.
    UpdateManager &updates = UpdateManager::shared();
    ASSERT_TRUE(updates.updateURL().isEmpty());
    QList<UpdateAlert> alerts;
    // The presenter receives the alert in place of a message box and captures a local list, so it
    // is taken out of the shared manager at the end.
    updates.setPresenter([&](const UpdateAlert &alert) {
        alerts.append(alert);
        return 0;
    });
    find<QPushButton>("checkNow")->click();
    ASSERT_TRUE(waitUntil([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts[0].message, "No update address is configured");
    EXPECT_EQ(find<QLabel>("lastCheck")->text(), "Never checked");
    updates.setPresenter({});
}

TEST_F(SettingsViewTest, EditorRowFollowsTheSetting)
{
    // The desktop entries and the default for text/plain are written to the folders named by the
    // XDG variables, where the lookup of applications finds them.
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    const QString entry = writeFile(apps, "vsrtest-texted.desktop",
        "[Desktop Entry]\nType=Application\nName=Texted\nIcon=accessories-text-editor\n");
    writeFile(qEnvironmentVariable("XDG_CONFIG_HOME"), "mimeapps.list",
        "[Default Applications]\ntext/plain=vsrtest-texted.desktop\n");
    writeFile(apps, "vsrtest-other.desktop", "[Desktop Entry]\nType=Application\nName=Other Editor\n");
    // The view was built before these files existed, and the command is already empty. Going
    // through a single space makes the value really change, so the name is looked up again.
    AppSettings::shared().setEditorCommand(QStringLiteral(" "));
    AppSettings::shared().setEditorCommand(QString());

    auto *name = find<QLabel>("editorName");
    auto *field = find<QLineEdit>("editorCommand");
    auto *reset = find<QPushButton>("defaultEditor");
    EXPECT_EQ(field->placeholderText(), "e.g. code -w");
    EXPECT_EQ(name->text(), "Texted"); // the default text editor
    EXPECT_FALSE(reset->isEnabled());

    field->setFocus();
    // The setting follows the typing itself; no Return and no change of focus is needed.
    QTest::keyClicks(field, "vim -g");
    EXPECT_EQ(AppSettings::shared().editorCommand(), "vim -g");
    EXPECT_EQ(name->text(), "Command");
    EXPECT_TRUE(reset->isEnabled());

    reset->click();
    EXPECT_EQ(AppSettings::shared().editorCommand(), "");
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(name->text(), "Texted");

    // An application can be given by its desktop id without the suffix or by the full path of its
    // entry. Both show the entry's Name, while the field keeps the text as it was set.
    for (const QString &setting : { QStringLiteral("vsrtest-other"), apps + "/vsrtest-other.desktop" }) {
        AppSettings::shared().setEditorCommand(setting);
        EXPECT_EQ(field->text(), setting);
        EXPECT_EQ(name->text(), "Other Editor") << setting.toStdString();
    }
    // An application that does not exist shows as a command.
    AppSettings::shared().setEditorCommand(apps + "/vsrtest-gone.desktop");
    EXPECT_EQ(name->text(), "Command");

    // Without a default text editor, an empty setting shows "Command" too.
    QFile::remove(entry);
    AppSettings::shared().setEditorCommand(QString());
    EXPECT_EQ(name->text(), "Command");
}

TEST_F(SettingsViewTest, ChooseAppSetsThePathAndCancelKeepsIt)
{
    std::optional<QString> answer = QStringLiteral("/usr/share/applications/vsrtest.desktop");
    // The hook reads answer at each call, so resetting it below turns the second click into a
    // cancelled choice.
    SettingsView::hooks().chooseApplication = [&] { return answer; };
    find<QPushButton>("chooseApp")->click();
    EXPECT_EQ(AppSettings::shared().editorCommand(), "/usr/share/applications/vsrtest.desktop");
    answer.reset();
    find<QPushButton>("chooseApp")->click();
    EXPECT_EQ(AppSettings::shared().editorCommand(), "/usr/share/applications/vsrtest.desktop");
}

TEST_F(SettingsViewTest, ShortcutButtons)
{
    // With no file there beforehand, its existence after the click proves that the export wrote
    // it.
    QFile::remove(KeyMap::configPath());
    QString revealed;
    SettingsView::hooks().revealFile = [&](const QString &path) { revealed = path; };
    find<QPushButton>("exportKeys")->click();
    EXPECT_EQ(revealed, KeyMap::configPath());
    EXPECT_TRUE(QFile::exists(KeyMap::configPath()));

    // The settings window closes first, then the list of shortcuts opens over the main window.
    Kestrom &k = Kestrom::shared();
    // A dialog left open would satisfy the wait below at once, whatever the button did.
    k.setDialog(std::nullopt);
    find<QPushButton>("showAllShortcuts")->click();
    ASSERT_TRUE(waitUntil([&] { return k.dialog().has_value(); }));
    EXPECT_TRUE(std::holds_alternative<dialogs::Keys>(*k.dialog()));
    EXPECT_FALSE(view->isVisible());
    k.setDialog(std::nullopt);

    // Without the part that does the work, the button does nothing.
    view->show();
    // An empty hook has to be checked for before it is called.
    SettingsView::hooks().showAllShortcuts = {};
    find<QPushButton>("showAllShortcuts")->click();
    // Lets work posted by the click run first, so that finding nothing changed means something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(k.dialog().has_value());
}

// Uses showWindow() without the fixture, as the subject is the window's lifetime: one instance
// while open, destroyed on closing by Esc or by close(), built anew afterwards.
TEST(SettingsWindow, OneWindowClosedByEsc)
{
    SettingsView *first = SettingsView::showWindow();
    ASSERT_TRUE(first);
    QWidget *window = first->window();
    EXPECT_EQ(window, ToolWindows::settingsWindow());
    EXPECT_EQ(window->windowTitle(), "Settings");
    EXPECT_EQ(window->size(), QSize(680, 520));
    EXPECT_EQ(window->minimumSize(), QSize(600, 440));
    // Closing the settings must not count towards the application quitting with its last window.
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(SettingsView::showWindow(), first);

    // Becomes null when the view is destroyed, which shows real deletion and not just hiding; the
    // raw pointer must not be used after that.
    QPointer<SettingsView> guard(first);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(first, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); })); // closed and gone

    // A closed window is not reused; the new one shows the first tab again.
    SettingsView *second = SettingsView::showWindow();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->findChild<QTabWidget *>()->currentIndex(), 0);
    QPointer<SettingsView> secondGuard(second);
    second->window()->close();
    EXPECT_TRUE(waitUntil([&] { return secondGuard.isNull(); }));
}
