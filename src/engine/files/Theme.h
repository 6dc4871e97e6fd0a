#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace vostrel {

// The colour scheme of the panes and windows. The preference themeName picks one of the
// built-in themes by its display name. Main thread only.
struct Theme
{
    QString name;
    QColor background;
    std::optional<QColor> altBackground;
    QColor text;
    QColor dirText;
    QColor marked;
    QColor cursorActiveBg;
    QColor cursorActiveText;
    QColor cursorInactiveBorder;
    QColor headerBg;
    QColor headerText;
    QColor pathActiveBg;
    QColor pathActiveText;
    QColor pathInactiveBg;
    QColor pathInactiveText;
    QColor hiddenText;
    QColor archiveText;
    QColor execText;

    bool operator==(const Theme &) const = default;

    // Whether the background is dark (luma below one half); views pick the light or dark look
    // of windows and controls by it.
    bool isDark() const;

    static const Theme &classic();
    // Its name, known without building its colours.
    static QString classicName() { return QStringLiteral("Classic Light"); }
    static const Theme &dark();
    static const Theme &vespan();
    // Follows the application palette, so it is made anew on every call.
    static Theme system();
    // The four built-in themes in the order the settings window shows them.
    static QList<Theme> all();
    // The built-in theme with exactly this name (case and spacing count), else "Classic Light".
    static Theme named(const QString &name);
};

} // namespace vostrel
