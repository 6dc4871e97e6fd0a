#pragma once

// The standard Copy and Paste of a pane table (Ctrl+C and Ctrl+V). Copy puts the selected
// local files on the clipboard as file URLs (text/uri-list), or the command line as text when
// it is selected as a whole; Paste copies files from the clipboard into the active pane's
// folder, or types clipboard text into the command line. Main thread only.

#include <QString>

namespace vostrel {

class Kestrom;

void copyToPasteboard(Kestrom &k);
void pasteFromPasteboard(Kestrom &k);

// Clipboard text as one command-line insertion: line breaks at the end dropped, every other
// CR LF, LF, CR and tab a single blank.
QString pastedCommandText(const QString &text);

} // namespace vostrel
