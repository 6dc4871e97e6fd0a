#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace vostrel {

// The user's preferences: read from the settings store once, written back on every
// assignment. One per process, main thread only.
class AppSettings : public QObject
{
    Q_OBJECT
public:
    static AppSettings &shared();

    QString themeName() const { return m_themeName; }
    double fontSize() const { return m_fontSize; }
    bool showHidden() const { return m_showHidden; }
    bool useTrash() const { return m_useTrash; }
    bool confirmDelete() const { return m_confirmDelete; }
    bool confirmCopy() const { return m_confirmCopy; }
    QString editorCommand() const { return m_editorCommand; }
    bool leftRightSwitchPanes() const { return m_leftRightSwitchPanes; }
    bool separateExtColumn() const { return m_separateExtColumn; }
    bool autoCheckUpdates() const { return m_autoCheckUpdates; }
    // Read from the store on every call; written by the update check.
    std::optional<QDateTime> lastUpdateCheck() const;

    void setThemeName(const QString &value);
    void setFontSize(double value);
    void setShowHidden(bool value);
    void setUseTrash(bool value);
    void setConfirmDelete(bool value);
    void setConfirmCopy(bool value);
    void setEditorCommand(const QString &value);
    void setLeftRightSwitchPanes(bool value);
    void setSeparateExtColumn(bool value);
    void setAutoCheckUpdates(bool value);

    // Rereads every property from the store (tests; start-up reads once on its own).
    void reload();
    // From now on assignments stay in this process and never reach the store: a walkthrough
    // sets the preferences it needs without depending on or changing the user's.
    void keepInMemory();
    bool writesThrough() const { return m_writesThrough; }

Q_SIGNALS:
    void themeNameChanged();
    void fontSizeChanged();
    void showHiddenChanged();
    void useTrashChanged();
    void confirmDeleteChanged();
    void confirmCopyChanged();
    void editorCommandChanged();
    void leftRightSwitchPanesChanged();
    void separateExtColumnChanged();
    void autoCheckUpdatesChanged();
    // Any property changed (sent after the new value is in place).
    void changed();

private:
    AppSettings();

    QString m_themeName;
    double m_fontSize = 12;
    bool m_showHidden = true;
    bool m_useTrash = true;
    bool m_confirmDelete = true;
    bool m_confirmCopy = true;
    QString m_editorCommand;
    bool m_leftRightSwitchPanes = true;
    bool m_separateExtColumn = false;
    bool m_autoCheckUpdates = true;
    bool m_writesThrough = true;
};

} // namespace vostrel
