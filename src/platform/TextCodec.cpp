/*
 * Converts Windows-1250 bytes to a QString with iconv, all or nothing: a missing converter or a
 * failed conversion gives nullopt, while empty input gives an empty string.
 */
#include "platform/TextCodec.h"

#include <cerrno>
#include <iconv.h>

namespace vostrel::platform {

std::optional<QString> decodeWindows1250(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    // A descriptor per call: iconv state is not shared between threads.
    iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1250");
    if (cd == iconv_t(-1))
        return std::nullopt;
    // Each input byte becomes at most one UTF-16 unit: 3 bytes get 3 units, so outLeft starts at
    // 6.
    QString out(bytes.size(), Qt::Uninitialized);
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char *dst = reinterpret_cast<char *>(out.data());
    size_t outLeft = size_t(out.size()) * 2;
    const size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (r == size_t(-1) || inLeft != 0)
        return std::nullopt;
    out.truncate(qsizetype((size_t(out.size()) * 2 - outLeft) / 2));
    return out;
}

} // namespace vostrel::platform
