/*
 * Derives SQLCipher's page key from a passphrase and a 16-byte salt once, with PBKDF2-HMAC-SHA1,
 * and keeps it as two raw-key strings: the key alone for a file that already carries the salt, and
 * the key followed by the salt for a file about to be made. The derived bytes and both strings are
 * wiped with OPENSSL_cleanse once they are no longer needed. UNA_ReadSalt takes the salt from an
 * existing file's first bytes, and NewSalt draws a random one for a new file.
 */
#include "session/history/UNA_RawKey.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstring>

namespace una {

namespace {
// The file format shared with the host application: SQLCipher 3's defaults.
constexpr int kKdfIterations = 64000;
constexpr size_t kKeyBytes = 32;

void AppendHex(std::string& out, const uint8_t* bytes, size_t n)
{
    static const char* hex = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
}
} // namespace

TRawKey::TRawKey(const std::string& passphrase, const TSalt& salt)
{
    uint8_t key[kKeyBytes];
    // When the derivation fails, m_existing and m_new both stay empty, and ForExistingFile and
    // ForNewFile hand back those empty strings.
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                               static_cast<int>(salt.size()), kKdfIterations, sizeof key, key) != 1) {
        // Leaves both forms empty: the caller keys with the passphrase.
        OPENSSL_cleanse(key, sizeof key);
        return;
    }
    // Sizes: "x'" plus 64 hex digits plus the closing quote make 67 characters. The new-file form
    // adds 32 hex digits of salt, 99 in all.
    m_existing.reserve(3 + 2 * kKeyBytes);
    m_existing = "x'";
    AppendHex(m_existing, key, sizeof key);
    m_new.reserve(3 + 2 * (kKeyBytes + kSaltBytes));
    // m_new copies the still-open "x'<key hex>" so that the salt hex can be appended before both
    // strings are closed.
    m_new = m_existing;
    AppendHex(m_new, salt.data(), salt.size());
    m_existing += '\'';
    m_new += '\'';
    OPENSSL_cleanse(key, sizeof key);
}

TRawKey::~TRawKey()
{
    for (std::string* s : {&m_existing, &m_new})
        if (!s->empty())
            OPENSSL_cleanse(s->data(), s->size());
}

bool TRawKey::NewSalt(TSalt& salt)
{
    return RAND_bytes(salt.data(), static_cast<int>(salt.size())) == 1;
}

bool UNA_ReadSalt(const std::string& file, TRawKey::TSalt& salt, bool* plain)
{
    static const char kPlainHeader[TRawKey::kSaltBytes] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                           'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    if (plain)
        *plain = false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A read shorter than 16 bytes counts as failure, so a partial salt is never reported as
    // found.
    const bool whole = ::pread(fd, salt.data(), salt.size(), 0) == static_cast<ssize_t>(salt.size());
    ::close(fd);
    if (!whole)
        return false;
    // The header constant is exactly 16 bytes, the same as the salt, so one comparison tells a
    // plain file from an encrypted one.
    if (std::memcmp(salt.data(), kPlainHeader, sizeof kPlainHeader) == 0) {
        if (plain)
            *plain = true;
        return false;
    }
    return true;
}

} // namespace una
