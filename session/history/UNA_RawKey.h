// SQLCipher 3's page key, derived once and handed over raw.
//
// Keyed with a passphrase, SQLCipher derives the page key from it and the
// file's salt (the file's first 16 bytes) with PBKDF2-HMAC-SHA1 over 64000
// rounds, on every connection: tens of milliseconds each, more on a busy
// machine. Handed the derived key raw ("x'…'"), it skips that and reads and
// writes the very same file, so a connect that probes the file and then opens
// it derives once.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace una {

class TRawKey {
public:
    static constexpr size_t kSaltBytes = 16;
    using TSalt = std::array<uint8_t, kSaltBytes>;

    TRawKey(const std::string& passphrase, const TSalt& salt);
    ~TRawKey();
    TRawKey(const TRawKey&) = delete;
    TRawKey& operator=(const TRawKey&) = delete;

    // For a file that has this salt (SQLCipher reads it from the file).
    const std::string& ForExistingFile() const { return m_existing; }
    // For a new file, which then takes this salt.
    const std::string& ForNewFile() const { return m_new; }

    // A fresh random salt; false when the system has none to give.
    static bool NewSalt(TSalt& salt);

private:
    std::string m_existing;
    std::string m_new;
};

// The salt of a file that may be encrypted: its first 16 bytes. False when it
// has fewer, cannot be read, or begins with the plain SQLite header (then
// *plain is set). Closing a descriptor of a file drops every POSIX lock the
// process holds on it, SQLite's included: call it only while no connection
// of this process has the file open.
bool UNA_ReadSalt(const std::string& file, TRawKey::TSalt& salt, bool* plain = nullptr);

} // namespace una
