// The record of an update run: its writer and its reader (the kept files it vouches for: updater_kept_file.cpp).
#include "updater_run_record.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "updater_boot.h"
#include "updater_child.h"
#include "updater_kept_file.h"
#include "updater_log.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

constexpr const char *kRecordHead = "vantupdate-record\t1";
constexpr size_t kSumDigits = 2 * crypto_hash_sha256_BYTES;
// The flash backup folder is copied into g_updtFlash.backupDir and then into a path line
// (UpdtLine, UPDT_LINE_SIZE): it must fit both whole.
constexpr size_t kFlashBackupRoom =
    UPDT_FLASH_BACKUP_PATH_SIZE < UPDT_LINE_SIZE ? UPDT_FLASH_BACKUP_PATH_SIZE : UPDT_LINE_SIZE;
// Any other path: what the system can open.
constexpr size_t kPathRoom = PATH_MAX;

// A text the record can hold in one field: no tab, no line end, no NUL, not empty.
bool Field(const std::string &s)
{
    return !s.empty() && s.find_first_of(std::string("\t\n\r\0", 4)) == std::string::npos;
}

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

// The lines of a text that ends with a line end; false when the last line is torn or the
// text holds a NUL or a CR.
bool Lines(const std::string &text, std::vector<std::string> *lines)
{
    lines->clear();
    if (text.empty() || text.back() != '\n' || text.find_first_of(std::string("\r\0", 2)) != std::string::npos)
        return false;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        lines->push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return true;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits as std::to_string writes them: "0", or no leading zero.
bool Digits(const std::string &s)
{
    if (s.empty() || (s[0] == '0' && s.size() > 1))
        return false;
    for (const char c : s) {
        if (!Digit(c))
            return false;
    }
    return true;
}

// A size as std::to_string writes a uint64_t.
bool Size(const std::string &s, uint64_t *v)
{
    if (!Digits(s))
        return false;
    uint64_t n = 0;
    for (const char c : s) {
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10)
            return false;
        n = n * 10 + d;
    }
    *v = n;
    return true;
}

// A signed word as std::to_string writes an int32_t: an optional '-' (never "-0"), then Digits.
bool I32(const std::string &s, int32_t *v)
{
    const bool negative = !s.empty() && s[0] == '-';
    const std::string digits = negative ? s.substr(1) : s;
    if (!Digits(digits) || (negative && digits == "0") || digits.size() > 10)
        return false;
    int64_t n = 0;
    for (const char c : digits)
        n = n * 10 + (c - '0');
    n = negative ? -n : n;
    if (n < INT32_MIN || n > INT32_MAX)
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

// A word as X32 writes it: "0x" and eight uppercase hexadecimal digits.
bool X32Word(const std::string &s, uint32_t *v)
{
    if (s.size() != 10 || s.compare(0, 2, "0x") != 0)
        return false;
    uint32_t n = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        const char c = s[i];
        if (!Digit(c) && !(c >= 'A' && c <= 'F'))
            return false;
        n = n << 4 | static_cast<uint32_t>(Digit(c) ? c - '0' : c - 'A' + 10);
    }
    *v = n;
    return true;
}

// A SHA-256 as Hex writes it: 64 lowercase hexadecimal digits.
bool Sum(const std::string &s)
{
    if (s.size() != kSumDigits)
        return false;
    for (const char c : s) {
        if (!Digit(c) && !(c >= 'a' && c <= 'f'))
            return false;
    }
    return true;
}

// An absolute path shorter than room.
bool Absolute(const std::string &s, size_t room) { return !s.empty() && s[0] == '/' && s.size() < room; }

// The longest version the record holds: a product version of 32 characters, the point and a build number.
constexpr size_t kVersionRoom = 48;

// A character a version shows as it is: printable, no blank.
bool VersionChar(char c) { return c > ' ' && c < 0x7F; }

// The patch's version as a person reads it: UPDTRecordVersion's form ("7.1.8000"), or the
// form earlier runs wrote ("7.1-8000"), which a box may still keep.
bool VersionText(const std::string &s)
{
    return !s.empty() && s.size() <= kVersionRoom && std::all_of(s.begin(), s.end(), VersionChar);
}

// The record's lines after its head, in the order the writer writes them.
enum class Line : size_t {
    kPatch,
    kVersion,
    kFlashBackup,
    kEmmcBackup,
    kFis,
    kRow,
    kDump,
    kEmmcCopy,
    kEmmcAdded,
    kEnd,
    kCount
};
struct LineForm {
    const char *word;
    size_t words;
    bool once;
};
// Indexed by Line.
constexpr LineForm kLineForms[] = {
    {"patch", 2, true}, {"version", 2, true}, {"flash_backup", 2, true}, {"emmc_backup", 2, true}, {"fis", 9, false},
    {"row", 11, false}, {"dump", 4, false},   {"emmc_copy", 4, false},   {"emmc_added", 2, false}, {"end", 1, true},
};
static_assert(std::size(kLineForms) == static_cast<size_t>(Line::kCount));

