#pragma once

// The keys dialog: every command with its chords as the key map holds them, how to remap
// keys, and the export of an editable keys.json. Drawn on the main window's dialog card for
// the dialog case `keys`.

#include <QWidget>

namespace vostrel {

class Kestrom;

class KeysDialog : public QWidget
{
    Q_OBJECT
public:
    explicit KeysDialog(Kestrom &k, QWidget *parent = nullptr);

    // Writes keys.json (unless the user already has one, which is never overwritten) and
    // shows it in the file manager; the list stays as loaded at launch.
    static void exportKeys();

protected:
    void showEvent(QShowEvent *event) override;
};

// What the dialog router builds for the case `keys`.
QWidget *createKeysDialog(Kestrom &k, QWidget *parent);

} // namespace vostrel
