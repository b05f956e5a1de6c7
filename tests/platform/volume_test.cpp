// Volumes: the volume table, the volume lists against real mounts (tmpfs of
// exact sizes, ext4 and btrfs on loop devices), gluster exclusion and the
// volume path parsers, in a fresh appliance root per case.
//
// The launcher provides two disks (see CMakeLists.txt): /volume7 ext4 on
// /dev/vdisk1 and /volume8 btrfs on /dev/vdisk2.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "vant/core/error.h"
#include "vant/platform/fs.h"
#include "vant/platform/volume.h"
#include "vant_test/files.h"

namespace {

using vant_test::MountTmpfs;
using vant_test::PutFile;

// Path of the volume table that VANTVolumeTableEnum reads; cases write it with PutFile before each
// enumeration, or unlink it to check the behaviour when no table exists.
constexpr const char *kTable = "/run/vantstorage/volumetab";

// Mount point and number of each record, in list order.
std::string Paths(const VOLUME_INFO *list)
{
    // Joins the szMountPath of each record with commas by following pNext. A null list gives "",
    // so an empty result and a one-record result are easy to tell apart in the expectations.
    std::string text;
    for (const VOLUME_INFO *v = list; v; v = v->pNext)
        text += std::string(text.empty() ? "" : ",") + v->szMountPath;
    return text;
}

// The same join for table rows. A null chain gives "", which is what the "every row dropped" case
// expects.
std::string Rows(const VOLUME_TABLE_ROW *rows)
{
    std::string text;
    for (const VOLUME_TABLE_ROW *r = rows; r; r = r->pNext)
        text += std::string(text.empty() ? "" : ",") + r->szMountPath;
    return text;
}

// Cases in this class write fixed system paths such as kTable, /etc and /volumeN. SetUp therefore
// gates each one on APPROOT_REQUIRE. The VolumePath tests at the end use plain TEST and need no
// such root.
class Volume : public ::testing::Test {
  protected:
    void SetUp() override { APPROOT_REQUIRE(); }
};

// ---- The volume table ----

// pfnRow answering decisions[i] for the i-th row it is given (0 beyond).
struct Decisions {
    // Answer for each row in call order. An empty vector answers 0 for every row.
    std::vector<int> answers;
    // Incremented once per callback invocation, so it counts the rows actually offered, not the
    // rows kept.
    int calls = 0;
};
// The pfnRow for VOLUME_TABLE_CALLBACK. It ignores the row and answers by position only. The cases
// below expect 0 to keep the row, 1 to drop it, 2 to keep it and stop, and 3 to abort the whole
// enumeration with -1.
int Decide(VOLUME_TABLE_ROW *, void *data)
{
    auto *d = static_cast<Decisions *>(data);
    const int i = d->calls++;
    // Comparing as int keeps the post-incremented index and the vector size in one signed range.
    // Any call past the end of answers keeps the row.
    return i < static_cast<int>(d->answers.size()) ? d->answers[static_cast<size_t>(i)] : 0;
}

struct TableCase {
    const char *what;
    std::string table;  // empty: no table file
    std::vector<int> decisions;
    // Return value expected from VANTVolumeTableEnum, 0 or -1.
    int result;
    const char *rows;  // mount points of the chain; nullptr: the caller's pointer untouched
    int calls;         // rows handed to the callback
    int error;         // error code left (VERR_NONE: unchanged from 0)
    // Substring expected in a "debug" syslog line; nullptr means the log is not checked for that
    // case.
    const char *debugLine;
};

TEST_F(Volume, TableReadsRowsWithTheCallersDecisions)
{
    // Columns are separated by runs of spaces or tabs. The second line mixes a tab and a double
    // space to show this. Each line has six columns: device, mount path, status, task, location
    // and container.
    const std::string three = "/dev/md2 /volume2 normal none loc-internal cnr-internal\n"
                              "/dev/md1\t/volume1  crashed building\tloc-internal cnr-cross\n"
                              "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb cnr-other\n";
    // The rows come back last file line first, so every expected chain starts with
    // /volumeUSB1/usbshare. A line with the wrong column count, or an empty line, is skipped with
    // a debug log and never reaches the callback; calls stays 3. An unknown location also skips
    // its line and sets VERR_VOLUME_TABLE, yet the result stays 0. After an abort, the row already
    // kept on line one is not handed back.
    const TableCase cases[] = {
        {.what = "rows in reverse file order",
         .table = three,
         .decisions = {},
         .result = 0,
         .rows = "/volumeUSB1/usbshare,/volume1,/volume2",
         .calls = 3,
         .error = VERR_NONE,
         .debugLine = nullptr},
        {.what = "dropped row",
         .table = three,
         .decisions = {0, 1, 0},
         .result = 0,
         .rows = "/volumeUSB1/usbshare,/volume2",
         .calls = 3,
         .error = VERR_NONE,
         .debugLine = nullptr},
        {.what = "keep and stop on the first line",
         .table = three,
         .decisions = {2},
         .result = 0,
         .rows = "/volume2",
         .calls = 1,
         .error = VERR_NONE,
         .debugLine = nullptr},
        {.what = "abort on the second line",
         .table = three,
         .decisions = {0, 3},
         .result = -1,
         .rows = nullptr,
         .calls = 2,
         .error = VERR_NONE,
         .debugLine = nullptr},
        {.what = "every row dropped",
         .table = three,
         .decisions = {1, 1, 1},
         .result = 0,
         .rows = "",
         .calls = 3,
         .error = VERR_NONE,
         .debugLine = nullptr},
        {.what = "five columns",
         .table = "/dev/md1 /volume1 normal none loc-internal\n" + three,
         .decisions = {},
         .result = 0,
         .rows = "/volumeUSB1/usbshare,/volume1,/volume2",
         .calls = 3,
         .error = VERR_NONE,
         .debugLine = "Wrong volume table row format [/dev/md1 /volume1 normal none loc-internal\\n]"},
        {.what = "seven columns",
         .table = three + "/dev/md3 /volume3 normal none loc-internal cnr-internal extra\n",
         .decisions = {},
         .result = 0,
         .rows = "/volumeUSB1/usbshare,/volume1,/volume2",
         .calls = 3,
         .error = VERR_NONE,
         .debugLine = "Wrong volume table row format [/dev/md3"},
        {.what = "empty line",
         .table = "\n" + three,
         .decisions = {},
         .result = 0,
         .rows = "/volumeUSB1/usbshare,/volume1,/volume2",
         .calls = 3,
         .error = VERR_NONE,
         .debugLine = "Wrong volume table row format [\\n]"},
        {.what = "unknown location",
         .table = three + "/dev/md4 /volume4 normal none loc-cloud cnr-internal\n",
         .decisions = {},
         .result = 0,
         .rows = "/volumeUSB1/usbshare,/volume1,/volume2",
         .calls = 3,
         .error = VERR_VOLUME_TABLE,
         .debugLine = "Invalid location [loc-cloud] in volumetab column"},
        {.what = "no table",
         .table = "",
         .decisions = {},
         .result = 0,
         .rows = nullptr,
         .calls = 0,
         .error = VERR_NONE,
         .debugLine = nullptr},
    };
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty table string means "no file". Unlinking it here also clears the file left by
        // the previous case.
        if (c.table.empty())
            unlink(kTable);
        else
            PutFile(kTable, c.table);
        // A fresh Decisions for each case, so calls counts only this enumeration.
        Decisions decisions{c.decisions};
        const VOLUME_TABLE_CALLBACK callback{Decide, &decisions};
        // rows starts at a local sentinel instead of nullptr. This lets the test tell a pointer
        // left untouched (abort, no table) from one overwritten with a null or empty chain (every
        // row dropped).
        VOLUME_TABLE_ROW sentinel{};
        VOLUME_TABLE_ROW *rows = &sentinel;
        // Resets the error code so a code left by an earlier case or call cannot satisfy the
        // VERR_NONE expectation.
        VLIBCErrSet(VERR_NONE, "test", 0);
        EXPECT_EQ(VANTVolumeTableEnum(&rows, &callback), c.result);
        EXPECT_EQ(decisions.calls, c.calls);
        EXPECT_EQ(VLIBCErrGet(), c.error);
        if (c.debugLine) {
            // A substring match, so the seven-column case checks only the start of its logged
            // line.
            EXPECT_TRUE(approot::SyslogHas("debug", c.debugLine));
        }
        if (c.rows == nullptr) {
            EXPECT_EQ(rows, &sentinel);
            // Nothing was handed back, so there is nothing to free; the sentinel lives on the
            // stack.
            continue;
        }
        EXPECT_EQ(Rows(rows), c.rows);
        // The chain belongs to the caller after a successful enumeration. For the all-dropped case
        // this is called on whatever empty chain was written, which the null-free check below also
        // accepts.
        VANTVolumeTableListFree(rows);
    }
}

