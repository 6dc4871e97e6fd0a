#pragma once

// Shows what a selection of numbered parts joins into and asks for the destination folder,
// then joins them as a busy job once the dialog has closed.

#include "engine/files/FileItem.h"

#include <QUrl>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace vostrel {

class DialogButtons;
class Kestrom;

class CombineDialog : public QWidget
{
    Q_OBJECT
public:
    CombineDialog(Kestrom &cmd, const QList<FileItem> &items, QWidget *parent = nullptr);

    std::optional<QString> problem() const { return m_problem; }
    const QList<QUrl> &parts() const { return m_parts; }
    // Parts that may be left from an earlier split; joined only when the user ticks the box.
    const QList<QUrl> &doubtfulParts() const { return m_doubtful; }
    QCheckBox *alsoDoubtfulBox() const { return m_alsoDoubtful; }
    // What Combine joins now.
    QList<QUrl> chosenParts() const;
    QByteArray outName() const { return m_outName; }
    QLineEdit *destField() const { return m_dest; }
    QLabel *captionLabel() const { return m_caption; }
    DialogButtons *buttons() const { return m_buttons; }

    // The output in a folder: the name itself, or "<base> (combined).<ext>" when the name is
    // taken.
    static QUrl outputURL(const QUrl &folder, const QByteArray &outName);

    static QCoro::Task<void> run(Kestrom &cmd, QList<QUrl> parts, QByteArray outName, QString dest);

private:
    void go();
    void showCaption();

    Kestrom &m_cmd;
    std::optional<QString> m_problem;
    QList<QUrl> m_parts;
    QList<QUrl> m_doubtful;
    QCheckBox *m_alsoDoubtful = nullptr;
    QByteArray m_outName;
    QLabel *m_caption = nullptr;
    QLineEdit *m_dest = nullptr;
    DialogButtons *m_buttons;
};

} // namespace vostrel
