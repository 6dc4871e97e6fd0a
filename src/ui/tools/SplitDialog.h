#pragma once

// Asks for the part size and the destination folder, then splits the file under the cursor
// as a busy job once the dialog has closed.

#include "engine/files/FileItem.h"

#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class QButtonGroup;
class QLabel;
class QLineEdit;

namespace vostrel {

class DialogButtons;
class Kestrom;

class SplitDialog : public QWidget
{
    Q_OBJECT
public:
    SplitDialog(Kestrom &cmd, const FileItem &item, QWidget *parent = nullptr);

    // 1024, 1048576, 1073741824 for KB, MB, GB.
    static qint64 unitFactor(int unit);
    // The part size of an amount text ("," reads as "."); nothing when it is not a positive
    // number, below one byte or beyond a 64-bit count.
    static std::optional<qint64> partBytes(const QString &amount, int unit);
    static qint64 partCount(qint64 size, qint64 partBytes);
    // The shortest decimal form: 10, 4095, 1.44.
    static QString amountText(double value);
    static constexpr int kMaxParts = 999;

    QLineEdit *amountField() const { return m_amount; }
    QLineEdit *destField() const { return m_dest; }
    QButtonGroup *unitPicker() const { return m_unit; }
    QLabel *countLabel() const { return m_count; }
    DialogButtons *buttons() const { return m_buttons; }

    // Split the file into a folder (the dialog is closed by then); runs the busy job and reports.
    static QCoro::Task<void> run(Kestrom &cmd, FileItem item, QString dest, qint64 partSize);

private:
    void refresh();
    void go();

    Kestrom &m_cmd;
    FileItem m_item;
    QLineEdit *m_amount;
    QButtonGroup *m_unit;
    QLabel *m_count;
    QLineEdit *m_dest;
    DialogButtons *m_buttons;
};

} // namespace vostrel
