#pragma once

// A selectable, read-only monospaced text: the database browser's own stand-in for the viewer's
// read-only text view, until that is wired in.

#include <QPlainTextEdit>

namespace vostrel {

class DBReadOnlyText : public QPlainTextEdit
{
    Q_OBJECT

public:
    DBReadOnlyText(int fontSize, bool wrap, bool takesFocus, QWidget *parent = nullptr);
    void setShownText(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_takesFocus;
};

} // namespace vostrel
