// Serial numbers from the kernel's entries and the guest file, the selectors,
// and the gluster node role, in a fresh appliance root per case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "approot_fixture.h"
#include "vant/core/error.h"
#include "vant/platform/serial.h"
#include "vant_test/files.h"

namespace {

using vant_test::PutFile;

// Paths inside the appliance root; tests write them with PutFile to control what the library
// reads.
constexpr const char *kSerial = "/proc/sys/kernel/vant_serial";
constexpr const char *kCustomSerial = "/proc/sys/kernel/vant_custom_serial";
constexpr const char *kGuestSerial = "/usr/vant/etc/vantguestos/serial";
constexpr const char *kGlusterConf = "/var/packages/Shardkeep/etc/vantgluster.conf";
constexpr const char *kSystemInfo = "/etc/vantinfo.conf";

// Fixture that only checks the appliance root is present; each test writes the files it needs.
class Serial : public ::testing::Test {
  protected:
    void SetUp() override { APPROOT_REQUIRE(); }
};

// One read case: the file's content, the caller's buffer length, the result,
// the buffer's text and the error code left (-1: not looked at).
struct ReadCase {
    const char *what;
    std::string content;
    int length;
    int result;
    std::string text;
    bool zeroed;  // the buffer is all zeros
    // Compared with VLIBCErrGet after every call.
    int error;
};

// The kernel's entries and the guest file give the same read results.
void CheckReads(const char *path, int (*read)(char *, int))
{
    // Forty characters, of which the reads keep only the first 35 even with a 64-byte buffer.
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789wxyz";
    // "18A0PD" has six characters and needs a length of 7 for its terminator. At length 6 the call
    // still returns 0, but it zeroes exactly the six bytes and sets VERR_BAD_PARAM. An empty file
    // reads as an empty string with no error.
    const ReadCase cases[] = {
        {.what = "six characters and a newline",
         .content = "18A0PD\n",
         .length = 64,
         .result = 0,
         .text = "18A0PD",
         .zeroed = false,
         .error = VERR_NONE},
        {.what = "no newline",
         .content = "18A0PD",
         .length = 64,
         .result = 0,
         .text = "18A0PD",
         .zeroed = false,
         .error = VERR_NONE},
        {.what = "only one newline removed",
         .content = "18A0PD\n\n",
         .length = 64,
         .result = 0,
         .text = "18A0PD\n",
         .zeroed = false,
         .error = VERR_NONE},
        {.what = "forty characters give the first 35",
         .content = forty,
         .length = 64,
         .result = 0,
         .text = forty.substr(0, 35),
         .zeroed = false,
         .error = VERR_NONE},
        {.what = "length 7 fits six",
         .content = "18A0PD\n",
         .length = 7,
         .result = 0,
         .text = "18A0PD",
         .zeroed = false,
         .error = VERR_NONE},
        {.what = "length 6 does not",
         .content = "18A0PD\n",
         .length = 6,
         .result = 0,
         .text = "",
         .zeroed = true,
         .error = VERR_BAD_PARAM},
        {.what = "empty file",
         .content = "",
         .length = 4,
         .result = 0,
         .text = "",
         .zeroed = false,
         .error = VERR_NONE},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(path, c.content);
        char buffer[64];
        // Filling with 'x' makes visible any byte the read did not write.
        memset(buffer, 'x', sizeof(buffer));
        // Clears the error state, so a code left by an earlier row cannot satisfy the check.
        VLIBCErrSet(VERR_NONE, "test", 0);
        EXPECT_EQ(read(buffer, c.length), c.result);
        if (c.zeroed) {
            // Compares exactly length bytes, since a zeroed buffer has no text to end at.
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(c.length)),
                      std::string(static_cast<size_t>(c.length), '\0'));
            EXPECT_EQ(buffer[c.length], 'x') << "nothing written past the length";
        } else {
            EXPECT_EQ(std::string(buffer), c.text);
        }
        EXPECT_EQ(VLIBCErrGet(), c.error);
    }
}

TEST_F(Serial, KernelEntriesAsTheCallerSeesThem)
{
    // The same table through three entry points; the lambda reaches the custom file through the
    // generic reader with the custom kind.
    CheckReads(kSerial, VANTLocalSerialNumberGet);
    CheckReads(kCustomSerial, VANTLocalCustomSerialNumberGet);
    CheckReads(kCustomSerial, [](char *b, int n) { return VANTSerialNumberRead(b, n, SERIAL_KIND_CUSTOM); });
}

