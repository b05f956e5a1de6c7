// The key vault on the appliance's machine inputs: serial number, MAC list and
// interface count in /proc/sys/kernel, a processor description bound over
// /proc/cpuinfo and the machine's own capability word. Expected values come
// from vectors/vault_vectors.py (hashlib and PyNaCl), never from the code
// under test: its committed header for the fixed values, the script itself for
// those that depend on the capability word.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "sim_test_util.h"
#include "vant/platform/vault.h"
#include "vault_fixture.h"

namespace {

using vault_fixture::Bytes;
using vault_fixture::Current;
using vault_fixture::Hex;
using vault_fixture::OpenedByScript;
using vault_fixture::Row;

// Owner and group given to the vault just before VaultClose, so that the close check can see them
// set back to 0.
constexpr uid_t kNobody = approot::kNobody;

// Result of StatOf: all fields stay at their zero defaults when the path cannot be examined, so a
// missing path reads as mode 0, size 0 and fails S_ISREG.
struct Stat {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    off_t size = 0;
};

// Uses lstat, so a symlink at the path is reported as the link itself and never as the file it
// points to.
Stat StatOf(const std::string &path)
{
    struct stat st {};
    Stat s;
    if (lstat(path.c_str(), &st) == 0)
        s = {.exists = true, .mode = st.st_mode, .uid = st.st_uid, .gid = st.st_gid, .size = st.st_size};
    return s;
}

// Names in the vault's folder other than the vault itself (temporary files left behind).
std::vector<std::string> Strays()
{
    // Lists the direct entries of VAULT_DIR as bare names, leaving out Sone.9 and filler; filler
    // is the padding file that the full-folder case writes with dd.
    approot::Captured c = approot::RunCaptured({"/usr/bin/find", VAULT_DIR, "-mindepth", "1", "-maxdepth", "1", "!",
                                                "-name", "Sone.9", "!", "-name", "filler", "-printf", "%f\n"});
    std::vector<std::string> names;
    size_t start = 0;
    // Every name printed by -printf ends in a newline, so each pass takes one name and steps past
    // its newline; empty output gives an empty list.
    while (start < c.out.size()) {
        size_t end = c.out.find('\n', start);
        names.push_back(c.out.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

class Vault : public ::testing::Test {
  protected:
    void SetUp() override
    {
        APPROOT_REQUIRE();
        // sodium_init returns 1 when the library is already initialised, so any value of 0 or more
        // is accepted on every case after the first.
        ASSERT_GE(sodium_init(), 0);
        // The folder outlives each case, so EEXIST is accepted; errno is read only when mkdir has
        // failed.
        ASSERT_EQ(mkdir(VAULT_DIR, 0755) == 0 || errno == EEXIST, true);
    }

    // The machine inputs of a row; the processor description stays bound until the case ends.
    void Machine(const VaultVectorRow &row) { vault_fixture::Machine(row, cpuinfo_); }

    // The old vault is unlinked first, so the file is always created anew with the 0400 mode.
    // unlink cannot remove a directory, which is why the shape cases clear the path with rm -rf
    // instead.
    static void PutVault(const std::string &content)
    {
        unlink(VAULT_PATH);
        ASSERT_TRUE(approot::WriteFile(VAULT_PATH, content, 0400));
    }

    // The raw payload bytes that every flush writes. Each 512-byte vault checked here is 16 bytes
    // longer than the 496-byte payload; 16 bytes is the length of a secret box authenticator.
    static std::string Payload() { return Bytes(kVaultPayloadHex); }

    // Holds the bind mount over /proc/cpuinfo; Machine resets it before binding again, and it is
    // undone when the case's fixture is destroyed.
    std::optional<approot::ScopedMount> cpuinfo_;
};

// ---- Machine inputs ----

TEST_F(Vault, MachineInputsAsOneTable)
{
    for (const VaultVectorRow &row : kVaultRows) {
        SCOPED_TRACE(row.name);
        // Machine records only non-fatal failures. A failed ASSERT inside a helper such as
        // PutVault returns only from that helper, so a fatal failure from an earlier row is caught
        // here and the loop stops.
        Machine(row);
        if (HasFatalFailure())
            return;
        unsigned char out[VAULT_HASH_MAX] = {};
        if (row.ok) {
            ASSERT_EQ(VaultHashMacAddresses(out, 16), 1);
            EXPECT_EQ(Hex(out, 16), row.mac16);
            ASSERT_EQ(VaultHashCpuInfo(out, 16), 1);
            // The processor hash and the key depend on the capability word, so they are asked of
            // the script at run time; the other columns are fixed in the header.
            EXPECT_EQ(Hex(out, 16), Current(row, "cpu"));
            // Every row with ok set must carry the processor text that the script hashed.
            EXPECT_NE(row.cpuSelected[0], '\0');
            ASSERT_EQ(VaultGetSerialKeyPart(out, 16), 1);
            EXPECT_EQ(Hex(out, 16), row.serial16);
            ASSERT_EQ(VaultGetNonce(out, VAULT_NONCE_SIZE), 1);
            EXPECT_EQ(Hex(out, VAULT_NONCE_SIZE), row.nonce);
            ASSERT_EQ(VaultGetKey(out), 1);
            EXPECT_EQ(Hex(out, VAULT_KEY_SIZE), Current(row, "key"));
            // The row's legacy vault opens with the legacy key only.
            PutVault(Bytes(row.legacyVault));
            // A vault sealed with the legacy key does not open with the current key, so the probe
            // reports 0.
            EXPECT_EQ(VaultIsNewKey(), 0);
            unsigned char payload[VAULT_PAYLOAD_SIZE] = {};
            ASSERT_EQ(VaultLoadLegacy(payload, sizeof(payload)), 1);
            EXPECT_EQ(Hex(payload, sizeof(payload)), kVaultPayloadHex);
            continue;
        }
        // A bad row: every derivation fails and the vault stays as it was.
        const std::string old = Bytes(Row("base").legacyVault);
        // Starting from a valid legacy vault shows that the failures below come from the bad
        // machine inputs, not from a missing or bad file.
        PutVault(old);
        EXPECT_EQ(VaultGetKey(out), 0);
        EXPECT_EQ(VaultIsNewKey(), 0);
        unsigned char payload[VAULT_PAYLOAD_SIZE] = {};
        EXPECT_EQ(VaultLoadLegacy(payload, sizeof(payload)), 0);
        EXPECT_TRUE(approot::SyslogHas("err", "fail to get legacy key"));
        const std::string fresh = Payload();
        // The flush must fail before it writes anything: the file keeps its old bytes and no
        // temporary file is left behind.
        EXPECT_EQ(VaultFlush(reinterpret_cast<const unsigned char *>(fresh.data()), fresh.size()), 0);
        EXPECT_TRUE(approot::SyslogHas("err", "fail to get key"));
        EXPECT_EQ(approot::ReadFile(VAULT_PATH), old);
        EXPECT_TRUE(Strays().empty());
        // Which hash fails depends on the row. With no serial file, the serial hash fails. Every
        // other bad row spoils the MAC side: for example count_65536, or fewer_lines_than_count,
        // whose count of 3 meets only two MAC lines.
        if (!row.serial) {
            EXPECT_EQ(VaultHashSerial(out, 16), 0);
        } else {
            EXPECT_EQ(VaultHashMacAddresses(out, 16), 0);
        }
    }
}

TEST_F(Vault, HashLengthsFrom16To64)
{
    Machine(Row("base"));
    // One byte larger than VAULT_HASH_MAX, so a call with length 65 cannot write past the buffer
    // even if it writes before rejecting.
    unsigned char out[VAULT_HASH_MAX + 1] = {};
    // 15 and 65 are just outside the accepted range of 16 to 64; 0 is the empty request.
    for (size_t n : {size_t{0}, size_t{15}, size_t{65}}) {
        EXPECT_EQ(VaultHashMacAddresses(out, n), 0) << n;
        EXPECT_EQ(VaultHashCpuInfo(out, n), 0) << n;
        EXPECT_EQ(VaultHashSerial(out, n), 0) << n;
    }
    EXPECT_EQ(VaultHashMacAddresses(out, 64), 1);
    EXPECT_EQ(VaultHashCpuInfo(out, 64), 1);
}

// ---- The vault file ----

TEST_F(Vault, LegacyVaultIsLoadedFlushedAndThenOpensOnlyWithTheCurrentKey)
{
    const VaultVectorRow &row = Row("base");
    Machine(row);
    PutVault(Bytes(row.legacyVault));
    EXPECT_EQ(VaultOpen(), 1);
    EXPECT_EQ(VaultIsNewKey(), 0);
    unsigned char payload[VAULT_PAYLOAD_SIZE] = {};
    ASSERT_EQ(VaultLoadLegacy(payload, sizeof(payload)), 1);
    EXPECT_EQ(Hex(payload, sizeof(payload)), kVaultPayloadHex);

    // Flushing re-seals the payload with the current key. The script, using only the row's inputs
    // and this machine's capability word, must then open the file.
    ASSERT_EQ(VaultFlush(payload, sizeof(payload)), 1);
    EXPECT_EQ(OpenedByScript(row, VAULT_PATH), std::optional<std::string>(kVaultPayloadHex));
    EXPECT_EQ(VaultIsNewKey(), 1);
    unsigned char again[VAULT_PAYLOAD_SIZE] = {};
    // Once the vault holds the current key, the legacy key can no longer open it, and the load
    // logs a decrypt error.
    EXPECT_EQ(VaultLoadLegacy(again, sizeof(again)), 0);
    EXPECT_TRUE(approot::SyslogHas("err", "fail to decrypt vault"));
    EXPECT_TRUE(Strays().empty());

    // Close sets owner and mode, whatever they were.
    ASSERT_EQ(chown(VAULT_PATH, kNobody, kNobody), 0);
    // Gives the vault a mode other than 0400, so the close has to change both owner and mode back.
    ASSERT_EQ(chmod(VAULT_PATH, 0644), 0);
    EXPECT_EQ(VaultClose(), 1);
    Stat st = StatOf(VAULT_PATH);
    EXPECT_TRUE(S_ISREG(st.mode));
    EXPECT_EQ(st.mode & 07777, 0400u);
    EXPECT_EQ(st.uid, 0u);
    EXPECT_EQ(st.gid, 0u);
    EXPECT_EQ(st.size, 512);
}

TEST_F(Vault, FlushCreatesAMissingVault)
{
    // This row's cpuinfo carries two processors, so its selected text, and with it the key, differ
    // from those of base; the script's open therefore checks that the key of this row was used.
    const VaultVectorRow &row = Row("two_processors");
    Machine(row);
    const std::string payload = Payload();
    ASSERT_EQ(VaultFlush(reinterpret_cast<const unsigned char *>(payload.data()), payload.size()), 1);
    Stat st = StatOf(VAULT_PATH);
    EXPECT_EQ(st.mode & 07777, 0400u);
    EXPECT_EQ(st.uid, 0u);
    EXPECT_EQ(st.size, 512);
    EXPECT_EQ(OpenedByScript(row, VAULT_PATH), std::optional<std::string>(kVaultPayloadHex));
}

// Besides the codes noted on size, the loop below also builds a FIFO for -3 and a bound socket for
// -4.
struct ShapeCase {
    const char *name;
    int size;  // bytes of the file; -1 a directory, -2 no vault at all
    const char *severity;
    const char *line;
};

TEST_F(Vault, ShapesThatAreNotAVault)
{
    const ShapeCase cases[] = {
        {.name = "511 bytes", .size = 511, .severity = "crit", .line = "invalid Vault: st_size"},
        {.name = "513 bytes", .size = 513, .severity = "crit", .line = "invalid Vault: st_size"},
        {.name = "a directory", .size = -1, .severity = "crit", .line = "invalid Vault: !S_ISREG"},
        {.name = "none",
         .size = -2,
         .severity = "crit",
         .line = "unable to load the Vault (open), No such file or directory"},
        // Nobody writes to the FIFO: a blocking open would wait for ever (the alarm fails the case).
        {.name = "a FIFO", .size = -3, .severity = "crit", .line = "invalid Vault: !S_ISREG"},
        {.name = "a socket", .size = -4, .severity = "crit", .line = "invalid Vault: !S_ISREG"},
    };
    Machine(Row("base"));
    const std::string legacy = Bytes(Row("base").legacyVault);
    for (const ShapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A directory left by the previous case survives unlink, so the path is cleared with rm
        // -rf and must succeed.
        ASSERT_EQ(approot::RunCaptured({"/bin/rm", "-rf", VAULT_PATH}).status, 0);
        if (c.size >= 0) {
            // A size up to 512 takes a prefix of the 512-byte legacy vault (511 drops its last
            // byte); a larger size appends one NUL, giving exactly 513.
            PutVault(c.size <= 512 ? legacy.substr(0, static_cast<size_t>(c.size)) : legacy + std::string(1, '\0'));
        } else if (c.size == -1) {
            ASSERT_EQ(mkdir(VAULT_PATH, 0700), 0);
        } else if (c.size == -3) {
            ASSERT_EQ(mkfifo(VAULT_PATH, 0400), 0);
        } else if (c.size == -4) {
            // Binding a Unix socket to the path creates a socket node there; the node stays on
            // disk after the descriptor is closed.
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", VAULT_PATH);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
            close(fd);
        }
        const size_t before = approot::Syslog().size();
        alarm(60);
        // The probe must reject every shape without adding a syslog line.
        EXPECT_EQ(VaultIsNewKey(), 0);
        EXPECT_EQ(approot::Syslog().size(), before) << "the probe reports a bad shape silently";
        unsigned char payload[VAULT_PAYLOAD_SIZE] = {};
        EXPECT_EQ(VaultLoadLegacy(payload, sizeof(payload)), 0);
        alarm(0);
        const auto lines = approot::Syslog();
        // The load must add exactly one line, with the severity and text expected for its shape.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back().severity, c.severity);
        EXPECT_EQ(lines.back().text, c.line);
    }
}

TEST_F(Vault, PayloadLengthOtherThan496TouchesNothing)
{
    Machine(Row("base"));
    const std::string old = Bytes(Row("base").legacyVault);
    PutVault(old);
    // One byte longer than the payload and filled with 0x5a, so a request for 497 bytes stays
    // inside the buffer and any write into it would show.
    std::vector<unsigned char> buf(VAULT_PAYLOAD_SIZE + 1, 0x5a);
    const size_t before = approot::Syslog().size();
    for (size_t n : {size_t{0}, size_t{495}, size_t{497}}) {
        EXPECT_EQ(VaultLoadLegacy(buf.data(), n), 0) << n;
        EXPECT_EQ(VaultFlush(buf.data(), n), 0) << n;
    }
    // Wrong lengths are refused without a log line, without touching the file and without writing
    // into the buffer.
    EXPECT_EQ(approot::Syslog().size(), before);
    EXPECT_EQ(approot::ReadFile(VAULT_PATH), old);
    EXPECT_EQ(buf, std::vector<unsigned char>(VAULT_PAYLOAD_SIZE + 1, 0x5a));
    EXPECT_TRUE(Strays().empty());
}

struct FlushFault {
    const char *name;
    const char *line;  // the critical line, up to the error text
};

TEST_F(Vault, FailedFlushKeepsTheOldVaultAndLeavesNoTemporaryFile)
{
    const FlushFault faults[] = {
        {"full", "unable to flush the Vault (write), No space left on device"},
        {"read-only", "unable to flush the Vault (open), Read-only file system"},
        {"busy vault", "unable to flush the Vault (rename), Device or resource busy"},
    };
    Machine(Row("base"));
    const std::string old = Bytes(Row("base").legacyVault);
    const std::string payload = Payload();
    for (const FlushFault &f : faults) {
        SCOPED_TRACE(f.name);
        std::optional<approot::ScopedMount> folder, vault;  // undone in reverse order
        const std::string name = f.name;
        if (name == "full") {
            // Room for the old vault and nothing more.
            folder.emplace(approot::ScopedMount::Tmpfs(VAULT_DIR, "8k"));
            PutVault(old);
            // Eight 4096-byte blocks (32 KiB) exceed the 8k tmpfs, so dd stops when the folder is
            // full and its failing status is ignored; no room remains for the new vault's
            // temporary file.
            approot::RunCaptured({"/bin/dd", "if=/dev/zero", "of=/.system_info/filler", "bs=4096", "count=8"});
        } else if (name == "read-only") {
            folder.emplace(approot::ScopedMount::Tmpfs(VAULT_DIR, "64k"));
            PutVault(old);
            // The folder is remounted read-only over the tmpfs, so creating the temporary file
            // fails with the open error listed for this case.
            vault.emplace(approot::ScopedMount::ReadOnly(VAULT_DIR));
        } else {
            // The vault is a mount point: it cannot be replaced by a rename.
            folder.emplace(approot::ScopedMount::Tmpfs(VAULT_DIR, "64k"));
            PutVault(old);
            vault.emplace(approot::ScopedMount::Bind(VAULT_PATH, VAULT_PATH));
        }
        // Only the tmpfs mount is checked; a case whose folder mount failed would otherwise test
        // the real folder.
        ASSERT_TRUE(folder->ok());
        EXPECT_EQ(VaultFlush(reinterpret_cast<const unsigned char *>(payload.data()), payload.size()), 0);
        EXPECT_TRUE(approot::SyslogHas("crit", f.line)) << f.line;
        EXPECT_EQ(approot::ReadFile(VAULT_PATH), old);
        EXPECT_TRUE(Strays().empty());
    }
}

// The syncs of a flush on the simulated kernel. The new vault's own sync failing keeps the old
// vault; once the new one is renamed into place it is the vault, and a failed sync of its
// folder is only logged.
TEST_F(Vault, FlushWhoseSyncFails)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    struct SyncRow {
        const char *name;
        int device;  // the kind of descriptor whose first fsync fails
        int result;
        bool replaced;
        const char *severity;
        const char *line;
    } const rows[] = {
        {.name = "the folder's, after the rename",
         .device = simk::kFolderDevice,
         .result = 1,
         .replaced = true,
         .severity = "err",
         .line = "the Vault is flushed but its folder could not be synced (fsync), Input/output error"},
        {.name = "the new vault's, before the rename",
         .device = simk::kFileDevice,
         .result = 0,
         .replaced = false,
         .severity = "crit",
         .line = "unable to flush the Vault (fsync), Input/output error"},
    };
    const VaultVectorRow &machine = Row("base");
    Machine(machine);
    const std::string old = Bytes(machine.legacyVault);
    const std::string payload = Payload();
    for (const SyncRow &r : rows) {
        SCOPED_TRACE(r.name);
        PutVault(old);
        const size_t before = approot::Syslog().size();
        simk::Config cfg = DefaultSimConfig();
        // Only the first fsync on the chosen kind of descriptor fails, and only once, with EIO.
        cfg.faults.push_back({.request = "FSYNC", .device = r.device, .nth = 1, .err = EIO, .times = 1});
        RunSim(cfg, [&](simk::SimEnv &) {
            EXPECT_EQ(VaultFlush(reinterpret_cast<const unsigned char *>(payload.data()), payload.size()), r.result);
        });
        const auto lines = approot::Syslog();
        // Each fault must add exactly one syslog line.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back().severity, r.severity);
        EXPECT_EQ(lines.back().text, r.line);
        // After the rename the new vault stands even though the folder sync failed: it opens with
        // the current key and keeps mode 0400.
        if (r.replaced) {
            EXPECT_EQ(OpenedByScript(machine, VAULT_PATH), std::optional<std::string>(kVaultPayloadHex));
            EXPECT_EQ(StatOf(VAULT_PATH).mode & 07777, 0400u);
        } else {
            EXPECT_EQ(approot::ReadFile(VAULT_PATH), old);
        }
        EXPECT_TRUE(Strays().empty());
    }
}

TEST_F(Vault, CloseOnAMissingVaultLogsNothing)
{
    unlink(VAULT_PATH);
    const size_t before = approot::Syslog().size();
    // With no vault to fix, the close still succeeds, logs nothing and does not create the file.
    EXPECT_EQ(VaultClose(), 1);
    EXPECT_EQ(approot::Syslog().size(), before);
    EXPECT_FALSE(approot::Exists(VAULT_PATH));
}

}  // namespace
