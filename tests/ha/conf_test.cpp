// ha.conf: key names, this node's and the peer's keys, the cache's life, the
// record of all keys, delivery rules, default restore, the peer's side, host
// names, interface settings and the original MAC address.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "ha_test_util.h"
#include "vant/core/error.h"
#include "vant/core/hash.h"
#include "vant/ha.h"

namespace {

using ha_test::Conf;
using ha_test::FixtureValue;
using ha_test::FullConf;
using ha_test::HaLines;
using ha_test::WriteConf;

// Any result other than 0 becomes "<fail>". The buffer is zeroed first, so a value shorter than
// length is terminated.
std::string Get(int type, int lan, int length = 1024)
{
    char buffer[1024] = {};
    if (HAConfGet(type, lan, buffer, length) != 0)
        return "<fail>";
    return buffer;
}

// The line of a key in a file's text, or "" when it has none.
std::string LineOf(const std::string &text, const std::string &key)
{
    // Searching for "\n" + key + "=" matches only the whole key, so "ha_sn" never finds the
    // "ha_sn_custom" line. The returned line keeps its newline: for "a=1\nb=2\n" and key "b", at
    // becomes 4 and the result is "b=2\n".
    size_t at = text.rfind("\n" + key + "=");
    if (text.rfind(key + "=", 0) == 0)
        at = 0;
    else if (at == std::string::npos)
        return "";
    else
        ++at;
    return text.substr(at, text.find('\n', at) - at + 1);
}

TEST(HaConfKeys, TypeAndIndexToKey)
{
    APPROOT_REQUIRE();
    struct Row {
        int type, lan;
        // A null key means HAConfKeyName returns 0 for the pair. The per-LAN types take indexes 0
        // to 11 only, type 29 ignores the index, and types below 0 or above 40 are refused.
        const char *key;  // null: refused
    } rows[] = {
        {.type = 0, .lan = 0, .key = "drbd_if"},   {.type = 12, .lan = 5, .key = "corosync_key"},
        {.type = 29, .lan = 99, .key = "lan_num"}, {.type = 30, .lan = 0, .key = "ha_if0"},
        {.type = 31, .lan = 3, .key = "ha_ip3"},   {.type = 38, .lan = 11, .key = "ha_mac_11"},
        {.type = 39, .lan = 11, .key = "mac0_11"}, {.type = 40, .lan = 7, .key = "mac1_7"},
        {.type = 31, .lan = 12, .key = nullptr},   {.type = 31, .lan = -1, .key = nullptr},
        {.type = 41, .lan = 0, .key = nullptr},    {.type = -1, .lan = 0, .key = nullptr},
    };
    int refused = 0;
    for (const Row &r : rows) {
        char key[32] = {};
        SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.lan));
        EXPECT_EQ(HAConfKeyName(r.type, r.lan, key), r.key ? 1 : 0);
        if (r.key) {
            EXPECT_STREQ(key, r.key);
        } else {
            ++refused;
        }
    }
    // Each refused pair logs one EINVAL line, so the count equals the number of null-key rows.
    EXPECT_EQ(HaLines("err", strerror(EINVAL)), refused);
}

TEST(HaConfKeys, BadPairIsRefusedBeforeAnyFile)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf(FullConf()));
    // The out-of-range index is refused before ha.conf is read or the cache written. It logs the
    // EINVAL line and then the key failure, in that order.
    EXPECT_EQ(Get(31, 12), "<fail>");
    auto lines = approot::Syslog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].text.find(strerror(EINVAL)), std::string::npos);
    EXPECT_NE(lines[1].text.find("] conf:"), std::string::npos);
    EXPECT_NE(lines[1].text.find("Failed to get the key of conf type 31, idx 12"), std::string::npos);
    EXPECT_EQ(Get(49, 0), "<fail>");
    EXPECT_EQ(HaLines("err", "Failed to map conf type 49 to real conf type"), 1);
    EXPECT_EQ(HAConfSet(31, 12, "x"), -1);
    EXPECT_EQ(HAConfSet(0, 0, nullptr), -1);
    EXPECT_EQ(Conf(), FullConf());
    EXPECT_FALSE(approot::Exists(HA_CONF_CACHE_PATH));
    // Node types 1 and 2 map to the direction-dependent host types 43 and 44, and 3 and 4 map
    // straight to types 7 and 8. Any other node type gives 49, which HAConfGet refuses with the
    // "map" message shown above.
    EXPECT_EQ(HAConfNodeTypeToConfType(1), 43);
    EXPECT_EQ(HAConfNodeTypeToConfType(2), 44);
    EXPECT_EQ(HAConfNodeTypeToConfType(3), 7);
    EXPECT_EQ(HAConfNodeTypeToConfType(4), 8);
    EXPECT_EQ(HAConfNodeTypeToConfType(0), 49);
    EXPECT_EQ(HAConfNodeTypeToConfType(5), 49);
}

