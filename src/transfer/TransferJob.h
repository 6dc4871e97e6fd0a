#pragma once

// The transfer job as the controller sees it while the transfer engine is not built yet: its
// kind and whether its progress has been sent to the background bar. The engine adds its
// items, progress and outcome.

#include <QObject>
#include <QString>

namespace vostrel {

// `delete_` stands for "delete" (a C++ keyword cannot be an enumerator).
enum class TransferKind { copy, move, delete_, pack };

class TransferJob : public QObject
{
    Q_OBJECT
public:
    explicit TransferJob(TransferKind kind, QObject *parent = nullptr)
        : QObject(parent)
        , m_kind(kind)
    { }

    TransferKind kind() const { return m_kind; }

    // True while the user has sent the job's progress to the background bar.
    bool isBackground() const { return m_isBackground; }
    void setIsBackground(bool on)
    {
        if (m_isBackground == on)
            return;
        m_isBackground = on;
        Q_EMIT isBackgroundChanged();
    }

Q_SIGNALS:
    void isBackgroundChanged();

private:
    TransferKind m_kind;
    bool m_isBackground = false;
};

} // namespace vostrel
