#pragma once

// What start-up and shutdown ask of other parts of the system: the password prompt broker, the
// remote-file and archive caches, the partial files of interrupted copies, the saved transfer
// queue, the shared SSH connections, the automatic update check and the launch-time test
// hooks. Those whose part is built later do nothing until it exists; start-up shows no notice
// for them.

#include <QString>

#include <functional>

namespace vostrel {
class Kestrom;
}

namespace vostrel::appservices {

// Puts the windows behind the controller's window seam (focus, sound, questions, menus, tool
// windows) and the viewer's widget renderers behind theirs. Once, before the first window.
void connectWindows();

// Connects the controller's terminal commands to the embedded terminal, and the terminal's
// notices (toasts, hiding, the keyboard going back to the table) to the controller.
void connectTerminal(Kestrom &cmd);

// Clears the broker's exchange folder, makes sure its helper script exists, and starts
// polling for password prompts.
void startAskpassBroker();
// Deletes the remote-file cache folder with everything in it.
void clearRemoteCache();
// Deletes the archive work folder with everything in it.
void clearArchiveCache();
// Deletes the partial files that interrupted copies left behind.
void removeLeftoverPartFiles();
// Offers to resume a saved transfer queue.
void offerQueueResume();
// Tells every shared SSH connection to exit, one after the other.
void disconnectAllSSH();
// The folder of this run's ssh control sockets goes at its very end.
void removeControlFolder();
// The automatic update check (it decides itself whether one is due).
void checkForUpdatesAutomatically();

// The program's own test parts: the self test and what the launch-time hooks run. The program's
// entry fills them in; unfilled, "--selftest" reports that there is none and the hooks do
// nothing.
struct TestParts
{
    std::function<void()> selfTest;
    std::function<void(int number, const QString &value)> uiTestWalkthrough;
    std::function<void()> uiTestQuickLook;
    std::function<void()> snapshotMarking;
    std::function<void(const QString &pngPath)> snapshotPicture;
    std::function<void(const QString &value)> aboutWindowHook;
};
TestParts &testParts();

// The launch-time test hooks.
void uiTestWalkthrough(int number, const QString &value); // VSR_UITEST (1), VSR_UITEST2 ... VSR_UITEST8
void uiTestQuickLook();
void snapshotPaneSetup(const QString &leftFolder, const QString &rightFolder);
void snapshotMarking();
void snapshotPicture(const QString &pngPath);
void aboutWindowHook(const QString &value);

} // namespace vostrel::appservices
