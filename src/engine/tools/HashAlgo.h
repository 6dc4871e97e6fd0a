#pragma once

// The checksum algorithms and a streaming hash over them. Output is always lower-case
// hexadecimal with the algorithm's full number of digits.

#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>

struct evp_md_ctx_st;

namespace vostrel {

// Declaration order is the order of the dialog's picker.
enum class HashAlgo { crc32, md5, sha1, sha256, sha512 };

namespace hashalgo {
inline constexpr std::array<HashAlgo, 5> allCases { HashAlgo::crc32, HashAlgo::md5, HashAlgo::sha1, HashAlgo::sha256,
                                                    HashAlgo::sha512 };
// "CRC32", "MD5", "SHA-1", "SHA-256", "SHA-512".
QString rawValue(HashAlgo algo);
std::optional<HashAlgo> fromRawValue(const QString &text);
// 8, 32, 40, 64 or 128.
int hexDigits(HashAlgo algo);
// The extension a list of this algorithm is written with ("sfv" for CRC32).
QString listExtension(HashAlgo algo);
// The algorithm of a list file by its extension, any case; also "crc" and "sha".
std::optional<HashAlgo> forListExtension(const QString &ext);
} // namespace hashalgo

class IncrementalHash
{
public:
    explicit IncrementalHash(HashAlgo algo);
    ~IncrementalHash();
    IncrementalHash(IncrementalHash &&other) noexcept;
    IncrementalHash &operator=(IncrementalHash &&) = delete;
    IncrementalHash(const IncrementalHash &) = delete;
    IncrementalHash &operator=(const IncrementalHash &) = delete;

    void update(QByteArrayView chunk);
    // Once; the hash is not fed again afterwards.
    QString finish();

    // Convenience: the hash of one piece of memory.
    static QString of(HashAlgo algo, QByteArrayView data);

private:
    HashAlgo m_algo;
    unsigned long m_crc = 0;
    evp_md_ctx_st *m_ctx = nullptr;
};

} // namespace vostrel
