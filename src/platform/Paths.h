#pragma once

// The only way between local URLs and native paths. A Linux file name is a string of bytes
// that need not be valid UTF-8, so a local QUrl carries the exact bytes percent-encoded in
// its path; QUrl::fromLocalFile/toLocalFile would lose them.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace vostrel::platform {

// The exact bytes of a local URL's path ("" for a URL without a path).
QByteArray nativePath(const QUrl &url);

// A "file" URL for a native path, keeping every byte.
QUrl localURL(const QByteArray &path);

// For paths that come from Qt or the user as text (a pathIdentity text keeps its bytes).
QUrl localURL(const QString &path);

// A lossless text form of a native path: valid UTF-8 decodes as usual; every byte of an
// invalid sequence becomes the lone surrogate U+DC80+byte, so two different byte strings
// never give the same text. Used for entry identities, never shown as it stands.
QString pathIdentity(const QByteArray &path);

// The bytes of a path given as text: UTF-8, except that the lone surrogates U+DC80..U+DCFF
// of pathIdentity turn back into the bytes they stand for.
QByteArray pathBytes(const QString &text);

// Text to show for a native path: invalid bytes show as U+FFFD.
QString displayPath(const QByteArray &path);

// Lexically resolves "." and ".." and removes repeated and trailing "/" (links untouched).
QByteArray cleanPath(const QByteArray &path);

// Joins a folder URL and one name (bytes of a local name; text for other schemes).
QUrl appendingName(const QUrl &folder, const QByteArray &name);
QUrl appendingName(const QUrl &folder, const QString &name);

// The parent folder's URL ("/" stays "/").
QUrl parentURL(const QUrl &url);

// The last path component (exact bytes for local URLs).
QByteArray lastComponent(const QUrl &url);

} // namespace vostrel::platform
