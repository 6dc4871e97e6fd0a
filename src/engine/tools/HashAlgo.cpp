/*
 * Ties each checksum algorithm to its display name, digit count and list-file extension, and
 * computes the checksums over data that arrives in pieces. CRC32 runs through zlib and keeps its
 * state in a plain integer, while the other algorithms run through an OpenSSL digest context owned
 * by the hash object. The constructor sets up whichever state applies, update() may then be called
 * repeatedly with consecutive chunks, and finish() turns the state into hexadecimal text.
 */
#include "engine/tools/HashAlgo.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <new>

namespace vostrel {

namespace hashalgo {

QString rawValue(HashAlgo algo)
{
    switch (algo) {
    case HashAlgo::crc32:
        return QStringLiteral("CRC32");
    case HashAlgo::md5:
        return QStringLiteral("MD5");
    case HashAlgo::sha1:
        return QStringLiteral("SHA-1");
    case HashAlgo::sha256:
        return QStringLiteral("SHA-256");
    case HashAlgo::sha512:
        return QStringLiteral("SHA-512");
    }
    return {};
}

// Matches exactly and with case, so "SHA-256" is found but "sha256" gives nullopt.
std::optional<HashAlgo> fromRawValue(const QString &text)
{
    for (HashAlgo algo : allCases)
        if (rawValue(algo) == text)
            return algo;
    return std::nullopt;
}

int hexDigits(HashAlgo algo)
{
    switch (algo) {
    case HashAlgo::crc32:
        return 8;
    case HashAlgo::md5:
        return 32;
    case HashAlgo::sha1:
        return 40;
    case HashAlgo::sha256:
        return 64;
    case HashAlgo::sha512:
        return 128;
    }
    return 0;
}

QString listExtension(HashAlgo algo)
{
    switch (algo) {
    case HashAlgo::crc32:
        return QStringLiteral("sfv");
    case HashAlgo::md5:
        return QStringLiteral("md5");
    case HashAlgo::sha1:
        return QStringLiteral("sha1");
    case HashAlgo::sha256:
        return QStringLiteral("sha256");
    case HashAlgo::sha512:
        return QStringLiteral("sha512");
    }
    return {};
}

// Accepts more than listExtension() produces: "SFV" and "crc" both give crc32, though lists are
// written as "sfv".
std::optional<HashAlgo> forListExtension(const QString &ext)
{
    const QString e = ext.toLower();
    if (e == QLatin1String("sfv") || e == QLatin1String("crc"))
        return HashAlgo::crc32;
    if (e == QLatin1String("md5"))
        return HashAlgo::md5;
    if (e == QLatin1String("sha1") || e == QLatin1String("sha"))
        return HashAlgo::sha1;
    if (e == QLatin1String("sha256"))
        return HashAlgo::sha256;
    if (e == QLatin1String("sha512"))
        return HashAlgo::sha512;
    return std::nullopt;
}

} // namespace hashalgo

namespace {
// Fetched once: the built-in EVP_sha256() and friends make every EVP_DigestInit_ex look the
// implementation up again under the library's global lock, which costs more than hashing a
// small file and serializes the threads of a checksum run.
const EVP_MD *digestOf(HashAlgo algo)
{
    // Initialization of function statics is thread-safe, so concurrent first calls fetch once. The
    // fetched digests are kept until the process ends.
    static EVP_MD *const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static EVP_MD *const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static EVP_MD *const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    switch (algo) {
    case HashAlgo::md5:
        return md5 ? md5 : EVP_md5();
    case HashAlgo::sha1:
        return sha1 ? sha1 : EVP_sha1();
    case HashAlgo::sha256:
        return sha256 ? sha256 : EVP_sha256();
    case HashAlgo::sha512:
        return sha512 ? sha512 : EVP_sha512();
    // CRC32 has no OpenSSL digest here; the constructor returns before asking for one.
    case HashAlgo::crc32:
        break;
    }
    return nullptr;
}
} // namespace

IncrementalHash::IncrementalHash(HashAlgo algo)
    : m_algo(algo)
{
    if (algo == HashAlgo::crc32) {
        m_crc = ::crc32(0L, Z_NULL, 0);
        return;
    }
    m_ctx = EVP_MD_CTX_new();
    if (!m_ctx || EVP_DigestInit_ex(m_ctx, digestOf(algo), nullptr) != 1) {
        // A throwing constructor gets no destructor call, so the context is released here; freeing
        // null is harmless.
        EVP_MD_CTX_free(m_ctx);
        throw std::bad_alloc();
    }
}

IncrementalHash::~IncrementalHash()
{
    // Null for CRC32 and for a moved-from object, which OpenSSL accepts.
    EVP_MD_CTX_free(m_ctx);
}

IncrementalHash::IncrementalHash(IncrementalHash &&other) noexcept
    : m_algo(other.m_algo)
    , m_crc(other.m_crc)
    , m_ctx(other.m_ctx)
{
    // Ownership passes to the new object; otherwise both destructors would free the same context.
    other.m_ctx = nullptr;
}

void IncrementalHash::update(QByteArrayView chunk)
{
    const auto *data = reinterpret_cast<const unsigned char *>(chunk.data());
    qsizetype left = chunk.size();
    if (m_algo == HashAlgo::crc32) {
        // zlib takes a 32-bit length.
        while (left > 0) {
            // At most 1 GiB per round, which fits uInt: a 2.5 GiB chunk takes rounds of 1, 1 and
            // 0.5 GiB.
            const uInt n = uInt(std::min<qsizetype>(left, 1 << 30));
            m_crc = ::crc32(m_crc, data, n);
            data += n;
            left -= n;
        }
        return;
    }
    if (left > 0)
        EVP_DigestUpdate(m_ctx, data, size_t(left));
}

QString IncrementalHash::finish()
{
    // Zero-padded to 8 digits: a value of 0x1a2b gives "00001a2b", and no input at all gives
    // "00000000".
    if (m_algo == HashAlgo::crc32)
        return QStringLiteral("%1").arg(quint32(m_crc), 8, 16, QLatin1Char('0'));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalizing ends the context's use for this hash. It also sets length, 32 bytes for SHA-256,
    // which become 64 digits.
    EVP_DigestFinal_ex(m_ctx, digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QString IncrementalHash::of(HashAlgo algo, QByteArrayView data)
{
    IncrementalHash hash(algo);
    hash.update(data);
    return hash.finish();
}

} // namespace vostrel