bool KeptFileLine(const std::vector<std::string> &f, UpdtKeptFile *k)
{
    k->name = f[1];
    k->sha256 = f[3];
    return UPDTPlainName(k->name) && Size(f[2], &k->size) && Sum(k->sha256);
}

bool RowLine(const std::vector<std::string> &f, UpdtRecordRow *r)
{
    r->part = f[1];
    r->file = f[2];
    r->source = f[9];
    r->imageSha256 = f[10] == "-" ? "" : f[10];
    if (!X32Word(f[3], &r->start) || !X32Word(f[4], &r->datalen) || !X32Word(f[5], &r->size) ||
        !I32(f[6], &r->balance) || !I32(f[7], &r->adjust) || !I32(f[8], &r->fneedupdate))
        return false;
    // UPDTRecordRows: a row to write (fneedupdate 1) takes the patch's image, any other is kept.
    // Every row whose image the patch holds carries the image's sum, a kept one too.
    if (r->source == "image")
        return r->fneedupdate == 1 && Sum(r->imageSha256);
    return r->source == "kept" && r->fneedupdate == 0 && (f[10] == "-" || Sum(r->imageSha256));
}

bool FisLine(const std::vector<std::string> &f, FIS_ENTRY *e)
{
    *e = FIS_ENTRY{};
    if (f[1].size() >= sizeof(e->name))
        return false;
    memcpy(e->name, f[1].data(), f[1].size());
    return X32Word(f[2], &e->flash_base) && X32Word(f[3], &e->mem_base) && X32Word(f[4], &e->size) &&
           X32Word(f[5], &e->entry_point) && X32Word(f[6], &e->data_length) && X32Word(f[7], &e->desc_cksum) &&
           X32Word(f[8], &e->file_cksum);
}

// Parses the text of a record exactly as UPDTWriteRunRecord writes it. 0, or the number of
// the first line out of the form (the line after the last for what is missing at the end).
size_t ParseRecord(const std::string &text, UpdtRunRecord *record)
{
    *record = UpdtRunRecord{};
    std::vector<std::string> lines;
    if (!Lines(text, &lines)) {
        // The line of the first NUL or CR, or the torn last one.
        const size_t bad = std::min(text.find_first_of(std::string("\r\0", 2)), text.size());
        return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(bad), '\n'));
    }
    if (lines[0] != kRecordHead)
        return 1;
    bool seen[static_cast<size_t>(Line::kCount)] = {};
    auto was = [&seen](Line l) { return seen[static_cast<size_t>(l)]; };
    size_t last = 0;
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::vector<std::string> f = Split(lines[n]);
        size_t form = 0;
        while (form < std::size(kLineForms) && f[0] != kLineForms[form].word)
            ++form;
        // Known, with its word count, in the writer's order, a single line once, nothing after "end".
        if (form == std::size(kLineForms) || f.size() != kLineForms[form].words || form < last ||
            (kLineForms[form].once && seen[form]) || was(Line::kEnd))
            return n + 1;
        seen[form] = true;
        last = form;
        const Line line = static_cast<Line>(form);
        // No empty word, but for the eMMC folder of a run without an eMMC step.
        for (size_t i = 1; i < f.size(); ++i) {
            if (f[i].empty() && line != Line::kEmmcBackup)
                return n + 1;
        }
        bool ok = true;
        switch (line) {
        case Line::kPatch:
            record->patch = f[1];
            ok = Sum(record->patch);
            break;
        case Line::kVersion:
            record->version = f[1];
            ok = VersionText(record->version);
            break;
        case Line::kFlashBackup:
            record->flashBackup = f[1];
            ok = Absolute(record->flashBackup, kFlashBackupRoom);
            break;
        case Line::kEmmcBackup:
            record->emmcBackup = f[1];
            ok = record->emmcBackup.empty() || Absolute(record->emmcBackup, kPathRoom);
            break;
        case Line::kFis: ok = FisLine(f, &record->directory.emplace_back()); break;
        case Line::kRow: ok = RowLine(f, &record->rows.emplace_back()); break;
        case Line::kDump: ok = KeptFileLine(f, &record->dumps.emplace_back()); break;
        case Line::kEmmcCopy:
            // Only a run with an eMMC step keeps eMMC files.
            ok = !record->emmcBackup.empty() && KeptFileLine(f, &record->emmcCopies.emplace_back());
            break;
        case Line::kEmmcAdded:
            record->emmcAdded.push_back(f[1]);
            ok = !record->emmcBackup.empty() && UPDTPlainName(f[1]);
            break;
        case Line::kEnd:
        case Line::kCount: break;
        }
        if (!ok)
            return n + 1;
    }
    if (!was(Line::kPatch) || !was(Line::kVersion) || !was(Line::kFlashBackup) || !was(Line::kEmmcBackup) ||
        !was(Line::kEnd) || record->directory.empty() || record->rows.empty())
        return lines.size() + 1;
    // One dump "mtd_<name>" for each row of the directory, and no other.
    std::vector<std::string> expected;
    for (const FIS_ENTRY &e : record->directory)
        expected.push_back("mtd_" + std::string(e.name));
    std::vector<std::string> dumps;
    for (const UpdtKeptFile &k : record->dumps)
        dumps.push_back(k.name);
    std::sort(expected.begin(), expected.end());
    std::sort(dumps.begin(), dumps.end());
    return expected == dumps ? 0 : lines.size() + 1;
}

}  // namespace

