// The version readers over VERSION and vantinfo.conf fixtures, and the parts
// of the version rule that write no state file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "approot_fixture.h"
#include "updater_version.h"
#include "vant_test/files.h"
#include "vant_test/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Base for the file-reading tests. Each test gets its own empty scratch folder, which stands in as
// the system root or as the patch folder.
class Fixture : public testing::Test {
  protected:
    // A fatal assertion here makes gtest skip the test body, so no test runs against a folder that
    // could not be made.
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
    }

    // Writes the whole text to path through vant_test::PutFile; the system cases pass paths under
    // etc.defaults that the scratch folder does not yet hold.
    static void Write(const fs::path &path, const std::string &text) { vant_test::PutFile(path, text); }

    // A fresh private folder, whose short path does not depend on the clone's: the program's path
    // buffers are of fixed size.
    vant_test::ScratchDir scratch_{"/tmp", "version_info"};
    // Root handed to the readers: UPDTGetSysInfo reads etc.defaults/vantinfo.conf and
    // etc.defaults/VERSION under it, and UPDTGetPatchInfo reads VERSION directly in it.
    fs::path dir_;
};

// Values are quoted here, while several cases below write them bare; both forms must give the same
// unique.
constexpr const char *kConf = "unique=\"vant_kestrel_vs18\"\nos_name=\"VantOS\"\n";
constexpr const char *kVersion =
    "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"3\"\nproductversion=\"6.2.3\"\nbuildnumber=\"7400\"\n";

// ---- The running system's record ----

struct SysCase {
    // Also serves as the gtest parameter name, so it must be a valid, distinct test name.
    const char *name;
    const char *conf;     // null: no vantinfo.conf
    const char *version;  // null: no VERSION
    // Expected return of UPDTGetSysInfo: 0 on success, -1 on refusal.
    int result;
    // Expected code: 8 for a vantinfo.conf problem and 6 for a VERSION problem, as the failing
    // rows show; 0 on success.
    int32_t code;
    // Fields checked when the read passes.
    int32_t major, minor, vantos, build, phase;
    // Compared with EXPECT_STREQ, so every passing row must set it; failing rows leave it null
    // because the test returns before reading it.
    const char *product;
    const char *osName;
};

// gtest prints a parameter through this overload, so a failure names the case instead of dumping
// the struct's bytes.
void PrintTo(const SysCase &c, std::ostream *os) { *os << c.name; }

class SysInfo : public Fixture, public testing::WithParamInterface<SysCase> {};

TEST_P(SysInfo, Table)
{
    const SysCase &c = GetParam();
    if (c.conf)
        Write(dir_ / "etc.defaults/vantinfo.conf", c.conf);
    if (c.version)
        Write(dir_ / "etc.defaults/VERSION", c.version);
    // Zero-initialised, so any field the reader leaves unset compares as zero.
    SysVersionInfo info{};
    int32_t code = 0;
    ASSERT_EQ(UPDTGetSysInfo(dir_.c_str(), &info, &code), c.result);
    EXPECT_EQ(code, c.code);
    // A refused read makes no promise about info, so only the return value and code are checked.
    if (c.result != 0)
        return;
    EXPECT_EQ(info.majorversion, c.major);
    EXPECT_EQ(info.minorversion, c.minor);
    // The expected values fit major times 100 plus minor modulo 100, with C's sign rule: 6/2 gives
    // 602, 5/-105 gives 500-5=495, and 2/123 gives 200+23=223.
    EXPECT_EQ(info.vantosversion, c.vantos);
    EXPECT_EQ(info.buildnumber, c.build);
    EXPECT_EQ(info.buildphase, c.phase);
    EXPECT_STREQ(info.productversion, c.product);
    // Each passing row has the same unique, quoted or bare, so it is checked as a constant.
    EXPECT_STREQ(info.unique, "vant_kestrel_vs18");
    // "VantOS" is the result when os_name is absent, has no value or is too long; only os_name=""
    // yields an empty string.
    EXPECT_STREQ(info.os_name, c.osName);
}

// A productversion of 33 digits does not refuse the read: the long_product row expects success
// with an empty product.
const std::string kLongProduct =
    "majorversion=6\nminorversion=2\nbuildphase=3\nproductversion=" + std::string(33, '9') + "\nbuildnumber=7400\n";

