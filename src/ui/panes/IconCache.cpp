/*
 * Gives an entry's icon at once and its thumbnail later. icon() reduces the entry to a key and
 * calls makeIcon() for the first entry with that key; later ones share the stored result.
 * thumbnail() answers from a cache bounded by bytes, or starts a decode on a small thread pool and
 * returns nothing; a coroutine then stores the image and calls back. m_pendingThumbs joins the two
 * halves: while a key is in it, no second decode of that file version starts.
 */
#include "ui/panes/IconCache.h"

#include "platform/Paths.h"
#include "platform/WorkPool.h"

#include <QApplication>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPointer>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel {

namespace {

// Thumbnails are evicted beyond this many bytes of pixels.
constexpr int kThumbBudgetBytes = 64 * 1024 * 1024;
// Decoding is heavy on memory and disk; a couple at a time keeps scrolling smooth.
constexpr int kThumbThreads = 2;

bool isLocal(const QUrl &url)
{
    return url.scheme() == QLatin1String("file") || url.scheme().isEmpty();
}

bool isPackage(const FileItem &item)
{
    // Passes only entries whose ext() is empty, so the suffix is looked for in the file name. The
    // comparison is case-sensitive: "X.app" matches, "X.APP" does not.
    if (!isLocal(item.url()) || !item.ext().isEmpty())
        return false;
    for (const char *suffix : { ".app", ".bundle", ".framework" }) {
        if (item.fileName().endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

QIcon themeIcon(const QMimeType &mime)
{
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    return icon;
}

QIcon genericIcon(QAbstractFileIconProvider::IconType type, const char *mimeName)
{
    QIcon icon = themeIcon(QMimeDatabase().mimeTypeForName(QString::fromLatin1(mimeName)));
    // QFileIconProvider belongs to the widgets module and needs a QApplication; without one the
    // icon may stay null.
    if (icon.isNull() && qobject_cast<QApplication *>(QCoreApplication::instance()))
        icon = QFileIconProvider().icon(type);
    return icon;
}

// Decodes a picture scaled to fit `pixels` by `pixels`, reading the file by its exact bytes
// and only when it is a regular file.
QImage decodeThumbnail(const QByteArray &path, int pixels, qreal scale)
{
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer. The type is then checked
    // on the open descriptor, so the file checked is the file read.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on every later return.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    QSize full = reader.size();
    // size() is the size before rotation, and the reader scales before it rotates. A 4000x3000
    // picture turned by 90 degrees counts as 3000x4000; for 300 pixels it fits as 225x300, which
    // is handed over turned back, as 300x225. Pictures already small enough are not enlarged.
    if (full.isValid()) {
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            full.transpose();
        const QSize fitted = full.scaled(pixels, pixels, Qt::KeepAspectRatio);
        if (fitted.width() < full.width() || fitted.height() < full.height()) {
            reader.setScaledSize(
                reader.transformation() & QImageIOHandler::TransformationRotate90 ? fitted.transposed() : fitted);
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Catches pictures whose size was not known before reading, or whose reader did not scale.
    if (image.width() > pixels || image.height() > pixels)
        image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace

IconCache &IconCache::shared()
{
    static IconCache *cache = new IconCache;
    return *cache;
}

IconCache::IconCache()
    : m_thumbs(kThumbBudgetBytes)
{
    m_pool.setMaxThreadCount(kThumbThreads);
    platform::registerPool(&m_pool);
}

QIcon IconCache::icon(const FileItem &item)
{
    // Packages are tested before plain folders, or they would share the folder icon; they alone
    // get a key per path. Extensions are lowered, so "TXT" and "txt" share one icon.
    QString key;
    if (item.isParentUp())
        key = QStringLiteral("up");
    else if (item.isDirectory() && isPackage(item))
        key = QStringLiteral("path:") + item.url().path();
    else if (item.isDirectory())
        key = QStringLiteral("dir");
    else if (!item.ext().isEmpty())
        key = QStringLiteral("ext:") + item.ext().toLower();
    else
        key = QStringLiteral("file");
    auto it = m_byKey.constFind(key);
    if (it != m_byKey.constEnd())
        return *it;
    const QIcon made = makeIcon(key, item);
    // A null icon is stored too, so a failed lookup is not repeated.
    m_byKey.insert(key, made);
    return made;
}

QIcon IconCache::makeIcon(const QString &key, const FileItem &item) const
{
    static const QMimeDatabase mimes;
    if (key == QLatin1String("up"))
        return QIcon::fromTheme(QStringLiteral("go-up"));
    if (key.startsWith(QLatin1String("path:"))) {
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            return QFileIconProvider().icon(QFileInfo(platform::displayPath(platform::nativePath(item.url()))));
        return {};
    }
    if (key == QLatin1String("dir"))
        return genericIcon(QAbstractFileIconProvider::Folder, "inode/directory");
    if (key.startsWith(QLatin1String("ext:"))) {
        // Dropping the four characters of "ext:" turns "ext:pdf" into "x.pdf"; the type is judged
        // by name, without opening a file.
        const QList<QMimeType> types = mimes.mimeTypesForFileName(QStringLiteral("x.") + key.mid(4));
        if (!types.isEmpty()) {
            QIcon icon = themeIcon(types.first());
            if (!icon.isNull())
                return icon;
        }
    }
    return genericIcon(QAbstractFileIconProvider::File, "application/octet-stream");
}

QString IconCache::thumbKey(const FileItem &item)
{
    return item.id() + u'\n' + QString::number(item.modDate().toMSecsSinceEpoch()) + u'\n' + QString::number(item.size());
}

std::optional<QImage> IconCache::thumbnail(const FileItem &item, double size, std::function<void()> ready)
{
    if (!isLocal(item.url()) || item.isDirectory() || item.isParentUp())
        return std::nullopt;
    const QString key = thumbKey(item);
    if (const QImage *cached = m_thumbs.object(key))
        return *cached;
    if (m_pendingThumbs.contains(key))
        return std::nullopt;
    m_pendingThumbs.insert(key);

    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal scale = screen ? screen->devicePixelRatio() : 2.0;
    // Points become device pixels: 64 at scale 2 gives 128. At least one pixel is asked for.
    const int pixels = qMax(1, qRound(size * scale));
    const QByteArray path = platform::nativePath(item.url());
    // The cache lives as long as the process; the answer is handled on the main thread.
    [](IconCache *self, QString key, QByteArray path, int pixels, qreal scale,
        std::function<void()> ready) -> QCoro::Task<void> {
        // What the coroutine uses arrives as parameters, which are copied into its frame; captures
        // would die with the temporary lambda at the first suspension.
        QFuture<QImage> decoding
            = QtConcurrent::run(&self->m_pool, [path, pixels, scale] { return decodeThumbnail(path, pixels, scale); });
        const QImage image = co_await decoding;
        // Removed before the null check, so a failed decode can be asked for again.
        self->m_pendingThumbs.remove(key);
        if (image.isNull())
            co_return;
        // QCache drops an object that costs more than the whole budget, so the cost is capped
        // there.
        self->m_thumbs.insert(key, new QImage(image), int(qMin<qsizetype>(image.sizeInBytes(), kThumbBudgetBytes)));
        if (ready)
            ready();
    }(this, key, path, pixels, scale, std::move(ready));
    return std::nullopt;
}

} // namespace vostrel
