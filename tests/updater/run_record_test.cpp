// The record of an update run and the marker that names it, at the appliance's paths: the
// reader takes exactly what the writers write (each text out of that form is refused, for its
// form: its sum is right), and the record and every kept backup are only root's own regular
// file with one name in a folder of root's alone, opened without following a link or waiting
// on a FIFO, whose content is checked through the descriptor handed back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "hostile_nodes.h"
#include "updater_run_record.h"
#include "updater_unfinished.h"
#include "vant/core/owners.h"

using namespace std::string_literals;

namespace {

// The flash backup folder the sample record names. WrittenText writes the record here, and the
// reader is handed paths under it.
const std::string kBackup = "/volume1/upd@te/b@ckup";
// The eMMC folder named by the sample that has an eMMC step. Tests pass it as the marker's eMMC
// folder when the record has that step, and "" when it does not.
const std::string kEmmcBackup = "/volume1/vantb@ckup";
// Where UPDTMarkUnfinished leaves the marker. The marker tests read it back from here, and
// MarkerAtItsName plants other objects over it.
const std::string kMarker = "/var/lib/vantupdate/update.unfinished";
// Three distinct 64-digit lowercase sums, so each field's value can be told apart in the written
// text; kFormCases find their places by them, as "\t1\timage\t" + kSumB finds the image row's sum.
const std::string kSumA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kSumB = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
const std::string kSumC = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The other user that the object cases hand files and folders to with chown.
constexpr uid_t kNobody = approot::kNobody;

// The file's SHA-256 by GNU sha256sum ("" when it fails).
std::string Sha256Of(const std::string &path)
{
    // sha256sum prints the digest and then the name, so the first 64 characters are the hex
    // digest. A failed run or short output gives "", which callers catch by asserting a size of
    // 64.
    const approot::Captured sum = approot::RunCaptured({"/usr/bin/sha256sum", path});
    return sum.status == 0 && sum.out.size() >= 64 ? sum.out.substr(0, 64) : "";
}

// A folder with this mode and owner (its parents made first, root's, 0755).
void Folder(const std::string &path, mode_t mode = 0755, uid_t owner = 0)
{
    // Missing parents are made first by recursion, with the default 0755 and root. The walk stops
    // at a slash in front, as for "/volume1", or at a name without one. Example:
    // Folder("/volume1/upd@te/b@ckup") first makes "/volume1/upd@te" when it is absent.
    const size_t slash = path.rfind('/');
    if (slash != 0 && slash != std::string::npos && !approot::Exists(path.substr(0, slash)))
        Folder(path.substr(0, slash));
    // EEXIST is accepted so cases can set up the same folder again. chmod then sets the exact mode
    // whatever the umask left from mkdir, including the sticky 01777, and chown sets the owner on
    // a folder that already existed.
    ASSERT_TRUE(mkdir(path.c_str(), mode) == 0 || errno == EEXIST) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    // The group is set to the same id as the owner.
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
}

// Builds one FIS directory entry for the sample.
FIS_ENTRY Entry(const char *name, uint32_t flashBase, uint32_t memBase, uint32_t size, uint32_t entry,
                uint32_t dataLength, uint32_t descCksum, uint32_t fileCksum)
{
    // The entry is zero-filled and strncpy copies at most one byte fewer than the name array, so
    // the name always ends in NUL with zeros after it. ExpectSame compares the whole array,
    // padding included.
    FIS_ENTRY e{};
    strncpy(e.name, name, sizeof(e.name) - 1);
    e.flash_base = flashBase;
    e.mem_base = memBase;
    e.size = size;
    e.entry_point = entry;
    e.data_length = dataLength;
    e.desc_cksum = descCksum;
    e.file_cksum = fileCksum;
    return e;
}

// A run's record with the widest values each word takes, with or without an eMMC step. Its
// lines as written: 1 head, 2 patch, 3 version, 4 flash_backup, 5 emmc_backup, 6-7 fis, 8-10 row,
// 11-12 dump, then (eMMC) 13 emmc_copy, 14 emmc_added, and "end" (15, or 13 without eMMC).
UpdtRunRecord Sample(bool emmc)
{
    // patch, version and both folders come first, as the record's opening lines after the head.
    UpdtRunRecord r;
    r.patch = kSumA;
    r.version = "7.1.8000";
    r.flashBackup = kBackup;
    r.emmcBackup = emmc ? kEmmcBackup : "";
    // The second entry's file_cksum of UINT32_MAX and the first's full-width 0xDEADBEEF check that
    // the fis words keep all 32 bits through the text.
    r.directory = {Entry("RedBoot", 0, 0, 0x40000, 0, 0x30000, 0xDEADBEEF, 0x1A2B3C4D),
                   Entry("zImage", 0x40000, 0x8000, 0x200000, 0x8000, 0x1F0000, 0, UINT32_MAX)};
    // Three rows: an image row to be written that carries its image's sum, and two kept rows not
    // to be written, one without a sum and one with. balance INT32_MIN and adjust INT32_MAX take
    // the signed words to both ends of their range.
    r.rows = {
        {.part = "RedBoot",
         .file = "RedBoot.msys",
         .start = 0,
         .datalen = 0x30000,
         .size = 0x40000,
         .balance = 5,
         .adjust = 0,
         .fneedupdate = 1,
         .source = "image",
         .imageSha256 = kSumB},
        {.part = "zImage",
         .file = "zImage",
         .start = 0x40000,
         .datalen = 0x1F0000,
         .size = 0x200000,
         .balance = INT32_MIN,
         .adjust = INT32_MAX,
         .fneedupdate = 0,
         .source = "kept",
         .imageSha256 = ""},
        // A kept row whose image the patch holds carries its sum (the boot loader the flash already has).
        {.part = "RedBoot config",
         .file = "vendor",
         .start = 0x240000,
         .datalen = 0x1000,
         .size = 0x20000,
         .balance = -1,
         .adjust = -1,
         .fneedupdate = 0,
         .source = "kept",
         .imageSha256 = kSumC},
    };
    // One dump for each fis entry, named "mtd_" and the entry's name. kFormCases show the reader
    // refuses a fis row without its dump and a dump without its fis row. The sizes 10 and 0 cover
    // an empty dump.
    r.dumps = {{.name = "mtd_RedBoot", .size = 10, .sha256 = kSumB},
               {.name = "mtd_zImage", .size = 0, .sha256 = kSumC}};
    // eMMC copies and additions exist only with an eMMC step; the reader refuses an emmc_copy line
    // in a record without an eMMC folder. The copy's size UINT64_MAX is the widest the size word
    // takes.
    if (emmc) {
        r.emmcCopies = {{.name = "zImage", .size = UINT64_MAX, .sha256 = kSumA}};
        r.emmcAdded = {"rd.gz"};
    }
    return r;
}

// Compares a read record with the sample field by field. Each ASSERT on a list's size ends the
// check before indexing past a shorter list. SCOPED_TRACE names the fis entry or row that differs.
void ExpectSame(const UpdtRunRecord &got, const UpdtRunRecord &want)
{
    EXPECT_EQ(got.patch, want.patch);
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.flashBackup, want.flashBackup);
    EXPECT_EQ(got.emmcBackup, want.emmcBackup);
    ASSERT_EQ(got.directory.size(), want.directory.size());
    for (size_t i = 0; i < want.directory.size(); ++i) {
        const FIS_ENTRY &a = got.directory[i];
        const FIS_ENTRY &b = want.directory[i];
        SCOPED_TRACE("fis " + std::to_string(i));
        // memcmp covers the whole name array, so bytes after the name's NUL must match too, and
        // the sample's are zero.
        EXPECT_EQ(memcmp(a.name, b.name, sizeof(a.name)), 0) << a.name;
        EXPECT_EQ(a.flash_base, b.flash_base);
        EXPECT_EQ(a.mem_base, b.mem_base);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.entry_point, b.entry_point);
        EXPECT_EQ(a.data_length, b.data_length);
        EXPECT_EQ(a.desc_cksum, b.desc_cksum);
        EXPECT_EQ(a.file_cksum, b.file_cksum);
    }
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < want.rows.size(); ++i) {
        const UpdtRecordRow &a = got.rows[i];
        const UpdtRecordRow &b = want.rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(a.part, b.part);
        EXPECT_EQ(a.file, b.file);
        EXPECT_EQ(a.start, b.start);
        EXPECT_EQ(a.datalen, b.datalen);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.balance, b.balance);
        EXPECT_EQ(a.adjust, b.adjust);
        EXPECT_EQ(a.fneedupdate, b.fneedupdate);
        EXPECT_EQ(a.source, b.source);
        EXPECT_EQ(a.imageSha256, b.imageSha256);
    }
    // An ASSERT inside the lambda returns only from the lambda, so a size mismatch in the dumps
    // still lets the eMMC lists and emmcAdded be compared.
    auto sameKept = [](const std::vector<UpdtKeptFile> &a, const std::vector<UpdtKeptFile> &b) {
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < b.size(); ++i) {
            EXPECT_EQ(a[i].name, b[i].name);
            EXPECT_EQ(a[i].size, b[i].size);
            EXPECT_EQ(a[i].sha256, b[i].sha256);
        }
    };
    sameKept(got.dumps, want.dumps);
    sameKept(got.emmcCopies, want.emmcCopies);
    EXPECT_EQ(got.emmcAdded, want.emmcAdded);
}

