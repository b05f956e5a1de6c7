// Verification walk over a directory's checksum.vant: every listed file is
// checked by the checksum command and by the probe. The command's answer goes
// to a file in a folder of the walk's own under /tmp, made for the walk and
// removed after it: nothing another user puts in /tmp can take its place, and
// walks do not share it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "patch_checksum_words.h"
#include "vant/core/fixed_path.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/core/proc.h"
#include "vant/platform/patch.h"

namespace {
const char kFile[] = "patch_checksum_list_verify";
// The walk's folder: "/tmp/cksum.XXXXXX", holding the answer file "cksum.tmp".
const char kFolderPrefix[] = "/tmp/cksum";
const char kAnswerName[] = "cksum.tmp";

// The checksum command's answer for one listed file, in the walk's own folder
// (made at the first answer, removed with the owner).
class AnswerFile {
  public:
    AnswerFile() = default;
    AnswerFile(const AnswerFile &) = delete;
    AnswerFile &operator=(const AnswerFile &) = delete;
    ~AnswerFile()
    {
        const std::string folder = folder_.Path();
        if (folder_.Valid() && folder_.Remove() != 0)
            VANT_LOG(LOG_ERR, "failed to remove %s [%m]", folder.c_str());
    }
    // The file's path; "" (logged) when the folder cannot be made.
    const std::string &Path()
    {
        if (path_.empty()) {
            if (folder_.Make(kFolderPrefix) == 0)
                path_ = folder_.In(kAnswerName);
            else
                VANT_LOG(LOG_ERR, "failed to make a folder %s.XXXXXX [%m]", kFolderPrefix);
        }
        return path_;
    }

  private:
    VLIBIPrivateDir folder_;
    std::string path_;
};

// Opens the checksum list without waiting (a FIFO at its path must not hang
// the walk); only a regular file is read.
FILE *OpenList(const char *path)
{
    VLIBIFd fd(VLIBCFixedOpenRead(path, O_CLOEXEC));
    if (!fd.Valid())
        return nullptr;
    FILE *file = fdopen(fd.Get(), "r");
    if (file)
        fd.Release();
    return file;
}

// Base-10 value of a list word; the list holds 32-bit numbers, read the same on every target.
int64_t Number(const char *word) { return strtoll(word, nullptr, 10); }

// Creates the answer file anew: what stood there removed, then an exclusive
// create of root's own, no link followed.
FILE *CreateTmp(const std::string &answer)
{
    if (answer.empty())
        return nullptr;
    VLIBIFd fd(VLIBCFixedCreate(answer.c_str(), 0600));
    if (!fd.Valid())
        return nullptr;
    FILE *file = fdopen(fd.Get(), "w");
    if (file)
        fd.Release();  // the stream owns it now
    return file;
}

// Writes the checksum command's answer for one listed file to the answer file.
int FillTmp(const std::string &answer, const char *path, const struct stat &st)
{
    VLIBIStream tmp(CreateTmp(answer));
    if (!tmp)
        return PATCH_CKSUM_COMMAND;
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISLNK(st.st_mode)) {
        char text[48];
        const int length = S_ISLNK(st.st_mode)
                               ? snprintf(text, sizeof(text), "0 %" PRId64 "\n", static_cast<int64_t>(st.st_size))
                               : snprintf(text, sizeof(text), "0 0\n");
        if (fwrite(text, 1, static_cast<size_t>(length), tmp.get()) != static_cast<size_t>(length))
            return PATCH_CKSUM_COMMAND;
        return fclose(tmp.release()) != 0 ? PATCH_CKSUM_COMMAND : 0;
    }
    FILE *out = VLIBCProcPopen("/usr/bin/cksum", "r", "-o", "3", path, static_cast<char *>(nullptr));
    if (!out)
        return PATCH_CKSUM_COMMAND;
    char line[PATCH_CKSUM_LINE_BUF];
    while (VLIBCProcFgets(line, sizeof(line), out)) {
        const size_t length = strlen(line);
        if (fwrite(line, 1, length, tmp.get()) != length) {
            VLIBCProcPclose(out);
            return PATCH_CKSUM_COPY;
        }
    }
    const bool closed = fclose(tmp.release()) == 0;
    const int status = VLIBCProcPclose(out);
    if (status != 0)
        return PATCH_CKSUM_COMMAND;
    return closed ? 0 : PATCH_CKSUM_COPY;
}

struct Totals {
    uint32_t size = 0;
    uint32_t column4 = 0;
    uint32_t sum = 0;
};