// Node 0 is the node whose original host name is "host0"; the line end is not part of it.
TEST(HaConfKeys, LocalAndPeerKeysOnEitherNode)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf(FullConf()));
    struct Row {
        const char *original;  // /tmp/.ha.hostname.original, null: none
        int node;
    } rows[] = {{"node0", 0}, {"node0\n", 0}, {"node0\r\n", 0}, {"node1\n", 1}, {"\n", 1}, {nullptr, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.original ? r.original : "(none)");
        unlink("/tmp/.ha.hostname.original");
        if (r.original) {
            ha_test::OriginalHost(r.original);
        }
        // Types 41 to 48 come in pairs, this node's key and then the peer's. With the per-LAN mac
        // types at LAN 5, node 0 reads mac0_5 for itself and mac1_5 for its peer.
        const char *self = r.node == 0 ? "0" : "1", *peer = r.node == 0 ? "1" : "0";
        EXPECT_EQ(HAConfHostDirectionGet(), r.node);
        EXPECT_EQ(Get(41, 0), FixtureValue(std::string("drbd_ip") + self));
        EXPECT_EQ(Get(42, 0), FixtureValue(std::string("drbd_ip") + peer));
        EXPECT_EQ(Get(43, 0), FixtureValue(std::string("host") + self));
        EXPECT_EQ(Get(44, 0), FixtureValue(std::string("host") + peer));
        EXPECT_EQ(Get(45, 0), FixtureValue(std::string("ip") + self));
        EXPECT_EQ(Get(46, 0), FixtureValue(std::string("ip") + peer));
        EXPECT_EQ(Get(47, 5), FixtureValue(std::string("mac") + self + "_5"));
        EXPECT_EQ(Get(48, 5), FixtureValue(std::string("mac") + peer + "_5"));
    }
}

TEST(HaConfKeys, RemoteCleanClearsOnlyThePeer)
{
    APPROOT_REQUIRE();
    for (int node : {0, 1}) {
        SCOPED_TRACE(node);
        ASSERT_TRUE(WriteConf(FullConf()));
        // Removing the cache keeps values cached by the previous node's run from being served in
        // this one.
        unlink(HA_CONF_CACHE_PATH);
        ha_test::OriginalHost(node == 0 ? "node0\n" : "node1\n");
        ASSERT_EQ(HAConfRemoteClean(), 0);
        std::string peer = node == 0 ? "1" : "0";
        std::string expected;
        for (const auto &k : ha_test::Keys()) {
            // The expected file is the full fixture with is_hybrid set to "false" and the peer's
            // host, ip and per-LAN mac emptied. For node 0 these are host1, ip1 and mac1_0 to
            // mac1_11.
            for (int lan = 0; lan < (k.per_lan ? 12 : 1); ++lan) {
                std::string key = ha_test::KeyName(k, lan), value = ha_test::KeyValue(k, lan);
                if (key == "is_hybrid")
                    value = "false";
                if (key == "host" + peer || key == "ip" + peer || key == "mac" + peer + "_" + std::to_string(lan))
                    value = "";
                expected += key + "=\"" + value + "\"\n";
            }
        }
        EXPECT_EQ(Conf(), expected);
    }
}

// Without "host0" this node's side cannot be told: the peer's host name is
// the first key that fails, and nothing after it is tried.
TEST(HaConfKeys, RemoteCleanStopsAtTheFirstFailure)
{
    APPROOT_REQUIRE();
    // Without host0, the side of this machine cannot be told. is_hybrid is still written first,
    // and the peer's host (type 44) is the first key that fails.
    ASSERT_TRUE(WriteConf("is_hybrid=\"true\"\nip1=\"10.0.0.11\"\n"));
    ha_test::OriginalHost("node0\n");
    EXPECT_EQ(HAConfRemoteClean(), -1);
    EXPECT_EQ(HaLines("err", "failed to clean remote host."), 1);
    EXPECT_EQ(HaLines("err", "Failed to map conf type 44 to real conf type"), 1);
    EXPECT_EQ(HaLines("err", "Failed to map conf type"), 1) << "types 46 and 48 are not tried";
    EXPECT_EQ(HaLines("err", "failed to clean"), 1);
    // ip1 keeps its value because the run stopped before the peer's ip.
    EXPECT_EQ(Conf(), "is_hybrid=\"false\"\nip1=\"10.0.0.11\"\n");
}

// A live file that cannot be rewritten: is_hybrid, the first key, fails and nothing after it
// is tried (each try would log its own failure).
TEST(HaConfKeys, RemoteCleanStopsWhenIsHybridCannotBeWritten)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf(FullConf()));
    ha_test::OriginalHost("node0\n");
    const std::string folder = HA_CONF_PATH;
    // The folder holding ha.conf is mounted read-only, so the first rewrite, of is_hybrid, fails
    // and logs one "Failed to set key".
    const approot::ScopedMount readOnly = approot::ScopedMount::ReadOnly(folder.substr(0, folder.rfind('/')));
    ASSERT_TRUE(readOnly.ok());
    EXPECT_EQ(HAConfRemoteClean(), -1);
    EXPECT_EQ(HaLines("err", "failed to clean is_hybrid."), 1);
    EXPECT_EQ(HaLines("err", "failed to clean"), 1) << "the peer's host, ip and macs are not tried";
    EXPECT_EQ(HaLines("err", "Failed to set key"), 1);
    EXPECT_EQ(Conf(), FullConf());
}