// True when the patch, both folders and each list are empty; refused reads are expected to leave
// the out record in this state.
bool Empty(const UpdtRunRecord &r)
{
    return r.patch.empty() && r.flashBackup.empty() && r.emmcBackup.empty() && r.directory.empty() && r.rows.empty() &&
           r.dumps.empty() && r.emmcCopies.empty() && r.emmcAdded.empty();
}

// The text UPDTWriteRunRecord writes for the sample.
std::string WrittenText(bool emmc)
{
    // The folder is made first so the writer has its place. The write is checked with EXPECT, so a
    // failed write still returns the file's text, and callers assert that it is not empty.
    Folder(kBackup);
    EXPECT_EQ(UPDTWriteRunRecord(Sample(emmc)), 0);
    return approot::ReadFile(kBackup + "/" + UPDT_RUN_RECORD);
}

// The text with its first `from` replaced by `to` (appended when from is empty); "" when from is missing.
std::string Changed(const std::string &text, const std::string &from, const std::string &to)
{
    // An empty `from` appends, which "a line after end" and "a second end" use. The "" returned
    // for a missing `from` lets callers assert that the change landed in the written text.
    if (from.empty())
        return text + to;
    const size_t at = text.find(from);
    return at == std::string::npos ? "" : std::string(text).replace(at, from.size(), to);
}

