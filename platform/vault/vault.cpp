// The key vault file: probe with the current key, load with the legacy key,
// seal and replace, set owner and mode. The vault may hold the only copy of
// its secret, so a flush never touches the old file before the new one is
// complete on disk.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vant/core/fixed_path.h"
#include "vant/core/owners.h"
#include "vault_internal.h"

namespace {

using vant::platform::WipedBytes;

static_assert(crypto_secretbox_MACBYTES == VAULT_TAG_SIZE);
static_assert(crypto_secretbox_KEYBYTES == VAULT_KEY_SIZE);
static_assert(crypto_secretbox_NONCEBYTES == VAULT_NONCE_SIZE);
static_assert(sizeof(VAULT_FILE) == VAULT_TAG_SIZE + VAULT_PAYLOAD_SIZE);

constexpr mode_t kVaultMode = 0400;

// The vault file opened for reading and checked: regular, 512 bytes, read whole.
enum class ReadResult { kOk, kOpen, kStat, kNotRegular, kSize, kShort };

ReadResult ReadVault(VLIBIFd &fd, VAULT_FILE &vault)
{
    if (!fd.Valid())
        return ReadResult::kOpen;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0)
        return ReadResult::kStat;
    if (!S_ISREG(st.st_mode))
        return ReadResult::kNotRegular;
    if (st.st_size != static_cast<off_t>(sizeof(VAULT_FILE)))
        return ReadResult::kSize;
    ssize_t n;
    do {
        n = read(fd.Get(), &vault, sizeof(vault));
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof(vault)) ? ReadResult::kOk : ReadResult::kShort;
}

// Opens the vault for reading as every fixed path is opened: never blocking
// (a FIFO at its path must not hang the caller) and a regular file only; a
// refused kind reads as kNotRegular, any other failed open as kOpen with its
// errno in err.
ReadResult LoadVault(VLIBIFd &fd, VAULT_FILE &vault, int &err)
{
    errno = 0;
    fd.Reset(VLIBCFixedOpenRead(VAULT_PATH, O_CLOEXEC));
    err = errno;
    if (!fd.Valid())
        return err == EINVAL || err == EISDIR ? ReadResult::kNotRegular : ReadResult::kOpen;
    return ReadVault(fd, vault);
}

// Closes the vault opened for reading; a failure is logged, the result kept.
void CloseLoaded(VLIBIFd &fd)
{
    errno = 0;
    if (fd.Close() != 0)
        syslog(LOG_CRIT, "unable to load the Vault (close), %s", strerror(errno));
}

// Writes buf in one write (repeated only when interrupted): a short write is a
// failure (errno ENOSPC); false with errno set when it cannot.
bool WriteInOne(int fd, const void *buf, size_t size)
{
    ssize_t n;
    do {
        n = write(fd, buf, size);
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && static_cast<size_t>(n) != size)
        errno = ENOSPC;
    return n >= 0 && static_cast<size_t>(n) == size;
}

// The key (current or legacy) and the nonce of one vault operation, wiped at scope end.
struct KeyAndNonce {
    WipedBytes<VAULT_KEY_SIZE> key;
    WipedBytes<VAULT_NONCE_SIZE> nonce;

    // False, logged, when either cannot be derived.
    bool Derive(bool legacy)
    {
        if (!(legacy ? vant::platform::VaultGetLegacyKey(key.b) : VaultGetKey(key.b))) {
            syslog(LOG_ERR, legacy ? "fail to get legacy key" : "fail to get key");
            return false;
        }
        if (!VaultGetNonce(nonce.b, sizeof(nonce.b))) {
            syslog(LOG_ERR, "fail to get nonce");
            return false;
        }
        return true;
    }
};

}  // namespace

int VaultOpen() { return 1; }

