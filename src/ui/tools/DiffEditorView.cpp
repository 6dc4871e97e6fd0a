/*
 * Builds the diff window's toolbar, title row and page stack, and keeps them in step with the
 * controller. Buttons, boxes and shortcuts call straight into the controller and change nothing in
 * the view themselves. The way back is its changed() signal, on which refreshState() reads the
 * whole state again and sets enabled buttons, titles, status and the page shown. The state
 * therefore lives in the controller, and the widgets merely mirror it.
 */
#include "ui/tools/DiffEditorView.h"

#include "ui/common/ElidingLabel.h"
#include "ui/tools/DiffContainer.h"
#include "ui/tools/DiffEditorController.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vostrel {

namespace {

// Made without a parent; the layout it is added to gives it one, and with it an owner.
QFrame *line(QFrame::Shape shape)
{
    auto *f = new QFrame;
    f->setFrameShape(shape);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

} // namespace

DiffEditorView::DiffEditorView(
    DiffEditorController *ctl, const QString &leftTitle, const QString &rightTitle, QWidget *parent)
    : QWidget(parent), m_ctl(ctl), m_leftTitle(leftTitle), m_rightTitle(rightTitle)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(10, 6, 10, 6);
    bar->setSpacing(10);
    prevButton = new QPushButton(QStringLiteral("▲ Prev"));
    nextButton = new QPushButton(QStringLiteral("▼ Next"));
    copyRightButton = new QPushButton(QStringLiteral("→ Copy block"));
    copyRightButton->setToolTip(QStringLiteral("Copy the current block from the left file to the right one"));
    copyLeftButton = new QPushButton(QStringLiteral("← Copy block"));
    copyLeftButton->setToolTip(QStringLiteral("Copy the current block from the right file to the left one"));
    // Its whole text while the window has room for it, else shortened at its end.
    statusLabel = new ElidingLabel(Qt::ElideRight);
    QFont bold = statusLabel->font();
    bold.setBold(true);
    statusLabel->setFont(bold);
    ignoreWSBox = new QCheckBox(QStringLiteral("Ignore whitespace"));
    ignoreCaseBox = new QCheckBox(QStringLiteral("Ignore case"));
    saveLeftButton = new QPushButton(QStringLiteral("Save left"));
    saveRightButton = new QPushButton(QStringLiteral("Save right"));
    // The list type is spelled out because the members are pointers to different widget classes,
    // from which no common type is deduced.
    for (QWidget *w : std::initializer_list<QWidget *> { prevButton, nextButton, copyRightButton, copyLeftButton,
             statusLabel })
        bar->addWidget(w);
    bar->addStretch(1);
    for (QWidget *w :
        std::initializer_list<QWidget *> { ignoreWSBox, ignoreCaseBox, saveLeftButton, saveRightButton })
        bar->addWidget(w);
    // A click on a button leaves the keyboard focus in the pane, so typing can go on after a copy
    // or a save.
    for (QPushButton *b : { prevButton, nextButton, copyRightButton, copyLeftButton, saveLeftButton, saveRightButton })
        b->setFocusPolicy(Qt::NoFocus);
    outer->addLayout(bar);
    outer->addWidget(line(QFrame::HLine));

    auto *titles = new QHBoxLayout;
    titles->setContentsMargins(0, 3, 0, 3);
    titles->setSpacing(0);
    leftTitleLabel = new QLabel;
    rightTitleLabel = new QLabel;
    for (QLabel *l : { leftTitleLabel, rightTitleLabel }) {
        l->setFont(bold);
        l->setContentsMargins(8, 0, 0, 0);
    }
    titles->addWidget(leftTitleLabel, 1);
    auto *sep = line(QFrame::VLine);
    sep->setFixedHeight(14);
    titles->addWidget(sep);
    titles->addWidget(rightTitleLabel, 1);
    outer->addLayout(titles);
    outer->addWidget(line(QFrame::HLine));

    // The order in which pages are added is their index in refreshState(): 0 progress, 1 message,
    // 2 panes.
    content = new QStackedWidget;
    auto *busy = new QProgressBar;
    // An empty range makes the bar show activity without a percentage.
    busy->setRange(0, 0);
    busy->setMaximumWidth(160);
    auto *busyPage = new QWidget;
    auto *busyLayout = new QVBoxLayout(busyPage);
    busyLayout->addStretch(1);
    busyLayout->addWidget(busy, 0, Qt::AlignHCenter);
    busyLayout->addStretch(1);
    messageLabel = new QLabel;
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    messageLabel->setForegroundRole(QPalette::PlaceholderText);
    content->addWidget(busyPage);
    content->addWidget(messageLabel);
    content->addWidget(ctl->container());
    outer->addWidget(content, 1);

