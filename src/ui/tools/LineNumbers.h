#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace vostrel {

class DiffTextView;

// The line-number ruler beside a pane: the file's own line numbers, none on filler rows.
class LineNumbers : public QWidget
{
    Q_OBJECT
public:
    explicit LineNumbers(DiffTextView *tv, QWidget *parent = nullptr);

    // The label of row `row`: the side's line number of the row, empty on a filler row.
    QString label(int row) const;

    QPointer<DiffTextView> tv;
    // The side's line number of a row, 0 for none (set by the controller from its rows).
    std::function<int(int row)> numberOf;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace vostrel