int VaultIsNewKey()
{
    KeyAndNonce secret;
    if (!secret.Derive(false))
        return 0;
    VAULT_FILE vault{};
    VLIBIFd fd;
    int err = 0;
    switch (LoadVault(fd, vault, err)) {
    case ReadResult::kOk: break;
    case ReadResult::kShort:
        syslog(LOG_ERR, "unable to read the Vault");
        CloseLoaded(fd);
        return 0;
    case ReadResult::kOpen: return 0;
    default: CloseLoaded(fd); return 0;
    }
    WipedBytes<VAULT_PAYLOAD_SIZE> scratch;
    const int opened = crypto_secretbox_open_easy(scratch.b, reinterpret_cast<const unsigned char *>(&vault),
                                                  sizeof(vault), secret.nonce.b, secret.key.b) == 0;
    CloseLoaded(fd);
    return opened;
}

int VaultLoadLegacy(unsigned char *payload, size_t length)
{
    if (!payload || length != VAULT_PAYLOAD_SIZE)
        return 0;
    KeyAndNonce secret;
    if (!secret.Derive(true))
        return 0;
    VAULT_FILE vault{};
    VLIBIFd fd;
    int err = 0;
    int result = 0;
    switch (LoadVault(fd, vault, err)) {
    case ReadResult::kOpen: syslog(LOG_CRIT, "unable to load the Vault (open), %s", strerror(err)); return 0;
    case ReadResult::kStat: break;
    case ReadResult::kNotRegular: syslog(LOG_CRIT, "invalid Vault: !S_ISREG"); break;
    case ReadResult::kSize: syslog(LOG_CRIT, "invalid Vault: st_size"); break;
    case ReadResult::kShort: syslog(LOG_ERR, "unable to read the Vault"); break;
    case ReadResult::kOk:
        if (crypto_secretbox_open_easy(payload, reinterpret_cast<const unsigned char *>(&vault), sizeof(vault),
                                       secret.nonce.b, secret.key.b) == 0)
            result = 1;
        else
            syslog(LOG_ERR, "fail to decrypt vault");
        break;
    }
    CloseLoaded(fd);
    return result;
}

int VaultFlush(const unsigned char *payload, size_t length)
{
    if (!payload || length != VAULT_PAYLOAD_SIZE)
        return 0;
    KeyAndNonce secret;
    if (!secret.Derive(false))
        return 0;
    VAULT_FILE vault{};
    if (crypto_secretbox_easy(reinterpret_cast<unsigned char *>(&vault), payload, length, secret.nonce.b,
                              secret.key.b) != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (encrypt)");
        return 0;
    }
    // A complete, synced copy beside the vault (owner 0:0, mode 0400), then renamed over it.
    VLIBIAtomicFile temp;
    errno = 0;
    if (temp.Open(VAULT_PATH) != 0 || fchown(temp.Fd(), 0, 0) != 0 || fchmod(temp.Fd(), kVaultMode) != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (open), %s", strerror(errno));
        return 0;
    }
    errno = 0;
    if (!WriteInOne(temp.Fd(), &vault, sizeof(vault))) {
        syslog(LOG_CRIT, "unable to flush the Vault (write), %s", strerror(errno));
        return 0;
    }
    errno = 0;
    switch (temp.Commit()) {
    case VLIBIAtomicFile::kDone: return 1;
    case VLIBIAtomicFile::kSync: syslog(LOG_CRIT, "unable to flush the Vault (fsync), %s", strerror(errno)); break;
    case VLIBIAtomicFile::kClose: syslog(LOG_CRIT, "unable to flush the Vault (close), %s", strerror(errno)); break;
    case VLIBIAtomicFile::kRename: syslog(LOG_CRIT, "unable to flush the Vault (rename), %s", strerror(errno)); break;
    // The new vault, whole and synced, already stands at its path: it is the vault now, and a
    // caller must not take it for the old one. Only its name's sync failed.
    case VLIBIAtomicFile::kSyncFolder:
        syslog(LOG_ERR, "the Vault is flushed but its folder could not be synced (fsync), %s", strerror(errno));
        return 1;
    }
    return 0;
}

int VaultClose()
{
    errno = 0;
    if (chown(VAULT_PATH, 0, 0) != 0 && errno != ENOENT)
        syslog(LOG_ERR, "unable to chown the Vault");
    errno = 0;
    if (chmod(VAULT_PATH, kVaultMode) != 0 && errno != ENOENT)
        syslog(LOG_ERR, "unable to chmod the Vault");
    return 1;
}