// The failing rows mark the parsing limits. A major of 12345 is too long. A buildnumber of "abc"
// has no leading digit, while "12abc" is read as 12. Major 0 with minor 99 gives 0*100+99=99,
// which is below 100 and refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SysInfo,
    testing::Values(
        SysCase{.name = "full",
                .conf = kConf,
                .version = kVersion,
                .result = 0,
                .code = 0,
                .major = 6,
                .minor = 2,
                .vantos = 602,
                .build = 7400,
                .phase = 3,
                .product = "6.2.3",
                .osName = "VantOS"},
        SysCase{.name = "no_product",
                .conf = kConf,
                .version = "majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=42\n",
                .result = 0,
                .code = 0,
                .major = 6,
                .minor = 2,
                .vantos = 602,
                .build = 42,
                .phase = 0,
                .product = "",
                .osName = "VantOS"},
        SysCase{.name = "long_product",
                .conf = kConf,
                .version = kLongProduct.c_str(),
                .result = 0,
                .code = 0,
                .major = 6,
                .minor = 2,
                .vantos = 602,
                .build = 7400,
                .phase = 3,
                .product = "",
                .osName = "VantOS"},
        SysCase{.name = "os_name_absent",
                .conf = "unique=vant_kestrel_vs18\n",
                .version = kVersion,
                .result = 0,
                .code = 0,
                .major = 6,
                .minor = 2,
                .vantos = 602,
                .build = 7400,
                .phase = 3,
                .product = "6.2.3",
                .osName = "VantOS"},
        SysCase{.name = "os_name_own",
                .conf = "unique=vant_kestrel_vs18\nos_name=VantSRM\n",
                .version = kVersion,
                .result = 0,
                .code = 0,
                .major = 6,
                .minor = 2,
                .vantos = 602,
                .build = 7400,
                .phase = 3,
                .product = "6.2.3",
                .osName = "VantSRM"},
        SysCase{.name = "os_name_without_value",
                .conf = "unique=vant_kestrel_vs18\nos_name=\n",
                .version = kVersion,
                .result = 0,
                .code = 0,
                .major = 6,
                .minor = 2,
                .vantos = 602,
                .build = 7400,
                .phase = 3,
                .product = "6.2.3",
                .osName = "VantOS"},
        SysCase{.name = "os_name_present_empty",
                .conf = "unique=vant_kestrel_vs18\nos_name=\"\"\n",
                .version = kVersion,
                .result = 0,
                .code = 0,
                .major = 6,
                .minor = 2,
                .vantos = 602,
                .build = 7400,
                .phase = 3,
                .product = "6.2.3",
                .osName = ""},
        SysCase{.name = "os_name_too_long",
                .conf = "unique=vant_kestrel_vs18\nos_name=VantOSPlus\n",
                .version = kVersion,
                .result = 0,
                .code = 0,
                .major = 6,
                .minor = 2,
                .vantos = 602,
                .build = 7400,
                .phase = 3,
                .product = "6.2.3",
                .osName = "VantOS"},
        SysCase{.name = "minor_sign",
                .conf = kConf,
                .version = "majorversion=5\nminorversion=-105\nbuildphase=1\nbuildnumber=12abc\n",
                .result = 0,
                .code = 0,
                .major = 5,
                .minor = -105,
                .vantos = 495,
                .build = 12,
                .phase = 1,
                .product = "",
                .osName = "VantOS"},
        SysCase{.name = "minor_over_100",
                .conf = kConf,
                .version = "majorversion=2\nminorversion=123\nbuildphase=1\nbuildnumber=9\n",
                .result = 0,
                .code = 0,
                .major = 2,
                .minor = 123,
                .vantos = 223,
                .build = 9,
                .phase = 1,
                .product = "",
                .osName = "VantOS"},
        SysCase{.name = "no_conf", .conf = nullptr, .version = kVersion, .result = -1, .code = 8},
        SysCase{.name = "no_unique", .conf = "os_name=VantOS\n", .version = kVersion, .result = -1, .code = 8},
        SysCase{.name = "empty_unique", .conf = "unique=\"\"\n", .version = kVersion, .result = -1, .code = 8},
        SysCase{.name = "no_version", .conf = kConf, .version = nullptr, .result = -1, .code = 6},
        SysCase{.name = "no_major",
                .conf = kConf,
                .version = "minorversion=2\nbuildphase=3\nbuildnumber=7400\n",
                .result = -1,
                .code = 6},
        SysCase{.name = "no_minor",
                .conf = kConf,
                .version = "majorversion=6\nbuildphase=3\nbuildnumber=7400\n",
                .result = -1,
                .code = 6},
        SysCase{.name = "no_phase",
                .conf = kConf,
                .version = "majorversion=6\nminorversion=2\nbuildnumber=7400\n",
                .result = -1,
                .code = 6},
        SysCase{.name = "no_build",
                .conf = kConf,
                .version = "majorversion=6\nminorversion=2\nbuildphase=3\n",
                .result = -1,
                .code = 6},
        SysCase{.name = "major_too_long",
                .conf = kConf,
                .version = "majorversion=12345\nminorversion=2\nbuildphase=3\nbuildnumber=7400\n",
                .result = -1,
                .code = 6},
        SysCase{.name = "build_not_number",
                .conf = kConf,
                .version = "majorversion=6\nminorversion=2\nbuildphase=3\nbuildnumber=abc\n",
                .result = -1,
                .code = 6},
        SysCase{.name = "version_below_100",
                .conf = kConf,
                .version = "majorversion=0\nminorversion=99\nbuildphase=3\nbuildnumber=7400\n",
                .result = -1,
                .code = 6}),
    [](const testing::TestParamInfo<SysCase> &info) { return std::string(info.param.name); });

