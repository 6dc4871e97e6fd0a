#pragma once

// The row of function keys at the bottom of the main window: the main file commands, each a
// button that works like its key, and a button for the settings window.

#include "controller/Commands.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

namespace vostrel {

class Kestrom;

// One key: its key label in red and its title beside it.
class FunctionKeyButton : public QAbstractButton
{
    Q_OBJECT
public:
    FunctionKeyButton(const QString &keyLabel, const QString &title, QWidget *parent = nullptr);
    QString keyLabel() const { return m_keyLabel; }
    QString title() const { return m_title; }
    QSize sizeHint() const override;
    // The key and its title always fit: the row never gives a key less than its full text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_keyLabel;
    QString m_title;
};

class FunctionKeyBar : public QWidget
{
    Q_OBJECT
public:
    explicit FunctionKeyBar(Kestrom &cmd, QWidget *parent = nullptr);

    struct Key
    {
        QString label;
        QString title;
        Cmd command;
    };
    // The keys left to right; the labels are fixed and do not follow the key map.
    static const QList<Key> &keys();

    QList<FunctionKeyButton *> keyButtons() const { return m_keys; }
    QAbstractButton *settingsButton() const { return m_settings; }

    static constexpr int kHeight = 26;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<FunctionKeyButton *> m_keys;
    QAbstractButton *m_settings;
};

} // namespace vostrel
