// The kept backups of a run and their sums: root's own files in root's own folders, opened
// without following links or blocking, and judged through the descriptor that is then read.
#include "updater_kept_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "updater_boot.h"
#include "updater_log.h"

namespace {

const char kFile[] = "updater";

// Reads on fd block again, now that it is known to be a regular file. false (logged: "fail to
// <doing> <path>") when that cannot be set.
bool Blocking(int fd, const char *doing, const std::string &path)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        return true;
    UPDT_LOG("fail to %s %s, errno = %d, %s", doing, path.c_str(), errno, strerror(errno));
    return false;
}

}  // namespace

std::string UPDTHex(const unsigned char *p, size_t n)
{
    std::string s(2 * n + 1, '\0');
    sodium_bin2hex(s.data(), s.size(), p, n);
    s.pop_back();
    return s;
}

// The named file in folder opened for reading: the folder a real folder of root's alone, the
// file root's own regular file with one name that no one else may write, opened without
// following links or blocking; st gets its status. The descriptor, or -1 (logged).
int UPDTOpenRootFile(const std::string &folder, const std::string &name, struct stat *st)
{
    const std::string path = folder + "/" + name;
    VLIBIFd dir(open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat dst {};
    if (!dir.Valid() || fstat(dir.Get(), &dst) != 0) {
        UPDT_LOG("fail to open the folder of %s (a link is not followed), errno = %d, %s", path.c_str(), errno,
                 strerror(errno));
        return -1;
    }
    if (dst.st_uid != 0 || (dst.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        UPDT_LOG("the folder of %s is not root's alone (mode 0%o, owner %ld)", path.c_str(),
                 static_cast<unsigned>(dst.st_mode), static_cast<long>(dst.st_uid));
        return -1;
    }
    VLIBIFd fd(openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid() || fstat(fd.Get(), st) != 0) {
        UPDT_LOG("fail to open %s, errno = %d, %s", path.c_str(), errno, strerror(errno));
        return -1;
    }
    if (!S_ISREG(st->st_mode) || st->st_uid != 0 || st->st_nlink != 1 || (st->st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        UPDT_LOG("%s is not root's own regular file with one name (mode 0%o, owner %ld, %ld names)", path.c_str(),
                 static_cast<unsigned>(st->st_mode), static_cast<long>(st->st_uid), static_cast<long>(st->st_nlink));
        return -1;
    }
    return Blocking(fd.Get(), "open", path) ? fd.Release() : -1;
}

// Size and SHA-256 of what fd holds from its offset to its end. 0, or -1 (logged with path).
int UPDTDigestFd(int fd, const std::string &path, uint64_t *size, std::string *sha256)
{
    if (sodium_init() < 0) {
        UPDT_LOG("fail to initialize the hash library");
        return -1;
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    uint64_t total = 0;
    unsigned char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            UPDT_LOG("fail to read %s, errno = %d, %s", path.c_str(), errno, strerror(errno));
            return -1;
        }
        if (n == 0)
            break;
        crypto_hash_sha256_update(&state, buf, static_cast<unsigned long long>(n));
        total += static_cast<uint64_t>(n);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    *size = total;
    *sha256 = UPDTHex(digest, sizeof(digest));
    return 0;
}

int UPDTDigestPrefix(int fd, const std::string &path, uint64_t length, std::string *sha256)
{
    if (sodium_init() < 0) {
        UPDT_LOG("fail to initialize the hash library");
        return -1;
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    unsigned char buf[65536];
    for (uint64_t at = 0; at < length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof(buf), length - at));
        const ssize_t n = pread(fd, buf, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            UPDT_LOG("fail to read %s at %" PRIu64 ", errno = %d, %s", path.c_str(), at, n < 0 ? errno : 0,
                     n < 0 ? strerror(errno) : "end of file");
            return -1;
        }
        crypto_hash_sha256_update(&state, buf, static_cast<unsigned long long>(n));
        at += static_cast<uint64_t>(n);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    *sha256 = UPDTHex(digest, sizeof(digest));
    return 0;
}

bool UPDTKeptFdIntact(int fd, const std::string &path, const UpdtKeptFile &kept)
{
    struct stat st {};
    std::string sum;
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != kept.size ||
        UPDTDigestPrefix(fd, path, kept.size, &sum) != 0 || sum != kept.sha256) {
        UPDT_LOG("the kept backup %s changed after its check", path.c_str());
        return false;
    }
    return true;
}

int UPDTFileDigest(const std::string &path, uint64_t *size, std::string *sha256)
{
    // Non-blocking until its type is known: a FIFO at the name must not hold the run.
    VLIBIFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
        UPDT_LOG("fail to read %s, errno = %d, %s", path.c_str(), errno, strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        UPDT_LOG("%s is not a regular file (mode 0%o)", path.c_str(), static_cast<unsigned>(st.st_mode));
        return -1;
    }
    return Blocking(fd.Get(), "read", path) ? UPDTDigestFd(fd.Get(), path, size, sha256) : -1;
}

int UPDTPatchIdentity(std::string *sha256)
{
    uint64_t size = 0;
    return UPDTFileDigest(UPDT_CHECKSUM_LIST, &size, sha256);
}

bool UPDTKeptFileIntact(const std::string &folder, const UpdtKeptFile &kept)
{
    VLIBIFd fd;
    return UPDTOpenKeptFile(folder, kept, &fd) == 0;
}

bool UPDTRootOwnFolder(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int UPDTOpenKeptFile(const std::string &folder, const UpdtKeptFile &kept, VLIBIFd *fd)
{
    fd->Reset();
    const std::string path = folder + "/" + kept.name;
    if (folder.empty() || folder[0] != '/' || !UPDTPlainName(kept.name)) {
        UPDT_LOG("the kept backup %s is not a file of its folder", path.c_str());
        return -1;
    }
    struct stat st {};
    VLIBIFd file(UPDTOpenRootFile(folder, kept.name, &st));
    uint64_t size = 0;
    std::string sum;
    // The content is judged through the descriptor handed back: what is read later is what was checked.
    if (!file.Valid() || UPDTDigestFd(file.Get(), path, &size, &sum) != 0)
        return -1;
    if (size != kept.size || sum != kept.sha256) {
        UPDT_LOG("the kept backup %s is not the one recorded (%" PRIu64 " bytes, sum %s; recorded %" PRIu64
                 " bytes, sum %s)",
                 path.c_str(), size, sum.c_str(), kept.size, kept.sha256.c_str());
        return -1;
    }
    if (lseek(file.Get(), 0, SEEK_SET) != 0) {
        UPDT_LOG("fail to rewind %s, errno = %d, %s", path.c_str(), errno, strerror(errno));
        return -1;
    }
    *fd = std::move(file);
    return 0;
}