// Each null argument must be refused before anything is written.
TEST_F(Fixture, SysInfoRefusesNullArguments)
{
    SysVersionInfo info{};
    // Starts at 99 so that the check below proves no null-argument call wrote a code.
    int32_t code = 99;
    EXPECT_EQ(UPDTGetSysInfo(nullptr, &info, &code), -1);
    EXPECT_EQ(UPDTGetSysInfo("/", nullptr, &code), -1);
    EXPECT_EQ(UPDTGetSysInfo("/", &info, nullptr), -1);
    EXPECT_EQ(code, 99);
}

// A FIFO nobody writes to, or a link to a character device, in place of the
// running system's files: refused at once as a file that cannot be read. A
// blocking open would never return; the alarm ends the test then.
TEST_F(Fixture, SysInfoRefusesAFifoOrDeviceAtOnce)
{
    // One case per file kind and file: the refusal code follows the file, 8 for vantinfo.conf and
    // 6 for VERSION, as in the table above.
    struct Row {
        const char *file;
        bool fifo;  // else a link to /dev/null
        int32_t code;
    } const rows[] = {
        {.file = "vantinfo.conf", .fifo = true, .code = 8},
        {.file = "vantinfo.conf", .fifo = false, .code = 8},
        {.file = "VERSION", .fifo = true, .code = 6},
        {.file = "VERSION", .fifo = false, .code = 6},
    };
    for (const Row &r : rows) {
        // Names the file and node kind in any failure inside this loop.
        SCOPED_TRACE(std::string(r.file) + (r.fifo ? " FIFO" : " link to /dev/null"));
        // Clears the FIFO or link left by the previous row, so each row starts from two regular
        // files.
        fs::remove_all(dir_ / "etc.defaults");
        Write(dir_ / "etc.defaults/vantinfo.conf", kConf);
        Write(dir_ / "etc.defaults/VERSION", kVersion);
        const fs::path node = dir_ / "etc.defaults" / r.file;
        // mkfifo and symlink fail with EEXIST if the name is taken, so the regular file just
        // written is removed first.
        fs::remove(node);
        // A link to /dev/null puts a character device where the file should be.
        ASSERT_EQ(r.fifo ? mkfifo(node.c_str(), 0644) : symlink("/dev/null", node.c_str()), 0);
        SysVersionInfo info{};
        int32_t code = 0;
        // If the reader blocks opening the FIFO, SIGALRM's default action ends the process after
        // 60 seconds instead of letting it hang.
        alarm(60);
        EXPECT_EQ(UPDTGetSysInfo(dir_.c_str(), &info, &code), -1);
        // Cancels the pending alarm so it cannot fire during a later row or test.
        alarm(0);
        EXPECT_EQ(code, r.code);
    }
}

// ---- The patch's record ----

