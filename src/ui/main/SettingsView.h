#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;

namespace vostrel {

class AppSettings;

// One theme's preview in the settings window: a small pane in the theme's colours over its
// name. Clicking it selects the theme.
class ThemeSwatch : public QAbstractButton
{
    Q_OBJECT
public:
    ThemeSwatch(const QString &themeName, QWidget *parent = nullptr);

    QString themeName() const { return m_themeName; }
    // Drawn with the thick accent border.
    bool isCurrent() const { return m_current; }
    void setCurrent(bool current);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString m_themeName;
    bool m_current = false;
};

// The settings window's content: three tabs whose controls are bound straight to AppSettings,
// so every change is stored and shown at once; the view keeps no state of its own.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsView(AppSettings &s, QWidget *parent = nullptr);

    // Opens the settings tool window, or brings the open one to the front. A hidden or closed
    // window is not reused. Returns the window's view.
    static SettingsView *showWindow();

    // The work the window hands to other parts of the program; tests replace them. A hook left
    // empty leaves its button doing nothing.
    struct Hooks
    {
        // Shows the list of all commands with their chords over the main window.
        std::function<void()> showAllShortcuts;
        // Shows a file selected in the file manager.
        std::function<void(const QString &path)> revealFile;
        // Starts an update check made by the user.
        std::function<void()> checkForUpdates;
        // Lets the user pick an application; nothing when cancelled.
        std::function<std::optional<QString>()> chooseApplication;
    };
    static Hooks &hooks();

private:
    QWidget *makeAppearanceTab();
    QWidget *makeBehaviorTab();
    QWidget *makeEditorTab();
    QCheckBox *addToggle(QWidget *box, const QString &text, bool (AppSettings::*get)() const,
        void (AppSettings::*set)(bool), void (AppSettings::*changed)());
    void chooseEditor();

    void refreshSwatches();
    void refreshFontSize();
    void refreshLastCheck();
    void refreshEditor();

    AppSettings &s;
    QTabWidget *m_tabs = nullptr;
    QList<ThemeSwatch *> m_swatches;
    QSlider *m_fontSlider = nullptr;
    QLabel *m_fontLabel = nullptr;
    QLabel *m_lastCheck = nullptr;
    QLabel *m_editorPicture = nullptr;
    QLabel *m_editorName = nullptr;
    QPushButton *m_defaultEditor = nullptr;
    QLineEdit *m_editorField = nullptr;
};

} // namespace vostrel