TEST(HaConfCache, OneQuotedLineServedAfterALiveChange)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf(FullConf()));
    // The first read writes a cache holding only the requested key, as one quoted line.
    EXPECT_EQ(Get(13, 0), "SN0000HA");
    EXPECT_EQ(approot::ReadFile(HA_CONF_CACHE_PATH), "ha_sn=\"SN0000HA\"\n");
    // ha.conf changes without the library seeing it, so a cached key keeps its old value until the
    // cache is dropped.
    ASSERT_TRUE(WriteConf("ha_sn=\"CHANGED\"\ncorosync_key=\"ck1\"\n"));
    EXPECT_EQ(Get(13, 0), "SN0000HA") << "served from the cache";
    EXPECT_EQ(Get(12, 0), "ck1");
    EXPECT_EQ(approot::ReadFile(HA_CONF_CACHE_PATH), "ha_sn=\"SN0000HA\"\n") << "corosync_key is never cached";
    // A cache written by hand with corosync_key in it: the read still goes to the live file.
    approot::WriteFile(HA_CONF_CACHE_PATH, "ha_sn=SN0000HA\ncorosync_key=stale\n");
    EXPECT_EQ(Get(12, 0), "ck1") << "nor read from the cache";
    // A single-key set updates the live file and that key's line in the cache. For corosync_key
    // the cache line is left untouched, so "stale" stays unquoted.
    EXPECT_EQ(HAConfSet(14, 0, "NEWCUSTOM"), 0);
    EXPECT_EQ(LineOf(Conf(), "ha_sn_custom"), "ha_sn_custom=\"NEWCUSTOM\"\n");
    EXPECT_EQ(LineOf(approot::ReadFile(HA_CONF_CACHE_PATH), "ha_sn_custom"), "ha_sn_custom=\"NEWCUSTOM\"\n");
    EXPECT_EQ(HAConfSet(12, 0, "ck2"), 0);
    EXPECT_EQ(LineOf(approot::ReadFile(HA_CONF_CACHE_PATH), "corosync_key"), "corosync_key=stale\n");
}

// A value is answered the same before and after it is cached: blanks inside
// the quotes and an unquoted value alike. A value holding a quote cannot be
// written between the cache's quotes: it is not cached, and the live file
// answers every time.
TEST(HaConfCache, ValueAnsweredAlikeBeforeAndAfterCaching)
{
    APPROOT_REQUIRE();
    struct Row {
        const char *line;  // of the live file
        const char *value;
        // cached tells whether the second read, after ha.conf changes, still returns the first
        // value. Only the outer quotes are stripped, and an unquoted value loses its blanks.
        bool cached = true;
    } rows[] = {
        {"ha_sn=\"  spaced  \"\n", "  spaced  "},
        {"ha_sn=\"a\"b\"\n", "a\"b", false},
        {"ha_sn=\"\"x\"\"\n", "\"x\"", false},
        {"ha_sn=  plain  \n", "plain"},
        {"ha_sn=\"\"\n", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        unlink(HA_CONF_CACHE_PATH);
        ASSERT_TRUE(WriteConf(r.line));
        EXPECT_EQ(Get(13, 0), r.value) << "from the live file";
        // The cache file exists even for the values it cannot hold, which then are served from the
        // live file each time.
        ASSERT_TRUE(approot::Exists(HA_CONF_CACHE_PATH));
        ASSERT_TRUE(WriteConf("ha_sn=\"CHANGED\"\n"));
        EXPECT_EQ(Get(13, 0), r.cached ? r.value : "CHANGED") << (r.cached ? "from the cache" : "from the live file");
    }
}

// Whole-file writes drop the cache: no stale value is served after them.
TEST(HaConfCache, DroppedByWholeFileWrites)
{
    APPROOT_REQUIRE();
    struct Step {
        const char *name;
        int (*write)();
        const char *after;  // ha_sn afterwards
    } steps[] = {
        {.name = "all set",
         .write =
             [] {
                 HA_CONF_INFO info{};
                 HAConfAllGet(&info);
                 strcpy(info.ha_sn, "ALLSET");
                 return HAConfAllSet(&info);
             },
         .after = "ALLSET"},
        {.name = "default restore",
         .write =
             [] {
                 approot::WriteFile(HA_CONF_DEFAULT_PATH, "ha_sn=\"DEFAULT\"\n");
                 return HAConfDefaultRestore();
             },
         .after = "DEFAULT"},
        {.name = "hash write",
         .write =
             [] {
                 SzHash *hash = VLIBCSzHashAlloc(1024);
                 HAConfHashSet(&hash, 13, "HASHED", 0);
                 int r = HAConfHashWrite(hash);
                 VLIBCSzHashFree(hash);
                 return r;
             },
         .after = "HASHED"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(WriteConf(FullConf()));
        unlink(HA_CONF_DEFAULT_PATH);
        EXPECT_EQ(Get(13, 0), "SN0000HA");
        ASSERT_TRUE(approot::Exists(HA_CONF_CACHE_PATH));
        // Every whole-file write must remove the cache, so the next read returns the new value
        // from ha.conf.
        EXPECT_EQ(s.write(), 0);
        EXPECT_FALSE(approot::Exists(HA_CONF_CACHE_PATH));
        EXPECT_EQ(Get(13, 0), s.after);
        unlink(HA_CONF_CACHE_PATH);
    }
    // The cache existed before each write, so no removal failed and no warning was logged.
    EXPECT_EQ(HaLines("warning", "Failed to remove"), 0);
}

// A cache write that fails on a full /tmp after the live write: -1, and the cache goes.
TEST(HaConfCache, FailedCacheWriteDropsTheCache)
{
    APPROOT_REQUIRE();
    // A 64 KiB /tmp that the filler files use up, so the cache write fails while ha.conf, outside
    // /tmp, is still written.
    auto tmp = approot::ScopedMount::Tmpfs("/tmp", "64k");
    ASSERT_TRUE(tmp.ok());
    ASSERT_TRUE(WriteConf(FullConf()));
    EXPECT_EQ(Get(13, 0), "SN0000HA");
    ASSERT_TRUE(approot::Exists(HA_CONF_CACHE_PATH));
    std::string filler(4096, 'x');
    // i grows only after a write succeeds, and 64 files of 4 KiB equal the mount's size, so the
    // loop stops at the first refused write.
    for (int i = 0; i < 64 && approot::WriteFile("/tmp/filler" + std::to_string(i), filler);)
        ++i;
    EXPECT_EQ(HAConfSet(13, 0, "NEWSN"), -1);
    EXPECT_EQ(HaLines("err", "Failed to set key: ha_sn"), 1);
    EXPECT_EQ(LineOf(Conf(), "ha_sn"), "ha_sn=\"NEWSN\"\n") << "the live file keeps the new value";
    EXPECT_FALSE(approot::Exists(HA_CONF_CACHE_PATH));
    // With the cache removed, both keys are read from the live file.
    EXPECT_EQ(Get(12, 0), "ck123");
    EXPECT_EQ(Get(13, 0), "NEWSN") << "never the stale cached value";
}

TEST(HaConfCache, HashWriteWithoutCacheWarns)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf(FullConf()));
    SzHash *hash = VLIBCSzHashAlloc(1024);
    ASSERT_NE(hash, nullptr);
    // The hash set takes index 15 and writes ha_ip15, but the reader's 0 to 11 range makes that
    // key unreadable. Index -1 and the direction-dependent type 41 are refused.
    EXPECT_EQ(HAConfHashSet(&hash, 31, "10.9.9.9", 15), 0) << "no upper bound on the index here";
    EXPECT_EQ(HAConfHashSet(&hash, 31, "x", -1), -1);
    EXPECT_EQ(HaLines("err", "Invalid index: -1"), 1);
    EXPECT_EQ(HAConfHashSet(&hash, 41, "x", 0), -1);
    EXPECT_EQ(HAConfHashSet(&hash, 7, "nodeX", 0), 0);
    // No cache was ever written, so the write succeeds but logs one ENOENT warning for the
    // removal.
    EXPECT_EQ(HAConfHashWrite(hash), 0);
    VLIBCSzHashFree(hash);
    EXPECT_EQ(HaLines("warning", "[HA-WARN] conf:"), 1);
    EXPECT_EQ(HaLines("warning", std::string("Failed to remove /tmp/.ha.conf: ") + strerror(ENOENT)), 1);
    EXPECT_EQ(LineOf(Conf(), "ha_ip15"), "ha_ip15=\"10.9.9.9\"\n");
    EXPECT_EQ(LineOf(Conf(), "host0"), "host0=\"nodeX\"\n");
    EXPECT_EQ(Get(31, 15), "<fail>") << "index 15 cannot be read back";
}