constexpr const char *kPatch =
    "unique=\"vant_kestrel_vs18\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
    "productversion=\"6.2\"\nbuildnumber=\"7500\"\nextractsize=\"5000000000\"\npackageextractsize=\"2048\"\n"
    "indexdbextractsize=\"100\"\nvanthdpackimgextractsize=\"7\"\n";

// Drops the first line that holds key= from text. The first match must be the key's own line,
// because extractsize= also appears inside packageextractsize= and the other size keys; kPatch
// lists extractsize before them.
std::string Without(const std::string &text, const std::string &key)
{
    const size_t at = text.find(key + "=");
    // Joins the text before the key with the text after the key line's newline, so the later keys
    // keep their order.
    return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
}

struct PatchCase {
    const char *name;
    std::string version;
    // Applied with chmod after writing, so the reader sees exactly these permission bits.
    mode_t mode;
    int result;
    // 9 when unique is missing; 7 for every other refusal of the patch VERSION.
    int32_t code;
};

void PrintTo(const PatchCase &c, std::ostream *os) { *os << c.name; }

class PatchInfo : public Fixture, public testing::WithParamInterface<PatchCase> {};

TEST_P(PatchInfo, Table)
{
    const PatchCase &c = GetParam();
    const fs::path path = dir_ / "VERSION";
    Write(path, c.version);
    // 0400 must still read, and 0200 must be refused with code 7.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    PatchVersionInfo info{};
    int32_t code = 0;
    ASSERT_EQ(UPDTGetPatchInfo(dir_.c_str(), &info, &code), c.result);
    EXPECT_EQ(code, c.code);
    if (c.result != 0)
        return;
    EXPECT_STREQ(info.unique, "vant_kestrel_vs18");
    EXPECT_EQ(info.majorversion, 6);
    EXPECT_EQ(info.minorversion, 2);
    EXPECT_EQ(info.vantosversion, 602);
    EXPECT_EQ(info.buildnumber, 7500);
    // 5000000000 exceeds 32 bits, so extractsize must hold a 64-bit value.
    EXPECT_EQ(info.extractsize, 5000000000LL);
    EXPECT_EQ(info.packageextractsize, 2048);
    EXPECT_EQ(info.indexdbextractsize, 100);
    EXPECT_EQ(info.vanthdpackimgextractsize, 7);
}

// Unlike the system reader's "12abc", the patch's "x1" starts with no digit and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchInfo,
    testing::Values(
        PatchCase{.name = "full", .version = kPatch, .mode = 0644, .result = 0, .code = 0},
        PatchCase{.name = "owner_read_only", .version = kPatch, .mode = 0400, .result = 0, .code = 0},
        PatchCase{
            .name = "no_product", .version = Without(kPatch, "productversion"), .mode = 0644, .result = 0, .code = 0},
        PatchCase{.name = "empty_file", .version = "", .mode = 0644, .result = -1, .code = 7},
        PatchCase{.name = "owner_cannot_read", .version = kPatch, .mode = 0200, .result = -1, .code = 7},
        PatchCase{.name = "no_unique", .version = Without(kPatch, "unique"), .mode = 0644, .result = -1, .code = 9},
        PatchCase{
            .name = "no_major", .version = Without(kPatch, "majorversion"), .mode = 0644, .result = -1, .code = 7},
        PatchCase{.name = "no_build", .version = Without(kPatch, "buildnumber"), .mode = 0644, .result = -1, .code = 7},
        PatchCase{
            .name = "no_extractsize", .version = Without(kPatch, "extractsize"), .mode = 0644, .result = -1, .code = 7},
        PatchCase{.name = "no_packageextractsize",
                  .version = Without(kPatch, "packageextractsize"),
                  .mode = 0644,
                  .result = -1,
                  .code = 7},
        PatchCase{.name = "no_indexdbextractsize",
                  .version = Without(kPatch, "indexdbextractsize"),
                  .mode = 0644,
                  .result = -1,
                  .code = 7},
        PatchCase{.name = "no_vanthdpack",
                  .version = Without(kPatch, "vanthdpackimgextractsize"),
                  .mode = 0644,
                  .result = -1,
                  .code = 7},
        PatchCase{.name = "build_not_number",
                  .version = Without(kPatch, "buildnumber") + "buildnumber=x1\n",
                  .mode = 0644,
                  .result = -1,
                  .code = 7}),
    [](const testing::TestParamInfo<PatchCase> &info) { return std::string(info.param.name); });