TEST_F(Serial, GuestFileAsTheCallerSeesIt)
{
    CheckReads(kGuestSerial, VANTGuestosSerialNumberGet);
    // The guest serial file existing does not by itself make VANTIsGuestos report a guest.
    EXPECT_EQ(VANTIsGuestos(), 0);
}

TEST_F(Serial, RefusedArgumentsAndMissingFiles)
{
    char buffer[16] = "untouched";
    // Each row is refused with -1 and VERR_BAD_PARAM, and leaves the buffer as it was.
    struct {
        const char *what;
        std::function<int()> call;
    } const rows[] = {
        {"null buffer", [] { return VANTSerialNumberRead(nullptr, 16, SERIAL_KIND_DEVICE); }},
        {"length 0", [&] { return VANTSerialNumberRead(buffer, 0, SERIAL_KIND_DEVICE); }},
        {"negative length", [&] { return VANTSerialNumberRead(buffer, -1, SERIAL_KIND_DEVICE); }},
        {"selector, null buffer", [] { return VANTSerialNumberGet(nullptr, 16); }},
        {"selector, length 0", [&] { return VANTSerialNumberGet(buffer, 0); }},
        {"custom selector, negative length", [&] { return VANTCustomSerialNumberGet(buffer, -1); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        VLIBCErrSet(VERR_NONE, "test", 0);
        EXPECT_EQ(r.call(), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
        EXPECT_STREQ(buffer, "untouched");
    }
    // The error state is preset to a distinct code, so any reset by the call would show.
    VLIBCErrSet(0x4242, "test", 1);
    PutFile(kSerial, "18A0PD\n");
    EXPECT_EQ(VANTSerialNumberRead(buffer, sizeof(buffer), static_cast<SERIAL_KIND>(2)), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x4242) << "kind 2 leaves the error state alone";
    EXPECT_STREQ(buffer, "untouched");

    // Without the kernel entry the read fails and the buffer keeps its old text.
    unlink(kSerial);
    EXPECT_EQ(VANTLocalSerialNumberGet(buffer, sizeof(buffer)), -1);
    EXPECT_STREQ(buffer, "untouched");

    // The guest file: logged argument checks, then open and read failures with their codes.
    EXPECT_EQ(VANTGuestosSerialNumberGet(nullptr, 16), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_TRUE(approot::SyslogHas("err", "Invaild Argument (((void *)0) != szSerial)=[0]"));
    EXPECT_EQ(VANTGuestosSerialNumberGet(buffer, 0), -1);
    EXPECT_TRUE(approot::SyslogHas("err", "Invaild Argument (0 < cbSize)=[0]"));
    EXPECT_EQ(VANTGuestosSerialNumberGet(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    // A folder at the guest path can be opened but not read, which separates VERR_READ from
    // VERR_OPEN.
    std::filesystem::create_directories(kGuestSerial);  // a folder opens but cannot be read
    EXPECT_EQ(VANTGuestosSerialNumberGet(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_READ);
    EXPECT_STREQ(buffer, "untouched");
}

// The selectors: the pair's serial while HA runs (whatever the model), none on
// a dual-head model, else the machine's own. The dual-head answer is kept for
// the process: each row asks in a child.
TEST_F(Serial, SelectorOrder)
{
    PutFile(kSerial, "18A0PD\n");
    PutFile(kCustomSerial, "CUSTOM1\n");
    // Values are quoted in the HA configuration; the pair's serials come from here while HA runs.
    PutFile("/usr/vant/etc/packages/Twinfold/ha.conf", "ha_sn=\"PAIRSN01\"\nha_sn_custom=\"PAIRCUST\"\n");
    struct {
        const char *what;
        bool haRunning;
        bool dualHead;
        int result;
        const char *serial;  // nullptr: the buffer is left as it was
        const char *custom;
    } const cases[] = {
        {.what = "HA running",
         .haRunning = true,
         .dualHead = false,
         .result = 0,
         .serial = "PAIRSN01",
         .custom = "PAIRCUST"},
        {.what = "HA running on a dual-head model",
         .haRunning = true,
         .dualHead = true,
         .result = 0,
         .serial = "PAIRSN01",
         .custom = "PAIRCUST"},
        {.what = "dual head without HA",
         .haRunning = false,
         .dualHead = true,
         .result = -1,
         .serial = nullptr,
         .custom = nullptr},
        {.what = "single machine",
         .haRunning = false,
         .dualHead = false,
         .result = 0,
         .serial = "18A0PD",
         .custom = "CUSTOM1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All five marker files are removed so each row starts with none left by the previous row.
        unlink("/tmp/.ha.running");
        unlink("/tmp/.ha.not.running");
        unlink("/tmp/.ha.conf");
        unlink("/tmp/.dualhead");
        unlink("/tmp/.not.dualhead");
        if (c.haRunning)
            PutFile("/tmp/.ha.running", "");
        // Dual-head support is read from the defaults copy of the system information file.
        PutFile("/etc.defaults/vantinfo.conf",
                std::string("support_dual_head=\"") + (c.dualHead ? "yes" : "no") + "\"\n");
        // Runs the checks as uid 0 and gid 0 in a child, whose return value comes back as the exit
        // status.
        const int status = approot::RunAs(0, 0, [&] {
            char serial[32] = "untouched";
            char custom[32] = "untouched";
            // Each failed check sets its own bit, so the status shows which of the four checks
            // failed.
            int bad = 0;
            bad |= (VANTSerialNumberGet(serial, sizeof(serial)) != c.result) << 0;
            bad |= (VANTCustomSerialNumberGet(custom, sizeof(custom)) != c.result) << 1;
            bad |= (std::string(serial) != (c.serial ? c.serial : "untouched")) << 2;
            bad |= (std::string(custom) != (c.custom ? c.custom : "untouched")) << 3;
            return bad;
        });
        EXPECT_EQ(status, 0) << "bits: 1 serial result, 2 custom result, 4 serial text, 8 custom text";
    }
    // A length the HA library could take as a huge unsigned one is refused before it is asked.
    PutFile("/tmp/.ha.running", "");
    char buffer[8] = "keep";
    VLIBCErrSet(VERR_NONE, "test", 0);
    EXPECT_EQ(VANTSerialNumberGet(buffer, -1), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_EQ(VANTCustomSerialNumberGet(nullptr, 8), -1);
    EXPECT_STREQ(buffer, "keep");
}

// ---- Gluster node role ----

struct GlusterCase {
    // Fields, one per library call, giving the expected answer for the files written for the row.
    const char *what;
    const char *joined;  // value of join_vantos_fleetmgr; nullptr: no such key
    const char *conf;    // the gluster configuration; nullptr: no file
    int role;            // VANTGlusterRoleGet
    int nodeRole;        // VANTGlusterNodeRoleGet
    int idResult;        // VANTGlusterIdGet with a 64-byte buffer
    const char *id;
    int storage;  // VANTGlusterIsStorageNode
};

TEST_F(Serial, GlusterRoleTable)
{
    // A node role is reported only when the node is joined, case-insensitively ("YES" counts), the
    // configuration exists, the role is in range and gluster_id is present. Role 16 reads as 0, as
    // does role 0. VANTGlusterRoleGet does not need the join or the id. idResult 5 for "g-01" is
    // four characters plus the terminator. Role 3 is a storage node; role 2 is not.
    const GlusterCase cases[] = {
        {.what = "joined storage node",
         .joined = "yes",
         .conf = "role=3\ngluster_id=\"g-01\"\n",
         .role = 3,
         .nodeRole = 3,
         .idResult = 5,
         .id = "g-01",
         .storage = 1},
        {.what = "join word in capitals",
         .joined = "YES",
         .conf = "role=3\ngluster_id=g-01\n",
         .role = 3,
         .nodeRole = 3,
         .idResult = 5,
         .id = "g-01",
         .storage = 1},
        {.what = "role without the storage bit",
         .joined = "yes",
         .conf = "role=2\ngluster_id=g-01\n",
         .role = 2,
         .nodeRole = 2,
         .idResult = 5,
         .id = "g-01",
         .storage = 0},
        {.what = "role 0",
         .joined = "yes",
         .conf = "role=0\ngluster_id=g-01\n",
         .role = 0,
         .nodeRole = 0,
         .idResult = 0,
         .id = "",
         .storage = 0},
        {.what = "role 16",
         .joined = "yes",
         .conf = "role=16\ngluster_id=g-01\n",
         .role = 0,
         .nodeRole = 0,
         .idResult = 0,
         .id = "",
         .storage = 0},
        {.what = "no gluster_id",
         .joined = "yes",
         .conf = "role=3\n",
         .role = 3,
         .nodeRole = 0,
         .idResult = 0,
         .id = "",
         .storage = 0},
        {.what = "not joined",
         .joined = "no",
         .conf = "role=3\ngluster_id=g-01\n",
         .role = 3,
         .nodeRole = 0,
         .idResult = 0,
         .id = "",
         .storage = 0},
        {.what = "no join key",
         .joined = nullptr,
         .conf = "role=3\ngluster_id=g-01\n",
         .role = 3,
         .nodeRole = 0,
         .idResult = 0,
         .id = "",
         .storage = 0},
        {.what = "no configuration",
         .joined = "yes",
         .conf = nullptr,
         .role = 0,
         .nodeRole = 0,
         .idResult = 0,
         .id = "",
         .storage = 0},
    };
    for (const GlusterCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Without a join value, the file still exists but holds an unrelated key.
        PutFile(kSystemInfo, c.joined ? std::string("join_vantos_fleetmgr=\"") + c.joined + "\"\n" : "hostname=x\n");
        if (c.conf)
            PutFile(kGlusterConf, c.conf);
        else
            unlink(kGlusterConf);
        EXPECT_EQ(VANTGlusterRoleGet(), c.role);
        EXPECT_EQ(VANTGlusterNodeRoleGet(), c.nodeRole);
        char id[64] = "untouched";
        EXPECT_EQ(VANTGlusterIdGet(id, sizeof(id)), c.idResult);
        // The id buffer is written only when the call returns a positive length.
        EXPECT_STREQ(id, c.idResult > 0 ? c.id : "untouched");
        EXPECT_EQ(VANTGlusterIsStorageNode(), c.storage);
        EXPECT_EQ(VANTGlusterRoleTest(2), c.nodeRole & 2 ? 1 : 0);
        // Without a role the buffer is never looked at; with one a NULL or short buffer is refused.
        EXPECT_EQ(VANTGlusterIdGet(nullptr, 0), c.nodeRole > 0 ? -1 : 0);
        // 63 bytes is refused even though "g-01" would fit: with a role, the call requires the
        // full 64 bytes.
        EXPECT_EQ(VANTGlusterIdGet(id, 63), c.nodeRole > 0 ? -1 : 0);
    }
}

TEST_F(Serial, GlusterConfigurationKeys)
{
    char value[16];
    memset(value, 'x', sizeof(value));
    // Without the configuration file, the call returns 0 and the buffer's first byte stays 'x'.
    EXPECT_EQ(VANTGlusterConfKeyGet("role", value, sizeof(value)), 0) << "no file";
    EXPECT_EQ(value[0], 'x') << "the buffer is not touched without a file";
    // A null key is refused with -1 and an error in the system log.
    EXPECT_EQ(VANTGlusterConfKeyGet(nullptr, value, sizeof(value)), -1);
    EXPECT_TRUE(approot::SyslogHas("err", "Bad Parameter"));
    // Values may be quoted or bare.
    PutFile(kGlusterConf, "role=\"7\"\nname=storage-a\nlong=0123456789abcdef\n");
    // Returns 10 for "storage-a", nine characters plus the terminator, and zero-fills the rest of
    // the 16-byte buffer.
    EXPECT_EQ(VANTGlusterConfKeyGet("name", value, sizeof(value)), 10);
    EXPECT_EQ(std::string(value, sizeof(value)), std::string("storage-a") + std::string(7, '\0'));
    EXPECT_EQ(VANTGlusterConfKeyGet("missing", value, sizeof(value)), 0);
    // "0123456789abcdef" is 16 characters and would need 17 bytes.
    EXPECT_EQ(VANTGlusterConfKeyGet("long", value, sizeof(value)), -1) << "a value too long for the buffer";
    // A role too long for its 8-byte buffer is an error, not a role.
    PutFile(kGlusterConf, "role=123456789\n");
    EXPECT_LT(VANTGlusterRoleGet(), 0);
    // Joined and with an id, the storage check passes on the role error as a negative result.
    PutFile(kSystemInfo, "join_vantos_fleetmgr=yes\n");
    PutFile(kGlusterConf, "role=123456789\ngluster_id=g\n");
    EXPECT_LT(VANTGlusterIsStorageNode(), 0);
}

}  // namespace