    // The controller is the context object, so these connections end with it and the captured
    // pointer is not used afterwards.
    connect(prevButton, &QPushButton::clicked, ctl, [ctl] { ctl->go(-1); });
    connect(nextButton, &QPushButton::clicked, ctl, [ctl] { ctl->go(1); });
    // current() is read at the time of the click, not when the connection is made. True copies
    // from left to right, false the other way.
    connect(copyRightButton, &QPushButton::clicked, ctl, [ctl] { ctl->copyBlock(ctl->current(), true); });
    connect(copyLeftButton, &QPushButton::clicked, ctl, [ctl] { ctl->copyBlock(ctl->current(), false); });
    connect(ignoreWSBox, &QCheckBox::toggled, ctl, &DiffEditorController::setIgnoreWS);
    connect(ignoreCaseBox, &QCheckBox::toggled, ctl, &DiffEditorController::setIgnoreCase);
    connect(saveLeftButton, &QPushButton::clicked, ctl, [ctl] { ctl->save(ctl->left()); });
    connect(saveRightButton, &QPushButton::clicked, ctl, [ctl] { ctl->save(ctl->right()); });
    // Window context lets the keys work wherever the focus is in the window, unless the focused
    // pane claims them for itself.
    auto shortcut = [this](const QKeySequence &keys, std::function<void()> action) {
        auto *s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, std::move(action));
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Up), [ctl] { ctl->go(-1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Down), [ctl] { ctl->go(1); });
    // One key saves both sides, but a side without edits is not written again.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), [ctl] {
        if (ctl->left().dirty)
            ctl->save(ctl->left());
        if (ctl->right().dirty)
            ctl->save(ctl->right());
    });
    // A performed close, so that the close guard asks about unsaved edits.
    shortcut(QKeySequence(Qt::Key_Escape), [this] { window()->close(); });
    connect(ctl, &DiffEditorController::changed, this, &DiffEditorView::refreshState);
    // Sets the first state by hand, as no changed() signal has reached this view yet.
    refreshState();
}

// Takes no hint of what changed and sets everything anew, so it may be called at any time and any
// number of times.
void DiffEditorView::refreshState()
{
    DiffEditorController *ctl = m_ctl;
    if (!ctl)
        return;
    // A negative current() means that no block is chosen. The side that must be editable is the
    // target: copying to the right needs a writable right file.
    copyRightButton->setEnabled(ctl->current() >= 0 && ctl->right().editable);
    copyLeftButton->setEnabled(ctl->current() >= 0 && ctl->left().editable);
    saveLeftButton->setEnabled(ctl->dirtyLeft());
    saveRightButton->setEnabled(ctl->dirtyRight());
    statusLabel->setText(ctl->status());
    QPalette pal = statusLabel->palette();
    // Green stands for no differences. While loading, a count of 0 proves nothing yet, so the
    // colour stays normal; it is taken from the view's palette because the label's own may still
    // hold the green.
    pal.setColor(QPalette::WindowText,
        ctl->hunkCount() == 0 && !ctl->loading() ? QColor(0x28, 0xa7, 0x45) : palette().color(QPalette::WindowText));
    statusLabel->setPalette(pal);
    auto title = [](const QString &name, const DiffSide &side) {
        return name + (side.dirty ? QStringLiteral("  ●") : QString())
            + (side.editable ? QString() : QStringLiteral("  (read-only)"));
    };
    leftTitleLabel->setText(title(m_leftTitle, ctl->left()));
    rightTitleLabel->setText(title(m_rightTitle, ctl->right()));
    {
        // setChecked emits toggled, which would call back into the controller's setters. The
        // blockers hold for this scope alone.
        const QSignalBlocker a(ignoreWSBox), b(ignoreCaseBox);
        ignoreWSBox->setChecked(ctl->ignoreWS());
        ignoreCaseBox->setChecked(ctl->ignoreCase());
    }
    // Loading goes before the message, and the message before the panes, so the panes show when
    // neither applies.
    if (ctl->loading()) {
        content->setCurrentIndex(0);
    } else if (!ctl->message().isEmpty()) {
        messageLabel->setText(ctl->message());
        content->setCurrentIndex(1);
    } else {
        content->setCurrentIndex(2);
    }
}

} // namespace vostrel