TEST_F(Volume, TableColumnsAsStored)
{
    // "/dev/" plus 200 characters gives 205. The stored device is expected cut to its first 127
    // characters, so szDevice keeps 127 characters and a terminator.
    const std::string longDevice = "/dev/" + std::string(200, 'd');
    // The expectations below show the matching is case-sensitive. "Crashed Building" gives status
    // and task 1 like "normal none", while "crashed building" gives 2 and 2. "expanding" also
    // gives task 1. An unrecognised container such as "CNR-CROSS" becomes VOLUME_CONTAINER_OTHER
    // without the row being dropped, unlike an unknown location.
    PutFile(kTable, "/dev/md1 /volume1 crashed building loc-internal cnr-cross\n"
                    "/dev/md2 /volume2 normal expanding loc-eunit cnr-eunit\n"
                    "/dev/md3 /volume3 Crashed Building loc-esata cnr-internal\n"
                    "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb CNR-CROSS\n" +
                        longDevice + " /volume4 normal none loc-internal cnr-internal\n");
    // No answers, so Decide keeps every row.
    Decisions keepAll;
    const VOLUME_TABLE_CALLBACK callback{Decide, &keepAll};
    VOLUME_TABLE_ROW *rows = nullptr;
    ASSERT_EQ(VANTVolumeTableEnum(&rows, &callback), 0);
    // Expected in chain order, which is reverse file order: the long-device line written last
    // comes first.
    struct Expected {
        const char *device;
        const char *mountPath;
        int status, task, location, container;
    } const expected[] = {
        {.device = nullptr,
         .mountPath = "/volume4",
         .status = 1,
         .task = 1,
         .location = VOLUME_LOCATION_INTERNAL,
         .container = VOLUME_CONTAINER_INTERNAL},
        {.device = "/dev/sdq1",
         .mountPath = "/volumeUSB1/usbshare",
         .status = 1,
         .task = 1,
         .location = VOLUME_LOCATION_USB,
         .container = VOLUME_CONTAINER_OTHER},
        {.device = "/dev/md3",
         .mountPath = "/volume3",
         .status = 1,
         .task = 1,
         .location = VOLUME_LOCATION_ESATA,
         .container = VOLUME_CONTAINER_INTERNAL},
        {.device = "/dev/md2",
         .mountPath = "/volume2",
         .status = 1,
         .task = 1,
         .location = VOLUME_LOCATION_EUNIT,
         .container = VOLUME_CONTAINER_EUNIT},
        {.device = "/dev/md1",
         .mountPath = "/volume1",
         .status = 2,
         .task = 2,
         .location = VOLUME_LOCATION_INTERNAL,
         .container = VOLUME_CONTAINER_CROSS},
    };
    const VOLUME_TABLE_ROW *r = rows;
    for (const Expected &e : expected) {
        ASSERT_NE(r, nullptr);
        SCOPED_TRACE(e.mountPath);
        EXPECT_EQ(std::string(r->szDevice), e.device ? e.device : longDevice.substr(0, 127));
        EXPECT_STREQ(r->szMountPath, e.mountPath);
        EXPECT_EQ(r->status, e.status);
        EXPECT_EQ(r->task, e.task);
        EXPECT_EQ(r->location, e.location);
        EXPECT_EQ(r->container, e.container);
        r = r->pNext;
    }
    // Exactly five rows: the chain must end after the last expected one.
    EXPECT_EQ(r, nullptr);
    VANTVolumeTableListFree(rows);
    // Freeing a null chain must be accepted and do nothing visible.
    VANTVolumeTableListFree(nullptr);

    // The location filter: a NULL row aborts, a NULL mask drops every row.
    VOLUME_TABLE_ROW row{};
    row.location = VOLUME_LOCATION_EUNIT;
    int mask = 3;
    // With no row, the filter answers 3, the same answer that aborts an enumeration in the cases
    // above.
    EXPECT_EQ(VANTVolumeTableLocationFilter(nullptr, &mask), 3);
    // A row whose location falls within the mask is kept (0). An EUNIT row against mask 3 is kept;
    // against VOLUME_LOCATION_USB, or with no mask, it is dropped (1).
    EXPECT_EQ(VANTVolumeTableLocationFilter(&row, &mask), 0);
    mask = VOLUME_LOCATION_USB;
    EXPECT_EQ(VANTVolumeTableLocationFilter(&row, &mask), 1);
    EXPECT_EQ(VANTVolumeTableLocationFilter(&row, nullptr), 1);

    // A null output pointer is refused with -1, the bad-parameter code and an "err" syslog line.
    // The table from the start of this test is still present.
    EXPECT_EQ(VANTVolumeTableEnum(nullptr, &callback), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_TRUE(approot::SyslogHas("err", "Bad parameters"));
}

// ---- The lists ----

// A NULL callback, or one without its function, is refused before the table
// is read: -1, the bad-parameter code, the caller's chain untouched.
TEST_F(Volume, NullCallbackIsRefused)
{
    PutFile(kTable, "/dev/md1 /volume1 normal none loc-internal cnr-internal\n");
    Decisions decisions;
    const VOLUME_TABLE_CALLBACK noFunction{nullptr, &decisions};
    // Runs the same checks once for a null callback and once for a callback whose function pointer
    // is null.
    for (const VOLUME_TABLE_CALLBACK *callback : {static_cast<const VOLUME_TABLE_CALLBACK *>(nullptr), &noFunction}) {
        SCOPED_TRACE(callback ? "no function" : "no callback");
        VOLUME_TABLE_ROW sentinel{};
        VOLUME_TABLE_ROW *rows = &sentinel;
        VLIBCErrSet(VERR_NONE, "test", 0);
        EXPECT_EQ(VANTVolumeTableEnum(&rows, callback), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
        EXPECT_EQ(rows, &sentinel);
    }
    EXPECT_EQ(decisions.calls, 0);
}

TEST_F(Volume, ListOrderByMask)
{
    // Internal, expansion-unit, USB and eSATA lines are interleaved out of numeric order. This way
    // both the number sort of the internal part and the order of the external part are visible.
    PutFile(kTable, "/dev/md2 /volume2 normal none loc-internal cnr-internal\n"
                    "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb cnr-other\n"
                    "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                    "/dev/md5 /volume5 normal none loc-eunit cnr-eunit\n"
                    "/dev/sdr1 /volumeSATA1/satashare normal none loc-esata cnr-other\n"
                    "/dev/md3 /volume3 normal none loc-internal cnr-internal\n");
    // firstOnly and mask are the first two arguments of VANTVolumeMountVolAllEnum.
    struct {
        int firstOnly;
        int mask;
        const char *paths;
    } const cases[] = {
        {.firstOnly = 0, .mask = 0, .paths = "/volume1,/volume2,/volume3,/volume5"},
        {.firstOnly = 0,
         .mask = 1,
         .paths = "/volume1,/volume2,/volume3,/volume5"},  // expansion units come with the internal volumes
        {.firstOnly = 0, .mask = 2, .paths = "/volume1,/volume2,/volume3,/volume5"},
        {.firstOnly = 0, .mask = 0x0C, .paths = "/volumeUSB1/usbshare,/volumeSATA1/satashare"},
        {.firstOnly = 0, .mask = 0x04, .paths = "/volumeUSB1/usbshare"},
        {.firstOnly = 0,
         .mask = 0x0F,
         .paths = "/volume1,/volume2,/volume3,/volume5,/volumeUSB1/usbshare,/volumeSATA1/satashare"},
        {.firstOnly = 1,
         .mask = 0x0F,
         .paths = "/volume3,/volumeSATA1/satashare"},  // the last kept line of each enumeration
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.paths);
        VOLUME_INFO *list = VANTVolumeMountVolAllEnum(c.firstOnly, c.mask, 0);
        EXPECT_EQ(Paths(list), c.paths);
        VANTVolumeInfoListFree(list);
    }
    // The internal-only list matches mask 0 of the combined list and leaves no error code.
    VOLUME_INFO *internal = VANTVolumeMountVolInfoEnum(0, 0);
    EXPECT_EQ(Paths(internal), "/volume1,/volume2,/volume3,/volume5");
    EXPECT_EQ(VLIBCErrGet(), VERR_NONE);
    VANTVolumeInfoListFree(internal);

    unlink(kTable);
    // A missing table is not an error: the list is null and the code stays VERR_NONE. Compare the
    // VERR_VOLUME_LIST failure in the next test.
    EXPECT_EQ(VANTVolumeMountVolAllEnum(0, 0x0F, 0), nullptr) << "no table: no volumes";
    EXPECT_EQ(VLIBCErrGet(), VERR_NONE);
}

TEST_F(Volume, RecordsOfRealMounts)
{
    // Different tmpfs sizes give each volume distinct statvfs totals. /volume2 is mounted
    // read-only, so its writable flag comes from the mount.
    MountTmpfs("voltest", "/volume1", "size=8M");
    MountTmpfs("voltest", "/volume2", "size=4M", MS_RDONLY);
    MountTmpfs("voltest", "/volume3", "size=2M");
    // Writing 1 MiB into /volume1 makes its available bytes differ clearly from its total.
    PutFile("/volume1/blob", std::string(1 << 20, 'x'));
    // "/volume9/" is 9 characters; 24 more give 33. This is one past what a record's mount path
    // can hold, so this volume is logged and left out.
    const std::string longMount = "/volume9/" + std::string(24, 'f');  // a volume path of 33 characters
    // /volume4 and /volume6 are listed but not mounted. /volume7 and /volume8 are the launcher's
    // ext4 and btrfs disks. /volume6 is written last but expected between 4 and 7, because the
    // list is sorted by number.
    PutFile(kTable, "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                    "/dev/md2 /volume2 normal none loc-internal cnr-internal\n"
                    "/dev/md3 /volume3 crashed none loc-internal cnr-internal\n"
                    "/dev/md4 /volume4 normal none loc-internal cnr-internal\n"
                    "/dev/vdisk1 /volume7 normal none loc-internal cnr-internal\n"
                    "/dev/vdisk2 /volume8 normal none loc-eunit cnr-eunit\n"
                    "/dev/md9 " +
                        longMount +
                        " normal none loc-internal cnr-internal\n"
                        "/dev/mapper/a-device-name-of-32-c /volume6 normal none loc-internal cnr-internal\n");
    struct Expected {
        const char *path;
        const char *device;
        int number, container, fsType, hasFsInfo, writable;
    } const expected[] = {
        {.path = "/volume1",
         .device = "/dev/md1",
         .number = 1,
         .container = VOLUME_CONTAINER_INTERNAL,
         .fsType = FS_TYPE_EXT3,
         .hasFsInfo = 1,
         .writable = 1},
        {.path = "/volume2",
         .device = "/dev/md2",
         .number = 2,
         .container = VOLUME_CONTAINER_INTERNAL,
         .fsType = FS_TYPE_EXT3,
         .hasFsInfo = 1,
         .writable = 0},  // read-only
        {.path = "/volume3",
         .device = "/dev/md3",
         .number = 3,
         .container = VOLUME_CONTAINER_INTERNAL,
         .fsType = FS_TYPE_EXT3,
         .hasFsInfo = 1,
         .writable = 0},  // crashed
        {.path = "/volume4",
         .device = "/dev/md4",
         .number = 4,
         .container = VOLUME_CONTAINER_INTERNAL,
         .fsType = -1,
         .hasFsInfo = 0,
         .writable = 0},  // not mounted
        // A device path of more than 31 characters: the volume is kept, its device cut to 31.
        {.path = "/volume6",
         .device = "/dev/mapper/a-device-name-of-32",
         .number = 6,
         .container = VOLUME_CONTAINER_INTERNAL,
         .fsType = -1,
         .hasFsInfo = 0,
         .writable = 0},
        {.path = "/volume7",
         .device = "/dev/vdisk1",
         .number = 7,
         .container = VOLUME_CONTAINER_INTERNAL,
         .fsType = FS_TYPE_EXT4,
         .hasFsInfo = 1,
         .writable = 1},
        {.path = "/volume8",
         .device = "/dev/vdisk2",
         .number = 8,
         .container = VOLUME_CONTAINER_EUNIT,
         .fsType = FS_TYPE_BTRFS,
         .hasFsInfo = 1,
         .writable = 1},
    };
    VOLUME_INFO *list = VANTVolumeMountVolInfoEnum(0, 0);
    const VOLUME_INFO *v = list;
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.path);
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->szMountPath, e.path);
        EXPECT_STREQ(v->szDevice, e.device);
        EXPECT_EQ(v->number, e.number);
        // type comes from the mount path pattern, so the expansion unit /volume8 is still
        // VOLUME_TYPE_INTERNAL; only its container says EUNIT.
        EXPECT_EQ(v->type, VOLUME_TYPE_INTERNAL);
        EXPECT_EQ(v->container, e.container);
        EXPECT_EQ(v->fsType, e.fsType);
        EXPECT_EQ(v->hasFsInfo, e.hasFsInfo);
        EXPECT_EQ(v->writable, e.writable);
        if (e.hasFsInfo) {
            struct statvfs st {};
            ASSERT_EQ(statvfs(e.path, &st), 0);
            // Total bytes are f_blocks times f_frsize. Available bytes use f_bavail, the space
            // open to unprivileged users, not f_bfree.
            EXPECT_EQ(v->ullTotalBytes, static_cast<unsigned long long>(st.f_blocks) * st.f_frsize);
            EXPECT_EQ(v->ullAvailBytes, static_cast<unsigned long long>(st.f_bavail) * st.f_frsize);
        } else {
            EXPECT_EQ(v->ullTotalBytes, 0u);
            EXPECT_EQ(v->ullAvailBytes, 0u);
        }
        v = v->pNext;
    }
    EXPECT_EQ(v, nullptr) << "the over-long mount point is left out";
    VANTVolumeInfoListFree(list);
    // The error names both the mount point and the device of the dropped row.
    EXPECT_TRUE(approot::SyslogHas("err", ("Volume " + longMount + " on /dev/md9 does not fit").c_str()));
    // Cutting /volume6's device to 31 characters is not reported as an error.
    EXPECT_FALSE(approot::SyslogHas("err", "Volume /volume6 on"));
    // Unmounts the tmpfs volumes this test mounted. /volume7 and /volume8 belong to the launcher
    // and stay mounted.
    umount("/volume1");
    umount("/volume2");
    umount("/volume3");
}