std::string UPDTRecordVersion(const char *productVersion, int32_t buildNumber)
{
    std::string version = std::string(productVersion) + "." + std::to_string(buildNumber);
    std::replace_if(
        version.begin(), version.end(), [](char c) { return !VersionChar(c); }, '?');
    return version.substr(0, kVersionRoom);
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
    text += "version\t" + record.version + "\n";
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
    // A record its reader would refuse leaves a marker no later run can finish: none is written.
    UpdtRunRecord check;
    if (ok && ParseRecord(text, &check) != 0) {
        UPDT_LOG("the record of this run would not be read back: %s is not written", path.c_str());
        return -1;
    }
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

int UPDTReadRunRecord(const std::string &path, const std::string &sha256, const std::string &emmcBackup,
                      UpdtRunRecord *record)
{
    *record = UpdtRunRecord{};
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || !UPDTPlainName(path.substr(slash + 1))) {
        UPDT_LOG("the record of the unfinished update [%s] is not a file's absolute path", path.c_str());
        return -1;
    }
    struct stat st {};
    // The open logs why it refuses (a link, another owner, a second name, ...).
    VLIBIFd fd(UPDTOpenRootFile(path.substr(0, slash), path.substr(slash + 1), &st));
    if (!fd.Valid()) {
        UPDT_LOG("the record of the unfinished update [%s] cannot be opened", path.c_str());
        return -1;
    }
    constexpr size_t kRecordRoom = 1 << 20;
    std::string text;
    errno = 0;
    if (!VLIBIReadFd(fd.Get(), &text, kRecordRoom)) {
        if (errno == EFBIG)
            UPDT_LOG("the record of the unfinished update [%s] is larger than %zu bytes", path.c_str(), kRecordRoom);
        else
            UPDT_LOG("fail to read the record of the unfinished update [%s], errno = %d, %s", path.c_str(), errno,
                     strerror(errno));
        return -1;
    }
    // The marker, in root's own folder, vouches for the record, and the record for the backups.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    if (UPDTHex(digest, sizeof(digest)) != sha256) {
        UPDT_LOG("the record of the unfinished update [%s] is not the one its marker names", path.c_str());
        return -1;
    }
    if (const size_t line = ParseRecord(text, record); line != 0) {
        *record = UpdtRunRecord{};
        UPDT_LOG("the record of the unfinished update [%s] is torn or malformed at line %zu", path.c_str(), line);
        return -1;
    }
    // The marker and its record name the same backups: the record lies in its flash backup folder.
    if (record->flashBackup != path.substr(0, slash) || record->emmcBackup != emmcBackup) {
        UPDT_LOG("the record of the unfinished update [%s] names other backup folders ([%s], [%s]) than its "
                 "marker ([%s], [%s])",
                 path.c_str(), record->flashBackup.c_str(), record->emmcBackup.c_str(), path.substr(0, slash).c_str(),
                 emmcBackup.c_str());
        *record = UpdtRunRecord{};
        return -1;
    }
    return 0;
}

bool UPDTParseMarker(const std::string &text, std::string *recordPath, std::string *recordSha256,
                     std::string *emmcBackup)
{
    recordPath->clear();
    recordSha256->clear();
    if (emmcBackup != nullptr)
        emmcBackup->clear();
    // Exactly the lines UPDTMarkUnfinished writes, in its order.
    static const char *const kWords[] = {"record", "record_sha256", "flash_backup", "emmc_backup"};
    std::vector<std::string> lines;
    if (!Lines(text, &lines) || lines.size() != std::size(kWords))
        return false;
    std::string value[std::size(kWords)];
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> f = Split(lines[i]);
        if (f.size() != 2 || f[0] != kWords[i])
            return false;
        value[i] = f[1];
    }
    const std::string &record = value[0], &sum = value[1], &flash = value[2], &emmc = value[3];
    if (!Absolute(flash, kFlashBackupRoom) || record != flash + "/" + UPDT_RUN_RECORD || !Sum(sum) ||
        !(emmc.empty() || Absolute(emmc, kPathRoom)))
        return false;
    *recordPath = record;
    *recordSha256 = sum;
    if (emmcBackup != nullptr)
        *emmcBackup = emmc;
    return true;
}