// A stale cache that cannot be removed (a folder stands there) fails the
// batch write as it fails the other whole-file writes: -1 with the warning,
// the live file written all the same.
TEST(HaConfCache, HashWriteFailsWhenTheCacheCannotBeRemoved)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf(FullConf()));
    // A folder at the cache path: its removal fails with EISDIR after the live file has been
    // written.
    ASSERT_EQ(mkdir(HA_CONF_CACHE_PATH, 0755), 0);
    SzHash *hash = VLIBCSzHashAlloc(1024);
    ASSERT_NE(hash, nullptr);
    ASSERT_EQ(HAConfHashSet(&hash, 7, "nodeX", 0), 0);
    EXPECT_EQ(HAConfHashWrite(hash), -1);
    VLIBCSzHashFree(hash);
    EXPECT_EQ(HaLines("warning", std::string("Failed to remove /tmp/.ha.conf: ") + strerror(EISDIR)), 1);
    EXPECT_EQ(LineOf(Conf(), "host0"), "host0=\"nodeX\"\n");
    HA_CONF_INFO info{};
    ASSERT_EQ(HAConfAllGet(&info), 0);
    // A failed removal sets the result to -1 for the record writer as well, and the warnings add
    // up to two.
    EXPECT_EQ(HAConfAllSet(&info), -1) << "its sibling answers the same";
    EXPECT_EQ(HaLines("warning", std::string("Failed to remove /tmp/.ha.conf: ") + strerror(EISDIR)), 2);
}