TEST_F(Volume, OneNonVolumeMountPointFailsTheInternalList)
{
    PutFile(kTable, "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                    "/dev/md2 /mnt/data normal none loc-internal cnr-internal\n"
                    "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb cnr-other\n");
    // One internal row whose mount path is not a volume path makes the whole internal list null
    // with VERR_VOLUME_LIST, not just that row.
    EXPECT_EQ(VANTVolumeMountVolInfoEnum(0, 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VERR_VOLUME_LIST);
    EXPECT_TRUE(approot::SyslogHas("err", "Failed to parse volume path: /mnt/data"));
    // The external part is still listed.
    VOLUME_INFO *all = VANTVolumeMountVolAllEnum(0, 0x0F, 0);
    EXPECT_EQ(Paths(all), "/volumeUSB1/usbshare");
    VANTVolumeInfoListFree(all);

    // A failed build leaves the caller's list as it was; a good one appends.
    VOLUME_INFO *list = nullptr;
    // Positional initialisers: device, mount path, four numeric columns, then pNext. Each
    // hand-built row uses the same numeric values.
    VOLUME_TABLE_ROW second{"/dev/md3", "/volume3", 1, 1, 2, 1, nullptr};
    VOLUME_TABLE_ROW first{"/dev/md2", "/volume2", 1, 1, 2, 1, &second};
    // The third argument is first-only. The two rows come out as /volume3,/volume2, the reverse of
    // the chain, and are not put in number order here.
    ASSERT_EQ(VANTVolumeInfoListFromTable(&list, &first, 0, 0), 0);
    EXPECT_EQ(Paths(list), "/volume3,/volume2");
    VOLUME_TABLE_ROW bad{"/dev/md4", "/mnt/data", 1, 1, 2, 1, nullptr};
    VOLUME_TABLE_ROW good{"/dev/md5", "/volume5", 1, 1, 2, 1, &bad};
    // The good /volume5 row is converted before the bad one fails. Nothing of this call reaches
    // the list, so a failed build is all or nothing.
    EXPECT_EQ(VANTVolumeInfoListFromTable(&list, &good, 0, 0), -1);
    EXPECT_EQ(Paths(list), "/volume3,/volume2");
    // With first-only, only /volume5 is converted, so the bad row is never parsed. The new record
    // is appended after the existing records.
    ASSERT_EQ(VANTVolumeInfoListFromTable(&list, &good, 1, 0), 0) << "first-only stops before the bad row";
    EXPECT_EQ(Paths(list), "/volume3,/volume2,/volume5");
    VANTVolumeInfoListFree(list);
    // A null list pointer is refused before any row is read.
    EXPECT_EQ(VANTVolumeInfoListFromTable(nullptr, &good, 0, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
}

TEST_F(Volume, SortByNumber)
{
    // Covers the empty list, one record, both two-record orders, reversed and shuffled runs,
    // duplicates with a zero, and all-equal numbers.
    const std::vector<std::vector<int>> orders = {
        {}, {4}, {2, 1}, {1, 2}, {3, 1, 2}, {5, 4, 3, 2, 1}, {2, 9, 2, 7, 1, 9, 0, 3}, {1, 1, 1},
    };
    for (const auto &numbers : orders) {
        std::vector<VOLUME_INFO> records(numbers.size());
        VOLUME_INFO *list = nullptr;
        // Links the records back to front by prepending, so the initial list order equals the
        // order of numbers.
        for (size_t i = numbers.size(); i-- > 0;) {
            records[i].number = numbers[i];
            records[i].pNext = list;
            list = &records[i];
        }
        // Sorting relinks the caller's records and returns the new head. Nothing is allocated or
        // freed; records owns the storage.
        list = VANTVolumeInfoListSort(list);
        std::vector<int> sorted = numbers;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> got;
        size_t seen = 0;
        // The walk stops after size+1 records. A cycle left by the sort then yields a longer got
        // that fails the comparison instead of hanging the test.
        for (VOLUME_INFO *v = list; v && seen <= numbers.size(); v = v->pNext, ++seen)
            got.push_back(v->number);
        EXPECT_EQ(got, sorted);
    }
}

// ---- Gluster bricks ----

TEST_F(Volume, GlusterVolumesLeftOutOnAStorageNode)
{
    MountTmpfs("voltest", "/volume1", "size=1M");
    MountTmpfs("voltest", "/volume2", "size=1M");
    // Only /volume2, which is mounted, gets a "@brick" directory. /volumeX3 is an unmounted
    // expansion-unit path that also carries one.
    std::filesystem::create_directories("/volume2/vol@brick");
    std::filesystem::create_directories("/volumeX3/x@brick");
    PutFile(kTable, "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                    "/dev/md2 /volume2 normal none loc-internal cnr-internal\n"
                    "/dev/md3 /volumeX3 normal none loc-eunit cnr-eunit\n");
    // On a joined node with role 1, /volume2 and the gluster check on its share are treated as
    // gluster's. flags 1 keeps /volume2 in the list. With support_dual_head=yes, /volumeX3 drops
    // out as well. With role 2, or when not joined, all three volumes stay and the share is not
    // gluster's.
    struct {
        const char *what;
        const char *joined;
        const char *conf;
        const char *dualHead;
        int flags;
        int usedByGluster;  // VANTVolumeIsUsedByGlusterfs("/volume2/share")
        const char *paths;
    } const cases[] = {
        {.what = "storage node",
         .joined = "yes",
         .conf = "role=1\ngluster_id=g\n",
         .dualHead = "no",
         .flags = 0,
         .usedByGluster = 1,
         .paths = "/volume1,/volumeX3"},
        {.what = "storage node, gluster volumes kept",
         .joined = "yes",
         .conf = "role=1\ngluster_id=g\n",
         .dualHead = "no",
         .flags = 1,
         .usedByGluster = 1,
         .paths = "/volume1,/volume2,/volumeX3"},
        {.what = "storage node, dual head",
         .joined = "yes",
         .conf = "role=1\ngluster_id=g\n",
         .dualHead = "yes",
         .flags = 0,
         .usedByGluster = 1,
         .paths = "/volume1"},
        {.what = "not a storage node",
         .joined = "yes",
         .conf = "role=2\ngluster_id=g\n",
         .dualHead = "no",
         .flags = 0,
         .usedByGluster = 0,
         .paths = "/volume1,/volume2,/volumeX3"},
        {.what = "not joined",
         .joined = "no",
         .conf = "role=1\ngluster_id=g\n",
         .dualHead = "no",
         .flags = 0,
         .usedByGluster = 0,
         .paths = "/volume1,/volume2,/volumeX3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PutFile("/etc/vantinfo.conf", std::string("join_vantos_fleetmgr=") + c.joined + "\n");
        PutFile("/var/packages/Shardkeep/etc/vantgluster.conf", c.conf);
        // The dual-head answer is kept for the process: each row asks in a child.
        PutFile("/etc.defaults/vantinfo.conf", std::string("support_dual_head=") + c.dualHead + "\n");
        // Each row starts with neither /tmp marker file present, so the dual-head answer is worked
        // out afresh from the config just written.
        unlink("/tmp/.dualhead");
        unlink("/tmp/.not.dualhead");
        // The lambda's return comes back as status. Bit 1 marks a wrong gluster answer and bit 2 a
        // wrong list, matching the message below.
        const int status = approot::RunAs(0, 0, [&] {
            int bad = 0;
            bad |= VANTVolumeIsUsedByGlusterfs("/volume2/share") != c.usedByGluster;
            VOLUME_INFO *list = VANTVolumeMountVolInfoEnum(0, c.flags);
            // Shifted to bit 2 so both failures can be reported in one status.
            bad |= (Paths(list) != c.paths) << 1;
            VANTVolumeInfoListFree(list);
            return bad;
        });
        EXPECT_EQ(status, 0) << "1: gluster answer, 2: list";
    }
    // A null path is refused with -1, apart from the 0 and 1 answers.
    EXPECT_EQ(VANTVolumeIsUsedByGlusterfs(nullptr), -1);
    umount("/volume1");
    umount("/volume2");
}

// ---- Path parsers ----

TEST(VolumePath, Parse)
{
    struct {
        const char *path;
        int result, number, type;
    } const cases[] = {
        {.path = "/volume12/share", .result = 1, .number = 12, .type = VOLUME_TYPE_INTERNAL},
        {.path = "/volume1", .result = 1, .number = 1, .type = VOLUME_TYPE_INTERNAL},
        {.path = "/volume", .result = 1, .number = 0, .type = VOLUME_TYPE_INTERNAL},
        {.path = "/volume1a", .result = 0, .number = 0, .type = 0},
        {.path = "/volume-1", .result = 0, .number = 0, .type = 0},
        {.path = "/volumeX3", .result = 1, .number = 3, .type = VOLUME_TYPE_X},
        {.path = "/volumeX3b/c", .result = 0, .number = 0, .type = 0},
        {.path = "/volumeUSB2/usbshare1", .result = 1, .number = 2, .type = VOLUME_TYPE_USB},
        {.path = "/volumeUSB/x", .result = 1, .number = 0, .type = VOLUME_TYPE_USB},
        {.path = "/volumeUSB7abc", .result = 1, .number = 7, .type = VOLUME_TYPE_USB},
        {.path = "/volumeSATA4/satashare", .result = 1, .number = 4, .type = VOLUME_TYPE_SATA},
        {.path = "/volumeGluster5", .result = 1, .number = 5, .type = VOLUME_TYPE_GLUSTER},
        {.path = "/volume2147483647", .result = 1, .number = INT_MAX, .type = VOLUME_TYPE_INTERNAL},
        {.path = "/volume2147483648", .result = 0, .number = 0, .type = 0},
        {.path = "/volume99999999999999999999/x", .result = 0, .number = 0, .type = 0},
        {.path = "/volumeUSB2147483648", .result = 0, .number = 0, .type = 0},
        {.path = "/volumeUSB-2147483648", .result = 1, .number = INT_MIN, .type = VOLUME_TYPE_USB},
        {.path = "/mnt/data", .result = 0, .number = 0, .type = 0},
        {.path = "/Volume1", .result = 0, .number = 0, .type = 0},
        {.path = "", .result = 0, .number = 0, .type = 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Preset to -7 so a failed parse can be shown to leave both fields untouched.
        VOLUME_PATH_INFO info{-7, -7};
        EXPECT_EQ(VANTVolumePathParse(c.path, &info), c.result);
        EXPECT_EQ(info.number, c.result == 1 ? c.number : -7);
        EXPECT_EQ(info.type, c.result == 1 ? c.type : -7);
    }
    VOLUME_PATH_INFO info{};
    EXPECT_EQ(VANTVolumePathParse(nullptr, &info), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_EQ(VANTVolumePathParse("/volume1", nullptr), -1);
}

TEST(VolumePath, RootGet)
{
    // "/volumeUSB1/usbshare" plus 4980 characters and "/x" makes 5002 characters; the SATA path
    // makes 5015. Both are expected to fail with -1 rather than give a root.
    const std::string longShare = "/volumeUSB1/usbshare" + std::string(4980, 's') + "/x";
    const std::string longSata = "/volumeSATA1/" + std::string(5000, 's') + "/x";
    struct {
        std::string path;
        int result;
        const char *root;
        int type;
    } const cases[] = {
        {.path = "/volume1.snap_3/dir", .result = 0, .root = "/volume1.snap_3", .type = VOLUME_TYPE_INTERNAL},
        {.path = "/volume1/share/x", .result = 0, .root = "/volume1", .type = VOLUME_TYPE_INTERNAL},
        {.path = "/volume1abc", .result = 0, .root = "/volume1", .type = VOLUME_TYPE_INTERNAL},
        {.path = "/volume12", .result = 0, .root = "/volume12", .type = VOLUME_TYPE_INTERNAL},
        {.path = "/volumeGluster2/b", .result = 0, .root = "/volumeGluster2", .type = VOLUME_TYPE_GLUSTER},
        {.path = "/volumeX3/a", .result = 0, .root = "/volumeX3", .type = VOLUME_TYPE_X},
        {.path = "/volumeUSB1/usbshare1-2/a", .result = 0, .root = "/volumeUSB1/usbshare1-2", .type = VOLUME_TYPE_USB},
        {.path = "/volumeUSB1/usbshare1/a", .result = 0, .root = "/volumeUSB1/usbshare1", .type = VOLUME_TYPE_USB},
        {.path = "/volumeUSB1/usbshare", .result = 0, .root = "/volumeUSB1/usbshare", .type = VOLUME_TYPE_USB},
        {.path = "/volumeUSB1/other", .result = -1, .root = nullptr, .type = 0},
        {.path = "/volumeUSB1", .result = -1, .root = nullptr, .type = 0},
        {.path = "/volumeSATA1/satashare/a", .result = 0, .root = "/volumeSATA1/satashare", .type = VOLUME_TYPE_SATA},
        {.path = "/volumeSATA1/satashare2-3/a",
         .result = 0,
         .root = "/volumeSATA1/satashare2-3",
         .type = VOLUME_TYPE_SATA},
        {.path = "/volumeSATA1/satashare2/a", .result = -1, .root = nullptr, .type = 0},
        {.path = "/volumeSATA/satashare1-2/a",
         .result = 0,
         .root = "/volumeSATA/satashare1-2",
         .type = VOLUME_TYPE_SATA},
        {.path = "/volumeSATA/satashare/a", .result = 0, .root = "/volumeSATA/satashare", .type = VOLUME_TYPE_SATA},
        {.path = "/volumeSATA/satashareX", .result = 0, .root = "/volumeSATA/satashare", .type = VOLUME_TYPE_SATA},
        {.path = "/mnt/data", .result = -1, .root = nullptr, .type = 0},
        {.path = "/volume99999999999/x", .result = -1, .root = nullptr, .type = 0},
        // A number that does not fit an int fails its pattern only: a later pattern may match.
        {.path = "/volume1.snap_99999999999/x", .result = 0, .root = "/volume1", .type = VOLUME_TYPE_INTERNAL},
        {.path = "/volumeUSB1/usbshare1-99999999999",
         .result = 0,
         .root = "/volumeUSB1/usbshare1-99999999999",
         .type = VOLUME_TYPE_USB},
        {.path = "/volumeUSB1/usbshare99999999999/a",
         .result = 0,
         .root = "/volumeUSB1/usbshare99999999999",
         .type = VOLUME_TYPE_USB},
        {.path = "/volumeUSB99999999999/usbshare1/a", .result = -1, .root = nullptr, .type = 0},
        {.path = longShare, .result = -1, .root = nullptr, .type = 0},
        {.path = longSata, .result = -1, .root = nullptr, .type = 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.substr(0, 60));
        VOLUME_ROOT_INFO root;
        // Fills szRoot with 'z' and terminates it, then records that text and a type of -7.
        // Together they show that a failed call writes neither field.
        memset(&root, 'z', sizeof(root));
        root.szRoot[sizeof(root.szRoot) - 1] = '\0';
        const std::string before(root.szRoot);
        root.type = -7;
        EXPECT_EQ(VANTVolumePathRootGet(c.path.c_str(), &root), c.result);
        EXPECT_EQ(std::string(root.szRoot), c.root ? c.root : before);
        EXPECT_EQ(root.type, c.root ? c.type : -7);
    }
    VOLUME_ROOT_INFO root{};
    // A null path or a null output is refused with -1; the null path also sets the bad-parameter
    // code.
    EXPECT_EQ(VANTVolumePathRootGet(nullptr, &root), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_EQ(VANTVolumePathRootGet("/volume1", nullptr), -1);
}

}  // namespace