// Syslog lines of that severity that hold the text.
size_t Logged(const std::string &text)
{
    // Counts only lines of severity "err" that contain the text. Callers take a count before the
    // call and compare after, so exactly one new line is required.
    size_t n = 0;
    for (const approot::SyslogLine &l : approot::Syslog())
        n += l.severity == "err" && l.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Writes the sample with and without an eMMC step and reads each back unchanged.
TEST(RunRecord, WrittenRecordReadsBackEqual)
{
    APPROOT_REQUIRE();
    for (const bool emmc : {true, false}) {
        SCOPED_TRACE(emmc ? "with an eMMC step" : "without an eMMC step");
        const std::string text = WrittenText(emmc);
        ASSERT_FALSE(text.empty());
        // The run without an eMMC step keeps its empty eMMC folder line.
        EXPECT_EQ(text.find("\nemmc_backup\t\n") != std::string::npos, !emmc) << text;
        UpdtRunRecord read;
        // The expected sum is taken from the file itself, so only the form and the folders decide.
        // The eMMC folder passed is the one a marker for this run would name.
        ASSERT_EQ(UPDTReadRunRecord(kBackup + "/" + UPDT_RUN_RECORD, Sha256Of(kBackup + "/" + UPDT_RUN_RECORD),
                                    emmc ? kEmmcBackup : "", &read),
                  0);
        // The read record must equal the sample in every field, with the widest values included.
        ExpectSame(read, Sample(emmc));
    }
}

// A case's name in the test's name: its words joined by underscores.
template <typename Case> std::string CaseName(const testing::TestParamInfo<Case> &info)
{
    // gtest allows only letters, digits and underscores in a parameter's name, so every other
    // character becomes '_'; "a NUL inside a word" becomes "a_NUL_inside_a_word". The cast to
    // unsigned char keeps isalnum defined for bytes above 127.
    std::string name;
    for (const char ch : std::string(info.param.name))
        name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

// One change to a written record, and the line the reader names for it.
struct FormCase {
    const char *name;
    bool emmc;  // the record with an eMMC step, or the one without
    std::string from;
    std::string to;
    // For a missing line or a failed cross-check, the reader names the line one past the last.
    // Removing the RedBoot dump leaves 14 lines, so 15 is named; adding a dump before emmc_copy
    // makes 16, so 17 is named.
    size_t line;
};

// Lets gtest print a case by its name, not by the struct's bytes.
void PrintTo(const FormCase &c, std::ostream *os) { *os << c.name; }

// These lines are spelled as the writer writes them: the kind, name, decimal size and sum,
// separated by tabs. 18446744073709551615 is UINT64_MAX, the eMMC copy's size in the sample.
const std::string kDumpRedBoot = "dump\tmtd_RedBoot\t10\t" + kSumB + "\n";
const std::string kEmmcCopy = "emmc_copy\tzImage\t18446744073709551615\t" + kSumA + "\n";
const std::string kEmmcLines = kEmmcCopy + "emmc_added\trd.gz\n";

const FormCase kFormCases[] = {
    {"a size with a leading zero", true, "mtd_RedBoot\t10\t", "mtd_RedBoot\t010\t", 11},
    {"a size with a sign", true, "mtd_RedBoot\t10\t", "mtd_RedBoot\t+10\t", 11},
    {"a negative size", true, "mtd_RedBoot\t10\t", "mtd_RedBoot\t-1\t", 11},
    {"a size in hexadecimal", true, "mtd_RedBoot\t10\t", "mtd_RedBoot\t0xA\t", 11},
    {"a size beyond 64 bits", true, "\t18446744073709551615\t", "\t18446744073709551616\t", 13},
    {"a signed word with a plus", true, "\t5\t0\t1\timage", "\t+5\t0\t1\timage", 8},
    {"a signed word after a blank", true, "\t5\t0\t1\timage", "\t 5\t0\t1\timage", 8},
    {"a signed word with a leading zero", true, "\t5\t0\t1\timage", "\t05\t0\t1\timage", 8},
    {"a negative zero", true, "\t5\t0\t1\timage", "\t5\t-0\t1\timage", 8},
    {"a signed word beyond 32 bits", true, "\t2147483647\t0\tkept", "\t2147483648\t0\tkept", 9},
    {"a signed word below 32 bits", true, "\t-2147483648\t", "\t-2147483649\t", 9},
    {"a hexadecimal word in lowercase", true, "0xDEADBEEF", "0xdeadbeef", 6},
    {"a short hexadecimal word", true, "0x1A2B3C4D", "0x1A", 6},
    {"a hexadecimal word with 0X", true, "0x1A2B3C4D", "0X1A2B3C4D", 6},
    {"a hexadecimal word in decimal", true, "\t0x00008000\t0x00200000", "\t32768\t0x00200000", 7},
    {"a NUL inside a word", true, "RedBoot.msys", "Red\0Boot.msys"s, 8},
    {"a CR before a line end", true, "\nend\n", "\nend\r\n", 15},
    {"an empty word", true, "emmc_added\trd.gz\n", "emmc_added\t\n", 14},
    {"an empty line", true, "\nend\n", "\n\nend\n", 15},
    {"a word too many", true, "emmc_added\trd.gz\n", "emmc_added\trd.gz\t\n", 14},
    {"patch twice", true, "flash_backup\t", "patch\t" + kSumA + "\nflash_backup\t", 4},
    {"no emmc_backup line", false, "emmc_backup\t\n", "", 13},
    {"the lines out of order", true, kEmmcLines, "emmc_added\trd.gz\n" + kEmmcCopy, 14},
    {"a version with a blank", true, "version\t7.1.8000", "version\t7.1 8000", 3},
    {"a version of 49 characters", true, "version\t7.1.8000", "version\t" + std::string(49, '7'), 3},
    {"no version line", true, "version\t7.1.8000\n", "", 15},
    {"a head of another form", true, "vantupdate-record\t1\n", "vantupdate-record\t2\n", 1},
    {"an uppercase sum", true, "patch\t0123456789abcdef", "patch\t0123456789ABCDEF", 2},
    {"a sum of 63 digits", true, "0123456789abcdef\nversion", "0123456789abcde\nversion", 2},
    {"a source of another kind", true, "\t0\tkept\t-\n", "\t0\tother\t-\n", 9},
    {"an image row without its sum", true, "\t1\timage\t" + kSumB, "\t1\timage\t-", 8},
    {"an image row not to be written", true, "\t0\t1\timage", "\t0\t0\timage", 8},
    {"a kept row to be written", true, "\t0\tkept\t-\n", "\t1\tkept\t-\n", 9},
    {"a fis row without its dump line", true, kDumpRedBoot, "", 15},
    {"a dump without its fis row", true, "\nemmc_copy", "\ndump\tmtd_vendor\t1\t" + kSumA + "\nemmc_copy", 17},
    {"a dump name with a folder", true, "dump\tmtd_RedBoot", "dump\t../mtd_RedBoot", 11},
    {"an eMMC copy named ..", true, "emmc_copy\tzImage", "emmc_copy\t..", 13},
    {"an eMMC copy without an eMMC folder", false, "\nend\n", "\nemmc_copy\tzImage\t1\t" + kSumA + "\nend\n", 13},
    {"a relative flash backup folder", true, "flash_backup\t/", "flash_backup\t", 4},
    {"a flash backup folder longer than its buffer", true, "flash_backup\t" + kBackup,
     "flash_backup\t" + kBackup + "/" + std::string(255 - kBackup.size(), 'x'), 4},
    {"a relative eMMC folder", true, "emmc_backup\t/", "emmc_backup\t", 5},
    {"a fis name longer than the directory's", true, "fis\tzImage", "fis\tzImage_of_16_chr", 7},
    {"a torn last line", true, "\nend\n", "\nend", 15},
    {"a torn line inside", true, "\nend\n", "\nemmc_added\tvendor", 15},
    {"no end line", true, "\nend\n", "\n", 15},
    {"a line after end", true, "", "emmc_added\tvendor\n", 16},
    {"a second end", true, "", "end\n", 16},
    // A single line right after itself: the second is refused, never taken in place of the first.
    {"patch twice in a row", true, "version\t", "patch\t" + kSumB + "\nversion\t", 3},
    {"version twice in a row", true, "flash_backup\t", "version\t7.2-9000\nflash_backup\t", 4},
    {"flash_backup twice in a row", true, "emmc_backup\t", "flash_backup\t/volume1/other\nemmc_backup\t", 5},
    {"emmc_backup twice in a row", true, "fis\t", "emmc_backup\t/volume1/other\nfis\t", 6},
    {"emmc_backup twice without an eMMC step", false, "fis\t", "emmc_backup\t\nfis\t", 6},
};

// Runs IsRefusedForItsForm once for each kFormCases entry.
class RecordForm : public testing::TestWithParam<FormCase> {};

TEST_P(RecordForm, IsRefusedForItsForm)
{
    APPROOT_REQUIRE();
    const FormCase &c = GetParam();
    // The change is applied to a freshly written record, so each case starts from the writer's own
    // text.
    const std::string text = Changed(WrittenText(c.emmc), c.from, c.to);
    ASSERT_FALSE(text.empty()) << "the change's place is in the written record";
    // Apart from the written record: the log line names its path.
    const std::string folder = "/volume1/form";
    // A folder of root's alone, mode 0700, elsewhere than kBackup, so the log line's path tells
    // this file from the written record.
    Folder(folder, 0700);
    const std::string path = folder + "/" + UPDT_RUN_RECORD;
    ASSERT_TRUE(approot::WriteFile(path, text, 0600));
    // The sum is taken from the changed file itself, so the sum check passes and only the text's
    // form can refuse it.
    const std::string sum = Sha256Of(path);
    ASSERT_EQ(sum.size(), 64u);
    UpdtRunRecord read;
    // A field set before the call must be cleared by the refusal, so a reader that only returns
    // early fails the Empty check.
    read.patch = "left over";
    EXPECT_EQ(UPDTReadRunRecord(path, sum, c.emmc ? kEmmcBackup : "", &read), -1);
    EXPECT_TRUE(Empty(read));
    // Exactly one error line must name this path and the case's line number.
    EXPECT_EQ(Logged("[" + path + "] is torn or malformed at line " + std::to_string(c.line)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Texts, RecordForm, testing::ValuesIn(kFormCases), CaseName<FormCase>);

// A flash backup folder that fills its buffer (its last byte the NUL) is read whole.
TEST(RunRecord, FlashBackupFolderFillingItsBufferIsRead)
{
    APPROOT_REQUIRE();
    // kBackup, a slash and 255 - kBackup.size() - 1 x's make a 255-character folder. With its NUL
    // it takes 256 bytes, one character fewer than the refused case in kFormCases.
    const std::string folder = kBackup + "/" + std::string(255 - kBackup.size() - 1, 'x');
    const std::string path = folder + "/" + UPDT_RUN_RECORD;
    // The record is put inside the folder it names, since a record that lies outside its named
    // flash backup folder is refused.
    Folder(folder);
    ASSERT_TRUE(
        approot::WriteFile(path, Changed(WrittenText(true), "flash_backup\t" + kBackup, "flash_backup\t" + folder)));
    UpdtRunRecord read;
    EXPECT_EQ(UPDTReadRunRecord(path, Sha256Of(path), kEmmcBackup, &read), 0);
    EXPECT_EQ(read.flashBackup, folder);
}

// A record of an earlier build, whose version has the form "7.1-8000", is read: a box may keep one.
TEST(RunRecord, VersionOfAnEarlierFormIsRead)
{
    APPROOT_REQUIRE();
    const std::string path = kBackup + "/" + UPDT_RUN_RECORD;
    // Only the version line changes, to the hyphenated form "7.1-8000", and the sum is taken from
    // the file as written.
    ASSERT_TRUE(approot::WriteFile(path, Changed(WrittenText(true), "version\t7.1.8000", "version\t7.1-8000")));
    UpdtRunRecord read;
    EXPECT_EQ(UPDTReadRunRecord(path, Sha256Of(path), kEmmcBackup, &read), 0);
    EXPECT_EQ(read.version, "7.1-8000");
}

// The version as the history writes it ("%s.%d"), in a form the record holds: whatever the
// patch's VERSION says, its record is written and read back.
TEST(RunRecord, VersionAsTheHistoryWritesIt)
{
    APPROOT_REQUIRE();
    const struct {
        const char *product;
        int32_t build;
        std::string version;
    } cases[] = {
        {"7.1", 8000, "7.1.8000"},
        {"", 42, ".42"},
        {"7.1 beta\t\x7f\xc3\xa9", 8000, "7.1?beta????.8000"},
        {"12345678901234567890123456789012", INT32_MIN, "12345678901234567890123456789012.-2147483648"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(UPDTRecordVersion(c.product, c.build), c.version);
        // Each made version must also pass the writer and come back unchanged from the reader.
        UpdtRunRecord r = Sample(true);
        r.version = UPDTRecordVersion(c.product, c.build);
        // Makes the flash backup folder the writer writes into before each write.
        Folder(kBackup);
        ASSERT_EQ(UPDTWriteRunRecord(r), 0);
        const std::string path = kBackup + "/" + UPDT_RUN_RECORD;
        UpdtRunRecord read;
        ASSERT_EQ(UPDTReadRunRecord(path, Sha256Of(path), kEmmcBackup, &read), 0);
        EXPECT_EQ(read.version, c.version);
    }
}

// The marker and its record name the same backup folders: the record lies in the flash backup
// folder it names, and names the eMMC folder the marker names; else it is not the marker's.
TEST(RunRecord, RecordNamingOtherFoldersThanItsMarkerIsRefused)
{
    APPROOT_REQUIRE();
    const std::string path = kBackup + "/" + UPDT_RUN_RECORD;
    // `read` says whether the record must be taken with the marker's eMMC folder markerEmmc; a
    // changed flash_backup line moves the record out of the folder it names.
    const struct {
        const char *name;
        bool emmc;
        std::string from, to;  // the change to the written record
        std::string markerEmmc;
        bool read;
    } cases[] = {
        {"the same folders", true, "", "", kEmmcBackup, true},
        {"the same folders without an eMMC step", false, "", "", "", true},
        {"another flash folder", true, "flash_backup\t" + kBackup + "\n", "flash_backup\t/volume1/other\n", kEmmcBackup,
         false},
        {"another eMMC folder in the marker", true, "", "", "/volume2/vantb@ckup", false},
        {"an eMMC folder in the marker only", false, "", "", kEmmcBackup, false},
        {"an eMMC folder in the record only", true, "", "", "", false},
    };
    // The eMMC cases refuse a mismatch either way: another folder in the marker, a folder in the
    // marker only, or a folder in the record only.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = WrittenText(c.emmc);
        // An empty `from` leaves the written text as it is, rather than passing it to Changed.
        ASSERT_TRUE(approot::WriteFile(path, c.from.empty() ? written : Changed(written, c.from, c.to)));
        // Error lines pile up over the loop, so the count before each read is the base for the one
        // new line expected.
        const size_t before = Logged("[" + path + "] names other backup folders");
        UpdtRunRecord read;
        EXPECT_EQ(UPDTReadRunRecord(path, Sha256Of(path), c.markerEmmc, &read), c.read ? 0 : -1);
        EXPECT_EQ(Empty(read), !c.read);
        // A taken record logs nothing of this kind, and a refused one logs exactly one line.
        EXPECT_EQ(Logged("[" + path + "] names other backup folders"), before + (c.read ? 0 : 1));
    }
}

// A record that cannot be taken is logged with its cause, not with an errno left over.
TEST(RunRecord, RefusedRecordLogsItsCause)
{
    APPROOT_REQUIRE();
    const std::string path = kBackup + "/" + UPDT_RUN_RECORD;
    // Each case makes the record unreadable for one cause, and gives the log text that must name
    // it.
    const struct {
        const char *name;
        std::function<void()> make;
        std::string cause;
    } cases[] = {
        {"larger than 1 MiB",
         [&] { ASSERT_TRUE(approot::WriteFile(path, WrittenText(true) + std::string(1 << 20, '#'), 0600)); },
         "[" + path + "] is larger than 1048576 bytes"},
        {"a second name",
         [&] {
             WrittenText(true);
             Folder("/volume1/other");
             // The hard link gives the record a second name, so its link count is two.
             ASSERT_EQ(link(path.c_str(), "/volume1/other/record"), 0);
         },
         path + " is not root's own regular file with one name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The second name is removed before each case, so the size case meets a record with one
        // name.
        unlink("/volume1/other/record");
        c.make();
        const size_t causes = Logged(c.cause);
        const size_t errnos = Logged("errno");
        UpdtRunRecord read;
        // errno is set before the call, so a log line that reported a leftover errno as the cause
        // would be seen.
        errno = ENOENT;
        EXPECT_EQ(UPDTReadRunRecord(path, Sha256Of(path), kEmmcBackup, &read), -1);
        EXPECT_EQ(Logged(c.cause), causes + 1);
        EXPECT_EQ(Logged("errno"), errnos) << "no errno is given as the cause";
    }
    // Removes the second name so later tests find the record with one name.
    unlink("/volume1/other/record");
}

// A record the reader would refuse is not written: a marker could not be finished from it.
TEST(RunRecord, WriterRefusesWhatItsReaderRefuses)
{
    APPROOT_REQUIRE();
    Folder(kBackup);
    const std::string path = kBackup + "/" + UPDT_RUN_RECORD;
    // Each change breaks a rule the reader enforces, matching the kFormCases entries of the same
    // name.
    const std::vector<std::pair<const char *, std::function<void(UpdtRunRecord &)>>> cases = {
        {"an image row without its sum", [](UpdtRunRecord &r) { r.rows[0].imageSha256.clear(); }},
        {"a dump with an uppercase sum", [](UpdtRunRecord &r) { r.dumps[0].sha256 = std::string(64, 'A'); }},
        {"a fis row without its dump", [](UpdtRunRecord &r) { r.dumps.pop_back(); }},
        {"a relative eMMC folder", [](UpdtRunRecord &r) { r.emmcBackup = "volume1/vantb@ckup"; }},
    };
    for (const auto &[name, change] : cases) {
        SCOPED_TRACE(name);
        UpdtRunRecord r = Sample(true);
        change(r);
        // The old record is removed first, so a file left at the path after a refusal shows the
        // writer wrote something.
        unlink(path.c_str());
        EXPECT_EQ(UPDTWriteRunRecord(r), -1);
        EXPECT_FALSE(approot::Exists(path));
    }
}

// ---- The marker's text ----

// One change to a written marker: the first `from` (each one with all) becomes `to`.
struct MarkerCase {
    const char *name;
    bool emmc;
    std::string from;
    std::string to;
    bool all;
};

TEST(RunRecord, MarkerParserTakesExactlyTheWrittenMarker)
{
    APPROOT_REQUIRE();
    const std::string record = kBackup + "/" + UPDT_RUN_RECORD;
    // Indexed by the bool emmc: 0 without an eMMC step, 1 with one.
    std::string written[2], sum[2];
    for (const bool emmc : {false, true}) {
        SCOPED_TRACE(emmc ? "with an eMMC step" : "without an eMMC step");
        // The record is written first, since the marker holds the record's path and its sum.
        WrittenText(emmc);
        ASSERT_EQ(UPDTMarkUnfinished(Sample(emmc)), 0);
        written[emmc] = approot::ReadFile(kMarker);
        sum[emmc] = Sha256Of(record);
        ASSERT_EQ(sum[emmc].size(), 64u);
        // The outputs start non-empty, so a parse must set each one itself.
        std::string path = "x", got = "y", copies = "z";
        EXPECT_TRUE(UPDTParseMarker(written[emmc], &path, &got, &copies)) << written[emmc];
        EXPECT_EQ(path, record);
        // The sum in the marker must equal the sum of the record file as written.
        EXPECT_EQ(got, sum[emmc]);
        EXPECT_EQ(copies, emmc ? kEmmcBackup : "");
    }
    const std::string recordLine = "record\t" + record + "\n";
    const std::string sumLine = "record_sha256\t" + sum[1] + "\n";
    const std::string longFolder = "upd@te/" + std::string(240, 'x');
    // The cases show the marker's lines in the order record, record_sha256, emmc_backup, with the
    // last ending in a newline. The record must be named update.record, directly in its flash
    // backup folder. longFolder replaces "upd@te/b@ckup" in every place, making a 256-character
    // folder.
    const MarkerCase cases[] = {
        {"an empty text", true, written[1], "", false},
        {"record twice", true, recordLine, recordLine + recordLine, false},
        {"record twice in place of emmc_backup", true, "emmc_backup\t" + kEmmcBackup + "\n", recordLine, false},
        {"a line of another kind", true, "emmc_backup\t", "emmc_added\t", false},
        {"no emmc_backup line", true, "emmc_backup\t" + kEmmcBackup + "\n", "", false},
        {"no record_sha256 line", true, sumLine, "", false},
        {"an unknown line", true, sumLine, sumLine + "note\tx\n", false},
        {"an empty line", true, sumLine, sumLine + "\n", false},
        {"the lines out of order", true, recordLine + sumLine, sumLine + recordLine, false},
        {"a word too many", true, kEmmcBackup + "\n", kEmmcBackup + "\tx\n", false},
        {"relative folders", true, "\t/volume1/upd@te", "\tvolume1/upd@te", true},
        {"a record outside the flash backup folder", true, "b@ckup/update.record", "b@ckup/x/update.record", false},
        {"a record named otherwise", true, "b@ckup/update.record", "b@ckup/update.rec", false},
        {"an uppercase sum", true, "\t" + sum[1].substr(0, 8), "\tABCDEF01", false},
        {"a sum of 63 digits", true, sum[1], sum[1].substr(1), false},
        {"a sum of 65 digits", true, sum[1], sum[1] + "0", false},
        {"a NUL inside a word", true, "upd@te/b@ckup", "upd\0te/b@ckup"s, true},
        {"a CR before a line end", false, "emmc_backup\t\n", "emmc_backup\t\r\n", false},
        {"a torn last line", true, kEmmcBackup + "\n", kEmmcBackup, false},
        {"an empty record word", true, recordLine, "record\t\n", false},
        {"a relative eMMC folder", true, "emmc_backup\t/", "emmc_backup\t", false},
        {"a flash backup folder longer than its buffer", true, "upd@te/b@ckup", longFolder, true},
    };
    // Every variant must be refused, and each output must be cleared to "".
    for (const MarkerCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = written[c.emmc];
        ASSERT_NE(text.find(c.from), std::string::npos) << "the change's place is in the written marker";
        // After a replacement the search goes on past the inserted text (at + c.to.size()), so a
        // `to` that holds `from` is not replaced again.
        for (size_t at = text.find(c.from); at != std::string::npos;
             at = c.all ? text.find(c.from, at + c.to.size()) : std::string::npos)
            text.replace(at, c.from.size(), c.to);
        std::string path = "x", got = "y", copies = "z";
        EXPECT_FALSE(UPDTParseMarker(text, &path, &got, &copies)) << text;
        EXPECT_EQ(path, "");
        EXPECT_EQ(got, "");
        EXPECT_EQ(copies, "");
    }
}

// ---- The objects at a kept file's name, and at the record's ----

const std::string kObjects = "/volume1/objects";
// The file's content for the object cases; it is 25 bytes long.
const std::string kContent = "the old zImage partition\n";
// The folder where each case plants what stands at the kept file's name; it lies apart from
// kBackup.
const std::string kFolder = kObjects + "/b@ckup";

// What a case leaves at kFolder/name where the file with content belongs (kFolder itself is
// the case's to make), and whether it is the file.
struct ObjectCase {
    const char *name;
    std::function<void(const std::string &name, const std::string &content)> make;
    bool accepted;
};

void PrintTo(const ObjectCase &c, std::ostream *os) { *os << c.name; }

// Writes the file and then sets its mode with chmod, so bits such as write for others in 0646 are
// exactly as asked whatever the umask removed.
void Put(const std::string &path, const std::string &content, mode_t mode = 0644)
{
    ASSERT_TRUE(approot::WriteFile(path, content, mode)) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Only the first two cases are accepted: the plain file in root's 0755 folder, and a 0400 file in
// a 0700 folder. Each other case breaks one rule about the object, its folder or its content.
const ObjectCase kObjectCases[] = {
    {"the file",
     [](const std::string &name, const std::string &content) {
         Folder(kFolder);
         Put(kFolder + "/" + name, content);
     },
     true},
    {"the file in a folder only root may enter",
     [](const std::string &name, const std::string &content) {
         Folder(kFolder, 0700);
         Put(kFolder + "/" + name, content, 0400);
     },
     true},
    {"a FIFO",
     [](const std::string &name, const std::string &) {
         Folder(kFolder);
         ASSERT_EQ(mkfifo((kFolder + "/" + name).c_str(), 0644), 0);
     },
     false},
    {"another user's file",
     [](const std::string &name, const std::string &content) {
         Folder(kFolder);
         Put(kFolder + "/" + name, content);
         ASSERT_EQ(chown((kFolder + "/" + name).c_str(), kNobody, kNobody), 0);
     },
     false},
    {"the file with a second name in another folder",
     [](const std::string &name, const std::string &content) {
         Folder(kFolder);
         Folder(kObjects + "/other");
         Put(kFolder + "/" + name, content);
         ASSERT_EQ(link((kFolder + "/" + name).c_str(), (kObjects + "/other/copy").c_str()), 0);
     },
     false},
    {"a link to the file",
     [](const std::string &name, const std::string &content) {
         Folder(kFolder);
         Folder(kObjects + "/real");
         Put(kObjects + "/real/" + name, content);
         ASSERT_EQ(symlink((kObjects + "/real/" + name).c_str(), (kFolder + "/" + name).c_str()), 0);
     },
     false},
    {"one byte changed",
     [](const std::string &name, const std::string &content) {
         Folder(kFolder);
         std::string changed = content;
         // Flipping the low bit of the middle byte (byte 12 of 25) keeps the size, so only the sum
         // can refuse the file.
         changed[changed.size() / 2] ^= 1;
         Put(kFolder + "/" + name, changed);
     },
     false},
    {"one byte more",
     [](const std::string &name, const std::string &content) {
         Folder(kFolder);
         // A size of 26 against the recorded 25.
         Put(kFolder + "/" + name, content + "\n");
     },
     false},
    {"the file others may write",
     [](const std::string &name, const std::string &content) {
         Folder(kFolder);
         Put(kFolder + "/" + name, content, 0646);
     },
     false},
    {"the file in another user's folder",
     [](const std::string &name, const std::string &content) {
         Folder(kFolder, 0755, kNobody);
         Put(kFolder + "/" + name, content);
     },
     false},
    {"the file in a group-writable folder",
     [](const std::string &name, const std::string &content) {
         Folder(kFolder, 0775);
         Put(kFolder + "/" + name, content);
     },
     false},
    {"the file in a folder everyone may write",
     [](const std::string &name, const std::string &content) {
         Folder(kFolder, 01777);
         Put(kFolder + "/" + name, content);
     },
     false},
    {"the file in a link to root's folder",
     [](const std::string &name, const std::string &content) {
         Folder(kObjects + "/real");
         Put(kObjects + "/real/" + name, content);
         // kFolder itself is a symlink to a real folder of root's holding the file, so the link
         // lies in the path, not at the name.
         ASSERT_EQ(symlink((kObjects + "/real").c_str(), kFolder.c_str()), 0);
     },
     false},
    {"a folder",
     [](const std::string &name, const std::string &) {
         Folder(kFolder);
         // A folder stands at the name.
         Folder(kFolder + "/" + name);
     },
     false},
};

// What the kept file's descriptor shows, as a child's exit status: 0 accepted at offset 0 with
// the content, of the file at the name; 1 refused with no descriptor; others: what went wrong.
int OpenKept(const std::string &folder, const UpdtKeptFile &kept, const std::string &content)
{
    VLIBIFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (UPDTOpenKeptFile(folder, kept, &fd) != 0)
        return fd.Valid() ? 2 : 1;
    struct stat opened {
    }, named{};
    std::string read;
    // The descriptor must be at offset 0, so one left at the end after hashing fails with 3.
    if (!fd.Valid() || lseek(fd.Get(), 0, SEEK_CUR) != 0)
        return 3;
    // Reading through the descriptor must give exactly the recorded content.
    if (!VLIBIReadFd(fd.Get(), &read) || read != content)
        return 4;
    // The descriptor's inode and device must match the object at the name, found by lstat without
    // following a link, so the reader hands back what stands at that name.
    if (fstat(fd.Get(), &opened) != 0 || lstat((folder + "/" + kept.name).c_str(), &named) != 0 ||
        opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
        return 5;
    return 0;
}

class KeptFileObject : public testing::TestWithParam<ObjectCase> {};

TEST_P(KeptFileObject, IsTakenOnlyWhenRootsOwnRecordedFile)
{
    APPROOT_REQUIRE();
    const ObjectCase &c = GetParam();
    Put("/volume1/reference", kContent);
    // The size and sum come from a reference copy elsewhere, so they never depend on what a case
    // plants at the name.
    const UpdtKeptFile kept{.name = "mtd_zImage", .size = kContent.size(), .sha256 = Sha256Of("/volume1/reference")};
    ASSERT_EQ(kept.sha256.size(), 64u);
    // kObjects is made before each case, which then makes kFolder inside it.
    Folder(kObjects);
    c.make(kept.name, kContent);
    // In a child that cannot outlive its bound: an open that waits on a FIFO fails the case.
    EXPECT_EQ(approot::RunBounded([&] { return OpenKept(kFolder, kept, kContent); }), c.accepted ? 0 : 1);
    // UPDTKeptFileIntact must agree with UPDTOpenKeptFile on every object, and also never wait on
    // a FIFO.
    EXPECT_EQ(approot::RunBounded([&] { return UPDTKeptFileIntact(kFolder, kept) ? 0 : 1; }), c.accepted ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Objects, KeptFileObject, testing::ValuesIn(kObjectCases), CaseName<ObjectCase>);

TEST(RunRecord, KeptFileNameIsAPlainName)
{
    APPROOT_REQUIRE();
    Folder(kFolder);
    Put(kFolder + "/mtd_zImage", kContent);
    const std::string sum = Sha256Of(kFolder + "/mtd_zImage");
    // Each name reaches a file or folder through something other than a plain name: a path through
    // .., a path through ".", the dot entries, or nothing. Each is refused even where it leads to
    // the same file.
    for (const char *name : {"../b@ckup/mtd_zImage", "./mtd_zImage", ".", "..", ""}) {
        SCOPED_TRACE(name);
        const UpdtKeptFile kept{.name = name, .size = kContent.size(), .sha256 = sum};
        EXPECT_EQ(approot::RunBounded([&] { return OpenKept(kFolder, kept, kContent); }), 1);
    }
    const UpdtKeptFile kept{.name = "mtd_zImage", .size = kContent.size(), .sha256 = sum};
    // The same kept file under its plain name is taken.
    EXPECT_EQ(approot::RunBounded([&] { return OpenKept(kFolder, kept, kContent); }), 0);
    // A relative folder is refused even when its name matches the accepted one.
    EXPECT_EQ(approot::RunBounded([&] { return OpenKept("volume1/objects/b@ckup", kept, kContent); }), 1);
}

// The digest of a backup or image of a new run: a regular file's, never waiting on a FIFO or
// following a link at the name.
TEST(RunRecord, FileDigestOfARegularFileOnly)
{
    APPROOT_REQUIRE();
    Folder(kFolder);
    Put(kFolder + "/file", kContent);
    // A FIFO with no writer: an open that waited on it would run into RunBounded's bound.
    ASSERT_EQ(mkfifo((kFolder + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink((kFolder + "/file").c_str(), (kFolder + "/link").c_str()), 0);
    const std::string want = Sha256Of(kFolder + "/file");
    ASSERT_EQ(want.size(), 64u);
    // Only the regular file gives a digest; the FIFO and the link to that same file must return
    // nonzero.
    for (const char *name : {"file", "fifo", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(approot::RunBounded([&] {
                      uint64_t size = 0;
                      std::string sum;
                      if (UPDTFileDigest(kFolder + "/" + name, &size, &sum) != 0)
                          return 1;
                      // The size and the sum must both match what sha256sum and the content give.
                      return size == kContent.size() && sum == want ? 0 : 2;
                  }),
                  std::string(name) == "file" ? 0 : 1);
    }
}

class RecordFileObject : public testing::TestWithParam<ObjectCase> {};

TEST_P(RecordFileObject, IsReadOnlyWhenRootsOwnFile)
{
    APPROOT_REQUIRE();
    const ObjectCase &c = GetParam();
    // The record of a run whose flash backup folder is kFolder.
    const std::string text =
        Changed(WrittenText(true), "flash_backup\t" + kBackup + "\n", "flash_backup\t" + kFolder + "\n");
    ASSERT_FALSE(text.empty());
    Put("/volume1/reference", text);
    // The sum is taken from the reference copy, so it never depends on what stands at the record's
    // name.
    const std::string sum = Sha256Of("/volume1/reference");
    Folder(kObjects);
    c.make(UPDT_RUN_RECORD, text);
    const std::string path = kFolder + "/" + UPDT_RUN_RECORD;
    EXPECT_EQ(approot::RunBounded([&] {
                  UpdtRunRecord read;
                  const int rc = UPDTReadRunRecord(path, sum, kEmmcBackup, &read);
                  // 0 for a read with the sample's patch, 1 for a refusal that cleared the record,
                  // and 2 or 3 for a read that is wrong either way.
                  return rc == 0 ? (read.patch == kSumA ? 0 : 2) : (Empty(read) ? 1 : 3);
              }),
              c.accepted ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Objects, RecordFileObject, testing::ValuesIn(kObjectCases), CaseName<ObjectCase>);

}  // namespace

namespace {

// What stands at the marker's name, after a marker was written: only root's own regular file
// with one name counts; a FIFO there is judged without waiting for a writer.
struct MarkerObject {
    const char *name;
    // Each plant runs under sh -ec with M set to the marker's path.
    const char *plant;  // shell, as root, over the written marker M in root's folder
    bool counted;
};

void PrintTo(const MarkerObject &c, std::ostream *os) { *os << c.name; }

class MarkerAtItsName : public testing::TestWithParam<MarkerObject> {};

TEST_P(MarkerAtItsName, CountsOnlyAsRootsFileWithOneName)
{
    APPROOT_REQUIRE();
    const MarkerObject &c = GetParam();
    WrittenText(true);
    ASSERT_EQ(UPDTMarkUnfinished(Sample(true)), 0);
    // -e fails the shell on any failed command, and status 0 is asserted, so each plant really
    // took place before the check.
    ASSERT_EQ(approot::RunCaptured({"/bin/sh", "-ec", std::string("M=") + kMarker + "; " + c.plant}).status, 0);
    // The check runs in a bounded child, so a FIFO at the name fails the case instead of hanging
    // the test.
    EXPECT_EQ(approot::RunBounded([] {
                  std::string record;
                  return UPDTFindUnfinished(&record) ? 0 : 1;
              }),
              c.counted ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, MarkerAtItsName,
    testing::Values(MarkerObject{"the written marker", "true", true},
                    MarkerObject{"a second name in another folder", "mkdir -p /var/lib/x && ln $M /var/lib/x/m", false},
                    MarkerObject{"another user's file", "chown 65534:65534 $M", false},
                    MarkerObject{"a link to root's marker", "mv $M /var/lib/m && ln -s /var/lib/m $M", false},
                    MarkerObject{"a FIFO", "rm $M && mkfifo $M", false},
                    MarkerObject{"a folder others may write", "chmod 777 $(dirname $M)", false}),
    CaseName<MarkerObject>);

}  // namespace

namespace {

// A /var/lib that is not root's alone is not trusted: no marker is written through it and
// nothing is made in it, also when it is a link to another user's folder.
TEST(RunRecord, VarLibNotRootsAloneIsNeitherTrustedNorWrittenThrough)
{
    // Each case plants one kind of /var/lib that is not root's alone, and names the folder that
    // /var/lib reaches, where nothing may appear.
    APPROOT_REQUIRE();
    const struct {
        const char *what;
        const char *plant;  // shell, as root, from a /var/lib of root's (0755)
        const char *lib;    // the folder /var/lib reaches
    } cases[] = {
        {"another user's", "chown 65534:65534 /var/lib", "/var/lib"},
        {"a link to another user's folder",
         "mkdir /volume1/lib && chown 65534:65534 /volume1/lib && rmdir /var/lib && ln -s /volume1/lib /var/lib",
         "/volume1/lib"},
        {"root's, others may write", "chmod 777 /var/lib", "/var/lib"},
    };
    // A written record is in place for every case, so UPDTMarkUnfinished can fail only because of
    // /var/lib.
    WrittenText(true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh 0755 /var/lib of root's, with /volume1/lib removed, so no
        // case carries over.
        ASSERT_EQ(approot::RunCaptured(
                      {"/bin/sh", "-ec",
                       std::string("rm -rf /var/lib /volume1/lib && mkdir -p -m 755 /var/lib && ") + c.plant})
                      .status,
                  0);
        EXPECT_FALSE(UPDTUnfinishedFolderReady());
        EXPECT_EQ(UPDTMarkUnfinished(Sample(true)), -1);
        // ls -A lists hidden names too; empty output means neither the marker's folder nor any
        // file was made there.
        const approot::Captured left = approot::RunCaptured({"/bin/ls", "-A", c.lib});
        EXPECT_EQ(left.status, 0);
        EXPECT_EQ(left.out, "") << "made in " << c.lib;
    }
    // Restores a root-owned 0755 /var/lib for the tests that follow.
    ASSERT_EQ(
        approot::RunCaptured({"/bin/sh", "-ec", "rm -rf /var/lib /volume1/lib && mkdir -p -m 755 /var/lib"}).status, 0);
}

}  // namespace