// Every field of the record: written (corosync_key never), read back, 12 LANs with lan_num 2.
TEST(HaConfAll, SetThenGetEveryField)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf("corosync_key=\"keep\"\nother=\"x\"\n"));
    HA_CONF_INFO info;
    memset(&info, 0, sizeof(info));
    std::string expected = "corosync_key=\"keep\"\nother=\"x\"\n";
    // Types 0 to 29 are single keys; types 30 to 40 have one key per LAN, for 12 LANs. Each key is
    // filled from the fixture into the record field of the same name, with room left for the
    // terminating zero.
    for (int type = 0; type <= 40; ++type) {
        for (int lan = 0; lan < (type >= 30 ? 12 : 1); ++lan) {
            char key[32];
            ASSERT_EQ(HAConfKeyName(type, lan, key), 1);
            char *field = nullptr;
            size_t width = 0;
            // The record's layout, by name.
            // clang-format off
#define F(k, f) if (std::string(key) == k) { field = info.f; width = sizeof(info.f); }
#define L(k, f) if (std::string(key) == k + std::to_string(lan)) { field = info.f[lan]; width = sizeof(info.f[lan]); }
            F("drbd_if", drbd_if) F("drbd_if_origin", drbd_if_origin) F("drbd_ip0", drbd_ip0) F("drbd_ip1", drbd_ip1)
            F("drbd_netmask", drbd_netmask) F("drbd_bond_mode_origin", drbd_bond_mode_origin)
            F("drbd_mtu_origin", drbd_mtu_origin) F("host0", host0) F("host1", host1) F("ip0", ip0) F("ip1", ip1)
            F("ping_serv_ip", ping_serv_ip) F("corosync_key", corosync_key) F("ha_sn", ha_sn)
            F("ha_sn_custom", ha_sn_custom) F("ha_model", ha_model) F("ha_unique", ha_unique)
            F("ha_hostname", ha_hostname) F("ha_if_main", ha_if_main) F("ha_gateway", ha_gateway)
            F("begin_time", begin_time) F("is_hybrid", is_hybrid) F("model_group", model_group) F("model0", model0)
            F("model1", model1) F("maxdisks0", maxdisks0) F("maxdisks1", maxdisks1) F("sn0", sn0) F("sn1", sn1)
            F("lan_num", lan_num) L("ha_if", ha_if) L("ha_ip", ha_ip) L("ha_netmask", ha_netmask)
            L("ha_if_enabled", ha_if_enabled) L("ha_bond_if", ha_bond_if) L("ha_bond_ip", ha_bond_ip)
            L("ha_bond_netmask", ha_bond_netmask) L("ha_bond_if_enabled", ha_bond_if_enabled) L("ha_mac_", ha_mac)
            L("mac0_", mac0) L("mac1_", mac1);
#undef F
#undef L
            // clang-format on
            ASSERT_NE(field, nullptr) << key;
            std::string value = FixtureValue(key);
            ASSERT_LT(value.size(), width) << key;
            strcpy(field, value.c_str());
            // Type 12 (corosync_key) goes into the record but is never written, so the file keeps
            // "keep".
            if (type != 12)
                expected += std::string(key) + "=\"" + value + "\"\n";
        }
    }
    // lan_num is "2", yet all 12 LANs were written and are expected in the file.
    ASSERT_STREQ(info.lan_num, "2");
    ASSERT_EQ(HAConfAllSet(&info), 0);
    // Keys not yet in the file are appended in the hash's order: compared as sorted lines.
    auto sorted = [](const std::string &text) {
        std::vector<std::string> lines;
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(sorted(Conf()), sorted(expected));
    // The two lines already in the file stay at its start, unchanged.
    EXPECT_EQ(Conf().rfind("corosync_key=\"keep\"\nother=\"x\"\n", 0), 0u);
    HA_CONF_INFO back;
    memset(&back, 0, sizeof(back));
    ASSERT_EQ(HAConfAllGet(&back), 0);
    // The record read back holds the file's corosync_key, so the written record is given the same
    // value before the whole-record comparison. Both records were zeroed first, so unused bytes
    // also compare equal.
    strcpy(info.corosync_key, "keep");
    EXPECT_EQ(memcmp(&back, &info, sizeof(info)), 0);
}

// A field filled to its width has no terminating zero: the value is the
// field alone, not the field and the one after it.
TEST(HaConfAll, FullFieldIsTakenToItsWidth)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf(""));
    HA_CONF_INFO info;
    memset(&info, 0, sizeof(info));
    // drbd_if is filled to its last byte with no terminating zero. The written value must stop at
    // the field's width and not run into drbd_if_origin, which follows it. ha_ip[0] and ha_ip[1]
    // test the same for a per-LAN field.
    memset(info.drbd_if, 'A', sizeof(info.drbd_if));
    strcpy(info.drbd_if_origin, "eth6");
    memset(info.ha_ip[0], '1', sizeof(info.ha_ip[0]));
    strcpy(info.ha_ip[1], "10.1.1.1");
    ASSERT_EQ(HAConfAllSet(&info), 0);
    EXPECT_EQ(LineOf(Conf(), "drbd_if"), "drbd_if=\"" + std::string(sizeof(info.drbd_if), 'A') + "\"\n");
    EXPECT_EQ(LineOf(Conf(), "drbd_if_origin"), "drbd_if_origin=\"eth6\"\n");
    EXPECT_EQ(LineOf(Conf(), "ha_ip0"), "ha_ip0=\"" + std::string(sizeof(info.ha_ip[0]), '1') + "\"\n");
    EXPECT_EQ(LineOf(Conf(), "ha_ip1"), "ha_ip1=\"10.1.1.1\"\n");
}

