// The record of an update run: its writer, its reader, and the sums of the backups it vouches for.
#include "updater_run_record.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "updater_boot.h"
#include "updater_log.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

constexpr const char *kRecordHead = "vantupdate-record\t1";
std::string Hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// A text the record can hold in one field: no tab, no line end, not empty.
bool Field(const std::string &s) { return !s.empty() && s.find_first_of("\t\n\r") == std::string::npos; }

std::vector<std::string> Split(const std::string &line)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            return out;
        at = tab + 1;
    }
}

bool Number(const std::string &s, uint64_t *v)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = strtoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    *v = n;
    return true;
}

bool U32(const std::string &s, uint32_t *v)
{
    uint64_t n = 0;
    if (!Number(s, &n) || n > UINT32_MAX)
        return false;
    *v = static_cast<uint32_t>(n);
    return true;
}

bool I32(const std::string &s, int32_t *v)
{
    char *end = nullptr;
    errno = 0;
    const long long n = strtoll(s.c_str(), &end, 10);
    if (s.empty() || errno != 0 || *end != '\0' || n < INT32_MIN || n > INT32_MAX)
        return false;
    *v = static_cast<int32_t>(n);
    return true;
}

std::string X32(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%08" PRIX32, v);
    return b;
}

}  // namespace

int UPDTFileDigest(const std::string &path, uint64_t *size, std::string *sha256)
{
    if (sodium_init() < 0) {
        UPDT_LOG("fail to initialize the hash library");
        return -1;
    }
    VLIBIFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        UPDT_LOG("fail to read %s, errno = %d, %s", path.c_str(), errno, strerror(errno));
        return -1;
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    uint64_t total = 0;
    unsigned char buf[65536];
    for (;;) {
        const ssize_t n = read(fd.Get(), buf, sizeof(buf));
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
    *sha256 = Hex(digest, sizeof(digest));
    return 0;
}

int UPDTPatchIdentity(std::string *sha256)
{
    uint64_t size = 0;
    return UPDTFileDigest(UPDT_CHECKSUM_LIST, &size, sha256);
}

bool UPDTKeptFileIntact(const std::string &folder, const UpdtKeptFile &kept)
{
    uint64_t size = 0;
    std::string sum;
    const std::string path = folder + "/" + kept.name;
    if (UPDTFileDigest(path, &size, &sum) != 0)
        return false;
    if (size == kept.size && sum == kept.sha256)
        return true;
    UPDT_LOG("the kept backup %s is not the one recorded (%" PRIu64 " bytes, sum %s; recorded %" PRIu64
             " bytes, sum %s)",
             path.c_str(), size, sum.c_str(), kept.size, kept.sha256.c_str());
    return false;
}

std::vector<UpdtRecordRow> UPDTRecordRows()
{
    std::vector<UpdtRecordRow> rows;
    const UpdtFlashState &flash = g_updtFlash;
    for (int i = 0; i < flash.WorkingRows(); ++i) {
        const PATCHINFO &p = flash.flashPatch[i];
        UpdtRecordRow r;
        r.part = p.part ? p.part : "";
        r.file = p.file ? p.file : "";
        r.start = p.start;
        r.datalen = p.datalen;
        r.size = p.size;
        r.balance = p.balance;
        r.adjust = p.adjust;
        r.fneedupdate = p.fneedupdate;
        r.source = p.fneedupdate == 1 ? "image" : "kept";
        rows.push_back(r);
    }
    return rows;
}

int UPDTWriteRunRecord(const UpdtRunRecord &record)
{
    std::string text = std::string(kRecordHead) + "\n";
    text += "patch\t" + record.patch + "\n";
    text += "flash_backup\t" + record.flashBackup + "\n";
    text += "emmc_backup\t" + record.emmcBackup + "\n";
    bool ok =
        Field(record.patch) && Field(record.flashBackup) && (record.emmcBackup.empty() || Field(record.emmcBackup));
    for (const FIS_ENTRY &e : record.directory) {
        const std::string name(e.name, strnlen(e.name, sizeof(e.name)));
        ok = ok && Field(name);
        text += "fis\t" + name + "\t" + X32(e.flash_base) + "\t" + X32(e.mem_base) + "\t" + X32(e.size) + "\t" +
                X32(e.entry_point) + "\t" + X32(e.data_length) + "\t" + X32(e.desc_cksum) + "\t" + X32(e.file_cksum) +
                "\n";
    }
    for (const UpdtRecordRow &r : record.rows) {
        ok = ok && Field(r.part) && Field(r.file) && Field(r.source);
        text += "row\t" + r.part + "\t" + r.file + "\t" + X32(r.start) + "\t" + X32(r.datalen) + "\t" + X32(r.size) +
                "\t" + std::to_string(r.balance) + "\t" + std::to_string(r.adjust) + "\t" +
                std::to_string(r.fneedupdate) + "\t" + r.source + "\t" + (r.imageSha256.empty() ? "-" : r.imageSha256) +
                "\n";
    }
    for (const UpdtKeptFile &k : record.dumps) {
        ok = ok && Field(k.name);
        text += "dump\t" + k.name + "\t" + std::to_string(k.size) + "\t" + k.sha256 + "\n";
    }
    for (const UpdtKeptFile &k : record.emmcCopies) {
        ok = ok && Field(k.name);
        text += "emmc_copy\t" + k.name + "\t" + std::to_string(k.size) + "\t" + k.sha256 + "\n";
    }
    for (const std::string &name : record.emmcAdded) {
        ok = ok && Field(name);
        text += "emmc_added\t" + name + "\n";
    }
    text += "end\n";
    const std::string path = record.flashBackup + "/" + UPDT_RUN_RECORD;
    if (!ok) {
        UPDT_LOG("a name or folder of this run cannot be recorded in %s", path.c_str());
        return -1;
    }
    VLIBIAtomicFile file;
    if (file.Open(path.c_str()) != 0 || file.Write(text.data(), text.size()) != 0) {
        UPDT_LOG("fail to write %s, errno = %d, %s", path.c_str(), errno, strerror(errno));
        return -1;
    }
    // Also the folder's sync: the record must be on the volume before the marker names it.
    if (file.Commit() != VLIBIAtomicFile::kDone) {
        UPDT_LOG("fail to write %s, errno = %d, %s", path.c_str(), errno, strerror(errno));
        return -1;
    }
    return 0;
}

int UPDTReadRunRecord(const std::string &path, const std::string &sha256, UpdtRunRecord *record)
{
    *record = UpdtRunRecord{};
    VLIBIFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    std::string text;
    if (path.empty() || !fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        !VLIBIReadFd(fd.Get(), &text, 1 << 20)) {
        UPDT_LOG("fail to read the record of the unfinished update [%s], errno = %d, %s", path.c_str(), errno,
                 strerror(errno));
        return -1;
    }
    // The marker, in root's own folder, vouches for the record, and the record for the backups.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    if (Hex(digest, sizeof(digest)) != sha256) {
        UPDT_LOG("the record of the unfinished update [%s] is not the one its marker names", path.c_str());
        return -1;
    }
    bool head = false, end = false, bad = false;
    size_t at = 0;
    while (at < text.size() && !bad) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            bad = true;  // a torn last line
            break;
        }
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (end) {
            bad = true;
            break;
        }
        if (!head) {
            head = line == kRecordHead;
            bad = !head;
            continue;
        }
        const std::vector<std::string> f = Split(line);
        const std::string &kind = f[0];
        if (kind == "end" && f.size() == 1) {
            end = true;
        } else if (kind == "patch" && f.size() == 2) {
            record->patch = f[1];
        } else if (kind == "flash_backup" && f.size() == 2) {
            record->flashBackup = f[1];
        } else if (kind == "emmc_backup" && f.size() == 2) {
            record->emmcBackup = f[1];
        } else if (kind == "fis" && f.size() == 9 && f[1].size() < sizeof(FIS_ENTRY::name)) {
            FIS_ENTRY e{};
            memcpy(e.name, f[1].data(), f[1].size());
            bad = !U32(f[2], &e.flash_base) || !U32(f[3], &e.mem_base) || !U32(f[4], &e.size) ||
                  !U32(f[5], &e.entry_point) || !U32(f[6], &e.data_length) || !U32(f[7], &e.desc_cksum) ||
                  !U32(f[8], &e.file_cksum);
            record->directory.push_back(e);
        } else if (kind == "row" && f.size() == 11) {
            UpdtRecordRow r;
            r.part = f[1];
            r.file = f[2];
            r.source = f[9];
            r.imageSha256 = f[10] == "-" ? "" : f[10];
            bad = !U32(f[3], &r.start) || !U32(f[4], &r.datalen) || !U32(f[5], &r.size) || !I32(f[6], &r.balance) ||
                  !I32(f[7], &r.adjust) || !I32(f[8], &r.fneedupdate);
            record->rows.push_back(r);
        } else if ((kind == "dump" || kind == "emmc_copy") && f.size() == 4) {
            UpdtKeptFile k;
            k.name = f[1];
            k.sha256 = f[3];
            bad = !Number(f[2], &k.size) || k.sha256.size() != 2 * crypto_hash_sha256_BYTES;
            (kind == "dump" ? record->dumps : record->emmcCopies).push_back(k);
        } else if (kind == "emmc_added" && f.size() == 2) {
            record->emmcAdded.push_back(f[1]);
        } else {
            bad = true;
        }
    }
    if (bad || !end || record->patch.empty() || record->flashBackup.empty() || record->directory.empty() ||
        record->rows.empty()) {
        UPDT_LOG("the record of the unfinished update [%s] is torn or malformed", path.c_str());
        return -1;
    }
    return 0;
}

bool UPDTParseMarker(const std::string &text, std::string *recordPath, std::string *recordSha256)
{
    recordPath->clear();
    recordSha256->clear();
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        const std::vector<std::string> f =
            Split(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (f.size() == 2 && f[0] == "record")
            *recordPath = f[1];
        if (f.size() == 2 && f[0] == "record_sha256")
            *recordSha256 = f[1];
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return !recordPath->empty() && !recordSha256->empty();
}

bool UPDTRootOwnFolder(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int UPDTOpenKeptFile(const std::string &folder, const UpdtKeptFile &kept, VLIBIFd *fd)
{
    if (!UPDTRootOwnFolder(folder)) {
        UPDT_LOG("the folder of the kept backup %s is not root's alone", folder.c_str());
        return -1;
    }
    if (!UPDTKeptFileIntact(folder, kept))
        return -1;
    const std::string path = folder + "/" + kept.name;
    fd->Reset(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd->Valid() ? 0 : -1;
}
