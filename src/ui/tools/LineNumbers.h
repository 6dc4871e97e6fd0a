#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace vostrel {

class DiffTextView;

// The line-number ruler beside a pane: the file's own line numbers, none on filler rows.
class LineNumbers : public QWidget
{
    Q_OBJECT
public:
    explicit LineNumbers(DiffTextView *tv, QWidget *parent = nullptr);

    QStringList labels;
    QPointer<DiffTextView> tv;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace vostrel
