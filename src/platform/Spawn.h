#pragma once

// Starting a child program and collecting what it writes: posix_spawn with pipes, poll and
// waitpid. The policy (timeouts, cancelling) lives with the caller; this layer only wraps
// the system calls.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <sys/types.h>

namespace vostrel::platform {

// The bytes of an argument or path given as text: UTF-8, except that the lone surrogates
// U+DC80..U+DCFF, which pathIdentity gives to the invalid bytes of a file name, turn back
// into those bytes, so that any file name can be handed to a child.
QByteArray argumentBytes(const QString &text);

// The application's environment with these entries added, each replacing an inherited
// variable of the same name.
QList<QByteArray> mergedEnvironment(const QList<std::pair<QByteArray, QByteArray>> &overrides);

struct SpawnedChild
{
    pid_t pid = -1;
    int outFd = -1; // read end of the child's standard output
    int errFd = -1; // read end of the child's standard error
    int exitFd = -1; // readable once the child has ended (-1 where the system has none)
};

// Starts the executable at path (never searched in PATH) with the arguments (without the
// program name). environment: the complete environment, or nothing to inherit ours. cwd:
// the working folder, or nothing to keep ours. Standard input is /dev/null; standard output
// and error go to new pipes; the child gets no other descriptor of ours and default signal
// handling. The child is killed when the thread that started it ends (the process
// included, even by SIGKILL), so the caller waits for it on that thread. On failure returns
// pid -1 with the system's error number in error and leaves nothing open.
// ownSession: the child starts a session of its own, without our controlling terminal.
// inFd: the child's standard input in place of /dev/null (ours stays open; the caller closes
// it).
SpawnedChild spawnChild(const QByteArray &path, const QList<QByteArray> &args,
    const std::optional<QList<QByteArray>> &environment, const std::optional<QByteArray> &cwd, int &error,
    bool ownSession = false, int inFd = -1);

// Starts the executable at path (never searched in PATH) with the arguments (without the
// program name) in a session of its own, its standard streams on /dev/null, with our
// environment, in cwd when given; nothing is collected. Unlike spawnChild's children it
// outlives us. The caller reaps it. On failure
// returns -1 with the system's error number in error.
pid_t spawnDetached(const QByteArray &path, const QList<QByteArray> &args, const std::optional<QByteArray> &cwd,
                    int &error);

// A pipe for a child's standard input: both ends close-on-exec and above the standard
// streams. 0 or the error number.
int openChildPipe(int fds[2]);
// Writes what a non-blocking pipe to a child takes now, without the signal a pipe whose
// reader has gone would raise: the number of bytes written, or -errno (-EAGAIN: it is full,
// -EPIPE: the child no longer reads).
qsizetype writeToChild(int fd, const char *data, qsizetype size);

// Waits up to timeoutMs (-1: without limit) until output arrives or the child ends, and
// appends the output that is there. A pipe at its end is closed and its descriptor set to -1.
void waitForOutput(SpawnedChild &child, QByteArray &out, QByteArray &err, int timeoutMs);

// Closes every descriptor of the child that is still open.
void closeChildFds(SpawnedChild &child);

// Whether the child has ended. It is not reaped, so its pid cannot be given to another
// process until reapChild.
bool childHasEnded(pid_t pid);

// Waits for the child's end and returns its exit status, or the signal number that ended it
// (then *bySignal, when given, is set).
int reapChild(pid_t pid, bool *bySignal = nullptr);

enum class ChildSignal { Terminate, Kill };
void signalChild(pid_t pid, ChildSignal signal);
// The same for the whole process group a child of its own session leads.
void signalChildGroup(pid_t pid, ChildSignal signal);

// How many bytes a running child of ours has read so far, from files and pipes alike (0 when
// the system does not say).
qint64 bytesReadBy(pid_t pid);

// How many bytes a running child of ours and its descendants have read and written so far,
// files, pipes and sockets alike, with the offsets of files on their standard input and output
// (what the system does not say counts as 0): a child that works without a word moves these on.
qint64 bytesMovedByTree(pid_t pid);

// The system's text for an error number ("No such file or directory").
QString systemErrorText(int error);

} // namespace vostrel::platform