// A cache that cannot be removed after a whole-file write would serve stale
// values: the write reports it (WARN, -1), the live file has the new values.
TEST(HaConfCache, WholeFileWriteFailsWhenTheCacheStays)
{
    APPROOT_REQUIRE();
    struct Step {
        const char *name;
        int (*write)();
    } steps[] = {
        {"all set",
         [] {
             HA_CONF_INFO info{};
             HAConfAllGet(&info);
             strcpy(info.ha_sn, "NEWSN");
             return HAConfAllSet(&info);
         }},
        {"default restore",
         [] {
             approot::WriteFile(HA_CONF_DEFAULT_PATH, "ha_sn=\"NEWSN\"\n");
             return HAConfDefaultRestore();
         }},
    };
    int warned = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(WriteConf(FullConf()));
        EXPECT_EQ(Get(13, 0), "SN0000HA");
        // A mount over the cache: it cannot be removed (busy).
        ASSERT_TRUE(approot::WriteFile("/tmp/cache-copy", approot::ReadFile(HA_CONF_CACHE_PATH)));
        {
            auto busy = approot::ScopedMount::Bind("/tmp/cache-copy", HA_CONF_CACHE_PATH);
            ASSERT_TRUE(busy.ok());
            EXPECT_EQ(s.write(), -1);
            // HaLines counts across the test, so each step adds one EBUSY warning to the total.
            EXPECT_EQ(HaLines("warning", std::string("Failed to remove /tmp/.ha.conf: ") + strerror(EBUSY)), ++warned);
            EXPECT_EQ(LineOf(Conf(), "ha_sn"), "ha_sn=\"NEWSN\"\n");
        }
        // The braces end the bind mount first, so these removals act on the real files.
        unlink(HA_CONF_CACHE_PATH);
        unlink(HA_CONF_DEFAULT_PATH);
    }
}

TEST(HaConfAll, AbsentKeysKeepTheFieldAndAreLogged)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf("ha_if_main=\nha_sn=\"S1\"\nha_ip3=\"10.3.3.3\"\n"));
    HA_CONF_INFO info;
    // Pre-filled with 'z', so any field the read leaves alone shows it.
    memset(&info, 'z', sizeof(info));
    info.ha_if_main[0] = 'q';
    info.ha_if_main[1] = 0;
    ASSERT_EQ(HAConfAllGet(&info), 0);
    EXPECT_STREQ(info.ha_sn, "S1");
    EXPECT_STREQ(info.ha_ip[3], "10.3.3.3");
    // ha_if_main is present but empty: the field keeps "q" and only a debug line is logged. An
    // absent per-LAN key (ha_ip4) is logged as an error and its field keeps its bytes.
    EXPECT_STREQ(info.ha_if_main, "q");
    EXPECT_EQ(info.ha_ip[4][0], 'z');
    EXPECT_EQ(HaLines("debug", "There is no key:ha_if_main"), 1);
    EXPECT_EQ(HaLines("err", "There is no key:ha_ip4"), 1);
    EXPECT_EQ(Get(18, 0), "") << "present with an empty value";
    unlink(HA_CONF_PATH);
    EXPECT_EQ(HAConfAllGet(&info), -1);
    // With no file, every key fails once: types 0 to 29 once each and the eleven per-LAN types 30
    // to 40 once per LAN, 30 + 11 × 12 = 162 lines.
    EXPECT_EQ(HaLines("err", "Failed to get key:"), 30 + 11 * 12);
    EXPECT_EQ(HAConfAllGet(nullptr), -1);
}

TEST(HaConfDelivery, CustomSerialAtThirtyOneBytes)
{
    APPROOT_REQUIRE();
    const std::string sn31 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
    ASSERT_EQ(sn31.size(), 31u);
    ASSERT_TRUE(WriteConf("ha_sn_custom=\"" + sn31 + "\"\nha_sn=\"" + sn31 + "\"\nlan_num=\"short\"\n"));
    struct Row {
        int type, length;
        // The buffer starts as all '#', so a byte still '#' was not written.
        std::string bytes;  // the buffer's first length + 1 bytes afterwards ('#' untouched)
    } rows[] = {
        {.type = 14, .length = 31, .bytes = sn31 + "#"},
        {.type = 14, .length = 32, .bytes = sn31 + std::string(1, '\0')},
        {.type = 14, .length = 30, .bytes = sn31.substr(0, 29) + std::string(1, '\0') + "#"},
        {.type = 13, .length = 31, .bytes = sn31.substr(0, 30) + std::string(1, '\0') + "#"},
        {.type = 29, .length = 31, .bytes = "short" + std::string(1, '\0') + "#"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.length));
        char buffer[40];
        memset(buffer, '#', sizeof(buffer));
        ASSERT_EQ(HAConfGet(r.type, 0, buffer, r.length), 0);
        EXPECT_EQ(std::string(buffer, r.bytes.size()), r.bytes);
    }
    ASSERT_TRUE(WriteConf("ha_sn_custom=\"short\"\n"));
    unlink(HA_CONF_CACHE_PATH);
    char buffer[40];
    memset(buffer, '#', sizeof(buffer));
    ASSERT_EQ(HAConfGet(14, 0, buffer, 31), 0);
    // A shorter custom serial is padded with zeros to the whole length: 5 bytes and 26 zeros are
    // 31 bytes, and byte 32 is still '#'.
    EXPECT_EQ(std::string(buffer, 32), "short" + std::string(26, '\0') + "#") << "zero-padded";
}

