#pragma once

// The viewer's table mode for a MySQL dump or a CSV file: converts it into the table cache in
// the background with a progress bar and Cancel, then shows the converted file in the browser.

#include "engine/database/DumpKind.h"
#include "engine/database/ImportWriter.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vostrel {

class ThickProgressBar;

class DumpImportModel : public QObject
{
    Q_OBJECT

public:
    enum class State { running, done, failed };

    DumpImportModel(const QUrl &source, DumpKind kind, QObject *parent = nullptr);

    State state() const { return m_state; }
    double progress() const { return m_progress; }
    QString info() const { return m_info; }
    // The converted file (done) or the text to show (failed).
    QUrl url() const { return m_url; }
    QString message() const { return m_message; }
    // What the conversion skipped, shown above the browser; empty when nothing was.
    QString notice() const { return m_notice; }
    const std::shared_ptr<ImportControl> &ctl() const { return m_ctl; }

Q_SIGNALS:
    void changed();

private:
    State m_state = State::running;
    double m_progress = 0;
    QString m_info = QStringLiteral("Starting…");
    QUrl m_url;
    QString m_message;
    QString m_notice;
    std::shared_ptr<ImportControl> m_ctl = std::make_shared<ImportControl>();
};

class DumpTableView : public QWidget
{
    Q_OBJECT

public:
    DumpTableView(const QUrl &url, DumpKind kind, QWidget *parent = nullptr);
    ~DumpTableView() override;

    DumpImportModel *model() const { return m_model; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *infoLabel() const { return m_info; }
    ThickProgressBar *progressBar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *noticeLabel() const { return m_notice; }
    QWidget *browser() const { return m_browser; }

private:
    void update();
    void showFailure(const QString &message);
    void showBrowser();

    DumpKind m_kind;
    DumpImportModel *m_model;
    QVBoxLayout *m_layout;
    QWidget *m_page = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_info = nullptr;
    ThickProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_notice = nullptr;
    QWidget *m_browser = nullptr;
    bool m_shownEnd = false;
};

QWidget *makeDumpTableView(const QUrl &url, DumpKind kind, QWidget *parent = nullptr);

} // namespace vostrel