// The totals line: "#", blanks, "Vantcksum", then the three totals (modulo 2^32).
int CheckTotals(const char *line, const Totals &totals, bool verified)
{
    const char *cursor = line + 1;
    char word[PATCH_CKSUM_WORD_MAX + 1];
    if (!VANTIChecksumWord(&cursor, word, PATCH_CKSUM_WORD_MAX) || strcmp(word, "Vantcksum") != 0)
        return PATCH_CKSUM_FORMAT;
    const uint32_t expected[3] = {totals.size, totals.column4, totals.sum};
    for (uint32_t value : expected) {
        if (!VANTIChecksumWord(&cursor, word, PATCH_CKSUM_WORD_MAX))
            return PATCH_CKSUM_FORMAT;
        if (static_cast<uint32_t>(Number(word)) != value)
            return PATCH_CKSUM_FORMAT;
    }
    return verified ? 0 : PATCH_CKSUM_FORMAT;
}

// One data line: the checksum command's answer, the probe and the columns.
int CheckDataLine(const char *dir, const char *line, Totals &totals, AnswerFile &answer)
{
    const char *cursor = line;
    char crc[PATCH_CKSUM_WORD_MAX + 1];
    char size[PATCH_CKSUM_WORD_MAX + 1];
    char name[PATCH_CKSUM_NAME_MAX + 1];
    char column4[PATCH_CKSUM_WORD_MAX + 1];
    char column5[PATCH_CKSUM_WORD_MAX + 1];
    bool nameWhole = false;
    if (!VANTIChecksumWord(&cursor, crc, PATCH_CKSUM_WORD_MAX) ||
        !VANTIChecksumWord(&cursor, size, PATCH_CKSUM_WORD_MAX) ||
        !VANTIChecksumWord(&cursor, name, PATCH_CKSUM_NAME_MAX, &nameWhole) ||
        !VANTIChecksumWord(&cursor, column4, PATCH_CKSUM_WORD_MAX) ||
        !VANTIChecksumWord(&cursor, column5, PATCH_CKSUM_WORD_MAX))
        return PATCH_CKSUM_FORMAT;
    // A cut name could name another file.
    if (!nameWhole)
        return PATCH_CKSUM_FORMAT;
    char path[PATCH_CKSUM_PATH_MAX + 1];
    const int pathLength = snprintf(path, sizeof(path), "%s/%s", dir, name);
    if (pathLength < 0 || static_cast<size_t>(pathLength) >= sizeof(path))
        return PATCH_CKSUM_FORMAT;

    struct stat st;
    if (lstat(path, &st) != 0)
        return PATCH_CKSUM_STAT;
    // The list's sizes are signed 32-bit: a larger file cannot be listed right.
    if (S_ISREG(st.st_mode) && st.st_size > INT32_MAX)
        return PATCH_CKSUM_FORMAT;
    if (const int rc = FillTmp(answer.Path(), path, st); rc != 0)
        return rc;

    const int64_t requested = Number(column4);
    totals.column4 += static_cast<uint32_t>(requested);
    int64_t offset = requested;
    int sum = 0;
    int probeSize = 0;
    if (const int rc = VANTPatchChecksumFileProbe64(path, &offset, &sum, &probeSize); rc != 0)
        return rc;
    if (Number(column5) != sum || Number(size) != probeSize)
        return PATCH_CKSUM_FORMAT;
    totals.sum += static_cast<uint32_t>(sum);
    if (const int rc = VANTIPatchChecksumCompareFile(answer.Path().c_str(), crc, size); rc != 0)
        return rc;
    totals.size += static_cast<uint32_t>(probeSize);
    return 0;
}
}  // namespace

int VANTPatchChecksumListVerify(const char *dir, int strict)
{
    if (!dir || !*dir)
        return PATCH_CKSUM_NO_DIR;
    char listPath[PATCH_CKSUM_PATH_MAX + 1];
    const int listLength = snprintf(listPath, sizeof(listPath), "%s/checksum.vant", dir);
    if (listLength < 0 || static_cast<size_t>(listLength) >= sizeof(listPath))
        return PATCH_CKSUM_FORMAT;
    VLIBIStream list(OpenList(listPath));
    if (!list)
        return PATCH_CKSUM_OPEN;

    Totals totals;
    AnswerFile answer;
    bool verified = false;
    char line[PATCH_CKSUM_LINE_BUF];
    for (;;) {
        if (!fgets(line, sizeof(line), list.get()))
            return strict || !verified ? PATCH_CKSUM_FORMAT : 0;
        if (line[0] == '\n' || line[0] == '\0')
            return PATCH_CKSUM_FORMAT;
        if (line[0] == '#')
            return CheckTotals(line, totals, verified);
        if (const int rc = CheckDataLine(dir, line, totals, answer); rc != 0)
            return rc;
        if (feof(list.get()) || ferror(list.get()))
            return strict ? PATCH_CKSUM_FORMAT : 0;
        verified = true;
    }
}

int VANTPatchChecksumVerify(const char *dir)
{
    if (!dir || !*dir)
        return PATCH_CKSUM_NO_DIR;
    return VANTPatchChecksumListVerify(dir, 0);
}