TEST(HaConfDelivery, LinesWithoutEqualsAreAbsent)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf("ha_sn\nha_model \"VS\"\n#ha_unique=\"u\"\nha_gateway = \"10.0.0.1\" \n"));
    EXPECT_EQ(Get(13, 0), "<fail>");
    EXPECT_EQ(Get(15, 0), "<fail>");
    EXPECT_EQ(Get(16, 0), "<fail>");
    EXPECT_EQ(Get(19, 0), "10.0.0.1");
    EXPECT_EQ(ha_test::HaLineCount(), 0) << "a missing key is no message of its own";
    char value[1024];
    // HAConfFileKeyGet answers 0 both for a missing file and for a null key.
    EXPECT_EQ(HAConfFileKeyGet("/nonexistent", "ha_sn", value), 0);
    EXPECT_EQ(HAConfFileKeyGet(HA_CONF_PATH, nullptr, value), 0);
}

TEST(HaConfRestore, CopyOfTheDefaultKeepsOwnerAndMode)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf(FullConf()));
    ASSERT_EQ(chown(HA_CONF_PATH, 1000, 100), 0);
    ASSERT_EQ(chmod(HA_CONF_PATH, 0640), 0);
    const std::string def = "host0=\"\"\nhost1=\"\"\nlan_num=\"1\"\n";
    // The default has mode 0600, but ha.conf keeps its own owner and mode after the copy.
    ASSERT_TRUE(approot::WriteFile(HA_CONF_DEFAULT_PATH, def, 0600));
    ASSERT_EQ(HAConfDefaultRestore(), 0);
    EXPECT_EQ(Conf(), def);
    struct stat st {};
    ASSERT_EQ(stat(HA_CONF_PATH, &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only ha.conf is left in the folder, so the copy leaves no other file behind.
    EXPECT_EQ(approot::RunCaptured({"/bin/sh", "-c", "ls -A /usr/vant/etc/packages/Twinfold"}).out, "ha.conf\n");
}

TEST(HaConfRestore, WithoutDefaultEveryValueIsEmptied)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf("host0=\"node0\"\n# comment\nlan_num=2\nha_ip3=\"10.3.3.3\"\n"));
    ASSERT_EQ(HAConfDefaultRestore(), 0);
    // Each value is emptied and written quoted, including the unquoted lan_num, while the comment
    // line stays as it is.
    EXPECT_EQ(Conf(), "host0=\"\"\n# comment\nlan_num=\"\"\nha_ip3=\"\"\n");
}

// Without the default, a line whose key the writers refuse (" #x=1" reads as
// the key "#x") stays as it stands and every other value is emptied.
TEST(HaConfRestore, WithoutDefaultARefusedKeyStaysAsItStands)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf("host0=\"node0\"\n #x=1\n\t;y=2\nlan_num=\"2\"\n"));
    ASSERT_EQ(HAConfDefaultRestore(), 0);
    EXPECT_EQ(Conf(), "host0=\"\"\n #x=1\n\t;y=2\nlan_num=\"\"\n");
}

// A copy that fails half-way (a full folder) never replaces ha.conf.
TEST(HaConfRestore, FailingCopyLeavesTheLiveFile)
{
    APPROOT_REQUIRE();
    // A 16 KiB folder for ha.conf, and a default of over 64 KiB, so the copy runs out of room
    // part-way.
    auto dir = approot::ScopedMount::Tmpfs("/usr/vant/etc/packages/Twinfold", "16k");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(WriteConf(FullConf()));
    ASSERT_TRUE(approot::WriteFile(HA_CONF_DEFAULT_PATH, std::string(64 * 1024, 'x') + "=\"y\"\n"));
    EXPECT_EQ(Get(13, 0), "SN0000HA");
    EXPECT_EQ(HAConfDefaultRestore(), -1);
    EXPECT_EQ(HaLines("err", "Failed to copy ha.conf."), 1);
    EXPECT_EQ(Conf(), FullConf());
    EXPECT_EQ(approot::RunCaptured({"/bin/sh", "-c", "ls -A /usr/vant/etc/packages/Twinfold"}).out, "ha.conf\n");
    // The cache written by the earlier read is kept, since ha.conf did not change.
    EXPECT_TRUE(approot::Exists(HA_CONF_CACHE_PATH)) << "the live file did not change";
}

TEST(HaConfHost, PairHostFromFileOrSystemName)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(WriteConf(FullConf()));
    // 13 is the length of "node0.example". With HA off the answer is that name up to its first
    // dot.
    ASSERT_EQ(sethostname("node0.example", 13), 0);
    char name[64];
    memset(name, '#', sizeof(name));
    EXPECT_EQ(HAConfPairHostGet(name, 64, 0), 0) << "HA off: the system name, flag ignored";
    EXPECT_STREQ(name, "node0");
    // A buffer of 63 bytes is refused with EINVAL where 64 is accepted.
    EXPECT_EQ(HAConfPairHostGet(name, 63, 1), -1);
    EXPECT_EQ(HaLines("err", strerror(EINVAL)), 1);
    ha_test::HaMarkersClear();
    ha_test::HaOn();
    // This machine is node 1. With HA on, flag 1 gives "node1" and flag 0 gives "node0".
    ha_test::OriginalHost("node1\n");
    EXPECT_EQ(HAConfPairHostGet(name, 64, 1), 0);
    EXPECT_STREQ(name, "node1");
    EXPECT_EQ(HAConfPairHostGet(name, 64, 0), 0);
    EXPECT_STREQ(name, "node0");
    EXPECT_EQ(HAConfHostnameGet(name, 64), 0);
    EXPECT_STREQ(name, "vantpair");
    EXPECT_EQ(HAConfHostSet("newpair"), 0);
    EXPECT_EQ(HAConfHostnameGet(name, 64), 0);
    EXPECT_STREQ(name, "newpair");
    EXPECT_EQ(HAConfHeartbeatIfGet(name, 64), 0);
    EXPECT_STREQ(name, "eth5");
    EXPECT_EQ(HAConfIfMainGet(name, 64), 0);
    EXPECT_STREQ(name, "ovs_eth0");
}

