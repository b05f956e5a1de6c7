// Partition queries, with the fake partition tool in the root.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "approot_fixture.h"
#include "sim_test_util.h"
#include "vant/platform/disk.h"

namespace {

using approot::ReadFile;

// The root's /sbin/sfdisk is the fake one (--fake sfdisk in CMakeLists.txt).
SimFiles WithFakeSfdisk(bool raid) { return VantInfoFlag("supportraid", raid); }

// Checks how the partition tool's one-line listing is parsed. The result is the sector count, or
// -1 when no line can be used; the start sector and the hex type are written only on success. Each
// call's arguments must name the partition and the disk as /dev/<disk>.
TEST(RCPartitionConfigs, ReadsTheToolsOneLineListing)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    struct Case {
        const char *what;
        int partition;
        const char *disk;
        // A line is accepted with or without a leading device word, but it must hold start, end,
        // count, a hex type and at least one more word.
        const char *output;  // nullptr: the fake's own listing of the disk
        int64_t count;
        uint64_t start;
        int type;
    };
    const Case cases[] = {
        {.what = "disk name",
         .partition = 1,
         .disk = "sda",
         .output = nullptr,
         .count = 4980480,
         .start = 2048,
         .type = 0xFD},
        {.what = "disk path",
         .partition = 1,
         .disk = "/dev/sda",
         .output = nullptr,
         .count = 4980480,
         .start = 2048,
         .type = 0xFD},
        {.what = "second partition",
         .partition = 2,
         .disk = "sdb",
         .output = nullptr,
         .count = 4194304,
         .start = 4982528,
         .type = 0xFD},
        {.what = "large disk",
         .partition = 3,
         .disk = "sda",
         .output = nullptr,
         .count = 3897577824LL,
         .start = 9437184,
         .type = 0xFD},
        {.what = "line without the device word",
         .partition = 1,
         .disk = "sda",
         .output = "   63  1000  938  83  Linux\n",
         .count = 938,
         .start = 63,
         .type = 0x83},
        {.what = "line ending right after the type",
         .partition = 1,
         .disk = "sda",
         .output = "/dev/sda1 2048 4982527 4980480 fd\n",
         .count = -1,
         .start = 0,
         .type = 0},
        {.what = "a heading is no partition",
         .partition = 1,
         .disk = "sda",
         .output = "Disk /dev/sda: 3907029168 sectors, 1863 GiB\n",
         .count = -1,
         .start = 0,
         .type = 0},
        {.what = "a word that is no number",
         .partition = 1,
         .disk = "sda",
         .output = "/dev/sda1 2048 x 4980480k fd Linux\n",
         .count = -1,
         .start = 0,
         .type = 0},
        {.what = "type that is no hex number",
         .partition = 1,
         .disk = "sda",
         .output = "/dev/sda1 2048 4982527 4980480 zz Linux\n",
         .count = -1,
         .start = 0,
         .type = 0},
        {.what = "no output line", .partition = 1, .disk = "sda", .output = "", .count = -1, .start = 0, .type = 0},
        {.what = "no such partition",
         .partition = 9,
         .disk = "sda",
         .output = nullptr,
         .count = -1,
         .start = 0,
         .type = 0},
    };
    RunSim(
        DefaultSimConfig(),
        [&](simk::SimEnv &) {
            for (const Case &c : cases) {
                SCOPED_TRACE(c.what);
                // Both files are removed first, so each case sees only its own output and the
                // calls file holds only this case's arguments.
                unlink("/run/sfdisk/output");
                unlink("/run/sfdisk/calls");
                if (c.output != nullptr) {
                    mkdir("/run/sfdisk", 0755);
                    std::ofstream("/run/sfdisk/output") << c.output;
                }
                // Preset to 7 so that a success is seen to overwrite them; after a failure they
                // are not checked.
                uint64_t start = 7;
                int type = 7;
                EXPECT_EQ(RCPartitionConfigs(c.partition, c.disk, &start, &type), c.count);
                if (c.count >= 0) {
                    EXPECT_EQ(start, c.start);
                    EXPECT_EQ(type, c.type);
                }
                // A disk given as "/dev/sda" or as "sda" must produce the same argument, /dev/sda.
                std::string disk = strncmp(c.disk, "/dev/", 5) == 0 ? c.disk + 5 : c.disk;
                EXPECT_EQ(ReadFile("/run/sfdisk/calls"),
                          "-l -uS -N" + std::to_string(c.partition) + " /dev/" + disk + "\n");
            }
            uint64_t start = 0;
            int type = 0;
            unlink("/run/sfdisk/calls");
            // Partition 0 and a null disk are refused.
            EXPECT_EQ(RCPartitionConfigs(0, "sda", &start, &type), -1);
            EXPECT_EQ(RCPartitionConfigs(1, nullptr, &start, &type), -1);
            // A name that does not fit the 64-byte path is refused, not cut to another disk's name.
            EXPECT_EQ(RCPartitionConfigs(1, std::string(60, 'x').c_str(), &start, &type), -1);
            EXPECT_EQ(access("/run/sfdisk/calls", F_OK), -1) << "the tool was not run";
            // The longest name that fits is passed whole.
            const std::string longest(58, 'y');
            EXPECT_EQ(RCPartitionConfigs(1, longest.c_str(), &start, &type), -1);
            EXPECT_EQ(ReadFile("/run/sfdisk/calls"), "-l -uS -N1 /dev/" + longest + "\n");
        },
        WithFakeSfdisk(false));
}

}  // namespace