// Three cases in one folder, each refused with 7: no VERSION, a directory named VERSION, and a
// FIFO with no writer.
TEST_F(Fixture, PatchVersionMissingOrNotAFile)
{
    PatchVersionInfo info{};
    int32_t code = 0;
    EXPECT_EQ(UPDTGetPatchInfo(dir_.c_str(), &info, &code), -1);
    EXPECT_EQ(code, 7);
    // A directory in place of the file, which fs::remove takes away again once it is checked.
    fs::create_directory(dir_ / "VERSION");
    code = 0;
    EXPECT_EQ(UPDTGetPatchInfo(dir_.c_str(), &info, &code), -1);
    EXPECT_EQ(code, 7);
    fs::remove(dir_ / "VERSION");
    ASSERT_EQ(mkfifo((dir_ / "VERSION").c_str(), 0644), 0);  // nobody writes to it
    code = 0;
    // A reader that blocks on the FIFO is ended by SIGALRM, as in the system FIFO test.
    alarm(60);
    EXPECT_EQ(UPDTGetPatchInfo(dir_.c_str(), &info, &code), -1);
    alarm(0);
    EXPECT_EQ(code, 7);
}

// ---- The version rule where it refuses without writing a state file ----

struct RuleCase {
    // Only these fields vary per case; the records built from them leave everything else zero.
    int32_t sysMajor, sysBuild, patchMajor, patchBuild;
    // Passed as the installer and on-disk flags of UPDTCheckVersion; the table shows neither flag
    // relaxes the rules it tests.
    int installer, onDisk;
    int32_t code;
};

void PrintTo(const RuleCase &c, std::ostream *os)
{
    *os << "system " << c.sysMajor << "/" << c.sysBuild << " patch " << c.patchMajor << "/" << c.patchBuild
        << " installer " << c.installer << " on-disk " << c.onDisk;
}

// Needs no scratch folder: the rule reads only the two in-memory records.
class RuleRefusal : public testing::TestWithParam<RuleCase> {};

TEST_P(RuleRefusal, Table)
{
    const RuleCase &c = GetParam();
    SysVersionInfo sys{};
    sys.majorversion = c.sysMajor;
    sys.minorversion = 2;
    // Follows the readers' convention, major*100 plus minor: 6 gives 602.
    sys.vantosversion = c.sysMajor * 100 + 2;
    sys.buildnumber = c.sysBuild;
    PatchVersionInfo patch{};
    patch.majorversion = c.patchMajor;
    patch.buildnumber = c.patchBuild;
    int32_t code = 0;
    // Every row must be refused, and the test checks that no state-file path is reached.
    EXPECT_EQ(UPDTCheckVersion(&sys, &patch, c.installer, c.onDisk, &code), -1);
    EXPECT_EQ(code, c.code);
}

// Code 13 means a major below 2 on either side and is checked first: {1,3000,6,9000,1,1} gets 13,
// not 10. Code 10 means the patch build is not greater than the system build, with 7321 against
// 7321 refused as well, whatever the flags.
INSTANTIATE_TEST_SUITE_P(Cases, RuleRefusal,
                         testing::Values(
                             // A major version below 2 on either side, before anything else, installer too.
                             RuleCase{1, 8000, 6, 9000, 0, 0, 13}, RuleCase{6, 8000, 1, 9000, 0, 0, 13},
                             RuleCase{1, 3000, 6, 9000, 1, 1, 13},
                             // Build number: strictly newer for a normal update.
                             RuleCase{6, 7321, 6, 7321, 0, 0, 10}, RuleCase{6, 8000, 6, 7999, 0, 0, 10},
                             RuleCase{6, 8000, 6, 7999, 1, 0, 10}, RuleCase{6, 8000, 6, 7999, 0, 1, 10},
                             RuleCase{6, 3000, 6, 2999, 1, 1, 10}));

TEST(RuleArguments, NullRecordsAreRefused)
{
    SysVersionInfo sys{};
    PatchVersionInfo patch{};
    int32_t code = 99;
    EXPECT_EQ(UPDTCheckVersion(nullptr, &patch, 0, 0, &code), -1);
    EXPECT_EQ(UPDTCheckVersion(&sys, nullptr, 0, 0, &code), -1);
    EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 0, nullptr), -1);
    // None of the three null-argument calls wrote a code.
    EXPECT_EQ(code, 99);
}

}  // namespace