TEST(HaConfInterfaces, InfoAndFieldsByInterfaceName)
{
    APPROOT_REQUIRE();
    std::string conf = FullConf();
    // Replaces 19 characters, the length of ha_if_enabled2="f2", and then the 24 of
    // ha_bond_if_enabled1="b1".
    conf.replace(conf.find("ha_if_enabled2=\"f2\""), 19, "ha_if_enabled2=\"True\"");
    conf.replace(conf.find("ha_bond_if_enabled1=\"b1\""), 24, "ha_bond_if_enabled1=\"true\"");
    ASSERT_TRUE(WriteConf(conf));
    char ip[20], mask[20], value[64];
    int enabled = -1;
    // With HA off, the interface reads fail and log nothing.
    EXPECT_EQ(HAConfIfInfoGet("eth2", ip, 20, mask, 20, &enabled), -1) << "HA off";
    EXPECT_EQ(HAConfIfMainGet(value, 64), -1);
    EXPECT_EQ(ha_test::HaLineCount(), 0);
    ha_test::HaOn();
    unlink("/tmp/.ha.not.running");
    // ethN reads LAN N's plain keys and ovs_bondN reads its bond keys. enabled is 1 only for
    // "true" exactly.
    EXPECT_EQ(HAConfIfInfoGet("eth2", ip, 20, mask, 20, &enabled), 0);
    EXPECT_STREQ(ip, "10.1.2.1");
    EXPECT_STREQ(mask, "255.255.2.0");
    EXPECT_EQ(enabled, 0) << "True is not true";
    EXPECT_EQ(HAConfIfInfoGet("ovs_bond1", ip, 20, mask, 20, &enabled), 0);
    EXPECT_STREQ(ip, "10.2.1.1");
    EXPECT_STREQ(mask, "255.254.1.0");
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(HAConfIfInfoGet("wlan0", ip, 20, mask, 20, &enabled), -1);
    EXPECT_EQ(HaLines("err", "Failed to parse interface wlan0"), 1);
    // eth12 names LAN 12, which is past the last LAN (11), so its ip key cannot be read.
    EXPECT_EQ(HAConfIfInfoGet("eth12", ip, 20, mask, 20, &enabled), -1);
    EXPECT_EQ(HaLines("err", "Failed to get ip from conf. [eth12] 12."), 1);
    struct Row {
        int field;
        const char *ifname, *value;
    } rows[] = {
        {.field = 0, .ifname = "ovs_eth3", .value = "eth3"},      {.field = 1, .ifname = "bond4", .value = "10.2.4.1"},
        {.field = 2, .ifname = "eth11", .value = "255.255.11.0"}, {.field = 3, .ifname = "bond0", .value = "b0"},
        {.field = 3, .ifname = "eth", .value = "<fail>"},         {.field = 4, .ifname = "eth0", .value = "<fail>"}};
    for (const Row &r : rows) {
        char out[64] = {};
        int rc = HAConfIfFieldGet(r.field, r.ifname, out, sizeof(out));
        EXPECT_EQ(rc == 0 ? std::string(out) : "<fail>", r.value) << r.field << " " << r.ifname;
    }
}

// The kernel's address of ovs_eth0 (the root's veth end), or ha_mac_0 while HA runs.
TEST(HaConfMac, OriginalMacOfTheLan)
{
    APPROOT_REQUIRE();
    char mac[32];
    memset(mac, '#', sizeof(mac));
    // HA is not running, so the MAC comes from the kernel and one info line says so.
    ASSERT_EQ(HAConfOriginalMacGet(0, mac, sizeof(mac)), 0);
    EXPECT_STREQ(mac, "00:11:32:0a:bc:de");
    EXPECT_EQ(HaLines("info", "[HA-INFO] conf:"), 1);
    EXPECT_EQ(HaLines("info", "HA is not running"), 1);
    // LAN 1's interface does not exist, so the read fails with ENODEV.
    EXPECT_EQ(HAConfOriginalMacGet(1, mac, sizeof(mac)), -1);
    EXPECT_EQ(HaLines("err", std::string("Failed to get original mac: ovs_eth1. ") + strerror(ENODEV)), 1);
    ha_test::HaOn();
    ASSERT_TRUE(WriteConf(FullConf()));
    ASSERT_EQ(HAConfOriginalMacGet(0, mac, sizeof(mac)), 0);
    EXPECT_STREQ(mac, "00:11:32:00:00:00");
    ASSERT_TRUE(WriteConf("host0=\"node0\"\n"));
    // Removing the cache leaves nothing from the earlier read to serve. With no ha_mac_0 key, the
    // kernel's address is used, cut to 8 characters and a zero for a length of 9.
    unlink(HA_CONF_CACHE_PATH);
    ASSERT_EQ(HAConfOriginalMacGet(0, mac, 9), 0) << "no key: the kernel's, cut to the length";
    EXPECT_STREQ(mac, "00:11:32");
}

}  // namespace