namespace {

// The fake partition tool answers per partition from a table and stays silent
// for the partitions named in /run/sfdisk/silent.
TEST(RCPartitionConfigs, FakeToolTableAndSilentPartitions)
{
    // Runs in the app root without the simulator. The table lists sda1 and sda3, and the fake
    // answers only for partitions found there.
    APPROOT_REQUIRE();
    mkdir("/run/sfdisk", 0755);
    ASSERT_TRUE(approot::WriteFile("/run/sfdisk/table", "/dev/sda1   2048  222527  220480  fd  Linux raid autodetect\n"
                                                        "/dev/sda3   1333332  9999999  8666668  83  Linux\n"));
    struct {
        int partition;
        const char *silent;  // content of /run/sfdisk/silent; nullptr: none
        int64_t count;
        uint64_t start;
    } const cases[] = {
        {.partition = 1, .silent = nullptr, .count = 220480, .start = 2048},
        {.partition = 3, .silent = nullptr, .count = 8666668, .start = 1333332},
        {.partition = 2, .silent = nullptr, .count = -1, .start = 0},  // not in the table
        {.partition = 3, .silent = "/dev/sda3\n", .count = -1, .start = 0},
        {.partition = 1, .silent = "/dev/sda3\n", .count = 220480, .start = 2048},
        {.partition = 1, .silent = "/dev/sda3\n/dev/sda1\n", .count = -1, .start = 0},
        {.partition = 1, .silent = "/dev/sda11\n", .count = 220480, .start = 2048},  // whole lines only
    };
    for (const auto &c : cases) {
        // The trace shows the partition and the silent file's content, "-" when there is none.
        SCOPED_TRACE(std::to_string(c.partition) + " " + (c.silent ? c.silent : "-"));
        // Removed before each case so that a silent list from the case before cannot carry over.
        unlink("/run/sfdisk/silent");
        if (c.silent != nullptr) {
            ASSERT_TRUE(approot::WriteFile("/run/sfdisk/silent", c.silent));
        }
        uint64_t start = 0;
        int type = 0;
        // The disk is given as a path, "/dev/sda". Only a partition both in the table and missing
        // from the silent list returns its count and start. "/dev/sda11" does not silence sda1,
        // because lines are matched whole.
        EXPECT_EQ(RCPartitionConfigs(c.partition, "/dev/sda", &start, &type), c.count);
        if (c.count >= 0) {
            EXPECT_EQ(start, c.start);
        }
    }
    // Both files are removed so later tests see the fake's own behaviour again.
    unlink("/run/sfdisk/silent");
    unlink("/run/sfdisk/table");
}

}  // namespace
