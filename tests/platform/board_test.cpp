// The board device and the serial controller, on the simulated kernel.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <termios.h>
#include <tuple>
#include <vector>

#include "power_on_record.h"
#include "sim_test_util.h"
#include "vant/core/error.h"
#include "vant/platform/external.h"
#include "vant_test/virtual_clock.h"

namespace {

using board_test::Entry;
using simk::SimEnv;

// Builds a schedule record from local-time entries. The memset zeroes the entries past count and
// any padding, which the later byte-by-byte checks of the sent record rely on. Each field is
// narrowed to uint8_t, so out-of-range test values such as hour 24 and minute 60 arrive unchanged.
AUTO_POWER_ON Schedule(const std::vector<Entry> &entries, int enabled = 1)
{
    AUTO_POWER_ON s;
    memset(&s, 0, sizeof s);
    s.count = static_cast<int32_t>(entries.size());
    s.enabled = enabled;
    for (size_t k = 0; k < entries.size(); ++k) {
        s.entry[k].hour = static_cast<uint8_t>(entries[k].hour);
        s.entry[k].minute = static_cast<uint8_t>(entries[k].minute);
        s.entry[k].weekdays = static_cast<uint8_t>(entries[k].mask);
    }
    return s;
}

// Reads the state code from the first four bytes of a recorded board-state request. The record
// must hold at least four bytes. memcpy avoids reading an int32_t from a byte buffer that may not
// be aligned.
int HwCode(const std::vector<uint8_t> &rec)
{
    int32_t code;
    memcpy(&code, rec.data(), 4);
    return code;
}

// Bit k of the weekday mask is day k, and a shift across midnight moves each bit one day and wraps
// 0 and 6. For example, in IST-5:30 (UTC+5:30), 00:10 on day 0 (0x01) minus 5:30 is 18:40 on day 6
// (0x40). In NPT-5:45, 00:50 on day 2 (0x04) becomes 19:05 on day 1 (0x02). In NST+3:30, 21:00 on
// day 6 (0x40) plus 3:30 becomes 00:30 on day 0 (0x01). A 0x7F mask stays 0x7F.
TEST(AutoPowerOn, LocalScheduleReachesTheBoardInUtc)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    struct Case {
        const char *tz;
        std::vector<Entry> local, utc;
    };
    const std::vector<Case> cases = {
        {.tz = "UTC0",
         .local = {{.hour = 12, .minute = 0, .mask = 0x7F}, {.hour = 0, .minute = 0, .mask = 0x01}},
         .utc = {{.hour = 12, .minute = 0, .mask = 0x7F}, {.hour = 0, .minute = 0, .mask = 0x01}}},
        // One hour east of UTC: 00:30 on day 1 is 23:30 on day 0.
        {.tz = "UTC-1",
         .local = {{.hour = 0, .minute = 30, .mask = 0x02}, {.hour = 10, .minute = 15, .mask = 0x41}},
         .utc = {{.hour = 23, .minute = 30, .mask = 0x01}, {.hour = 9, .minute = 15, .mask = 0x41}}},
        // One hour west: 23:30 on day 6 is 00:30 on day 0.
        {.tz = "UTC+1",
         .local = {{.hour = 23, .minute = 30, .mask = 0x40}, {.hour = 22, .minute = 59, .mask = 0x03}},
         .utc = {{.hour = 0, .minute = 30, .mask = 0x01}, {.hour = 23, .minute = 59, .mask = 0x03}}},
        // Half-hour zone: 00:10 is 18:40 of the previous day (minutes -30, hours -5, carry -1).
        {.tz = "IST-5:30",
         .local = {{.hour = 0, .minute = 10, .mask = 0x01}, {.hour = 6, .minute = 0, .mask = 0x7F}},
         .utc = {{.hour = 18, .minute = 40, .mask = 0x40}, {.hour = 0, .minute = 30, .mask = 0x7F}}},
        {.tz = "NPT-5:45",
         .local = {{.hour = 0, .minute = 50, .mask = 0x04}},
         .utc = {{.hour = 19, .minute = 5, .mask = 0x02}}},
        {.tz = "NST+3:30",
         .local = {{.hour = 21, .minute = 0, .mask = 0x40}},
         .utc = {{.hour = 0, .minute = 30, .mask = 0x01}}},
        // Daylight saving in force the whole year: UTC+2 in summer time.
        {.tz = "XST-1XDT,J1/0,J365/24",
         .local = {{.hour = 1, .minute = 0, .mask = 0x01}},
         .utc = {{.hour = 23, .minute = 0, .mask = 0x40}}},
    };
    RunSim(DefaultSimConfig(), [&](SimEnv &env) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.tz);
            // tzset makes the new TZ take effect in the process before the library converts the
            // entries.
            setenv("TZ", c.tz, 1);
            tzset();
            // All cases share one simulated kernel, so records pile up; each case checks only the
            // one record it added.
            const size_t before = env.kernel.PowerOnRecords().size();
            AUTO_POWER_ON s = Schedule(c.local);
            ASSERT_EQ(VANTExternalAutoPowerOnHWSet(&s), 0);
            auto records = env.kernel.PowerOnRecords();
            ASSERT_EQ(records.size(), before + 1);
            const board_test::PowerOnRecord received = board_test::DecodePowerOn(records.back());
            const int32_t count = received.count;
            EXPECT_EQ(received.entries, c.utc);
            EXPECT_EQ(count, static_cast<int32_t>(c.local.size()));
            EXPECT_EQ(received.enabled, 1);
            // Entries after count arrive cleared.
            EXPECT_EQ(std::vector<uint8_t>(records.back().begin() + 8 + 3 * count, records.back().end()),
                      std::vector<uint8_t>(308 - 8 - 3 * count, 0));
            // After an enabled schedule the board receives state code 0x5700; the disabled case
            // below gets 0x5701.
            EXPECT_EQ(HwCode(env.kernel.HwStateRecords().back()), 0x5700);
        }
        // The caller's record is not changed.
        setenv("TZ", "UTC-1", 1);
        // The library converts a copy: the caller's 00:30 on day 1 must still read as local time
        // after the call.
        AUTO_POWER_ON s = Schedule({{.hour = 0, .minute = 30, .mask = 0x02}});
        ASSERT_EQ(VANTExternalAutoPowerOnHWSet(&s), 0);
        EXPECT_EQ(s.entry[0].hour, 0);
        EXPECT_EQ(s.entry[0].weekdays, 0x02);
    });
}

// A disabled schedule skips the UTC conversion: under UTC-1 the entry 00:30 on day 1 would
// otherwise move to day 0. The memcmp therefore compares the whole record as given.
TEST(AutoPowerOn, DisabledScheduleIsSentUnchangedThenStateOff)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        setenv("TZ", "UTC-1", 1);
        AUTO_POWER_ON s =
            Schedule({{.hour = 0, .minute = 30, .mask = 0x02}, {.hour = 5, .minute = 5, .mask = 0x10}}, 0);
        ASSERT_EQ(VANTExternalAutoPowerOnHWSet(&s), 0);
        ASSERT_EQ(env.kernel.PowerOnRecords().size(), 1u);
        EXPECT_EQ(0, memcmp(env.kernel.PowerOnRecords()[0].data(), &s, sizeof s));
        std::vector<std::string> order;
        for (const auto &e : env.kernel.Journal()) {
            order.push_back(e.device + " " + e.request);
        }
        // The schedule request is sent before the state request, both on the board device.
        EXPECT_EQ(order, (std::vector<std::string>{"vantbios POWERON", "vantbios HWSTATE"}));
        EXPECT_EQ(HwCode(env.kernel.HwStateRecords()[0]), 0x5701);
    });
}

// Each bad record must fail with -1 and error 0x0D00 without any device request. The bad records
// are a count above 100 or below 0, hour 24 in a later entry, minute 60, and weekday bit 7. A
// disabled record with a bad hour also fails.
TEST(AutoPowerOn, RefusedBeforeTheDeviceIsOpened)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        std::vector<AUTO_POWER_ON> bad;
        AUTO_POWER_ON s = Schedule({{.hour = 1, .minute = 1, .mask = 1}});
        s.count = 101;
        bad.push_back(s);
        s.count = -1;
        bad.push_back(s);
        // Only the second entry is invalid, so every entry up to count is checked, not just the
        // first.
        bad.push_back(Schedule({{.hour = 1, .minute = 1, .mask = 1}, {.hour = 24, .minute = 0, .mask = 1}}));
        bad.push_back(Schedule({{.hour = 1, .minute = 60, .mask = 1}}));
        bad.push_back(Schedule({{.hour = 1, .minute = 1, .mask = 0x80}}));
        bad.push_back(Schedule({{.hour = 24, .minute = 0, .mask = 1}}, 0));
        for (const AUTO_POWER_ON &b : bad) {
            // Clearing the error first means each check sees the value set by this call alone.
            VLIBCErrSet(0, nullptr, 0);
            EXPECT_EQ(VANTExternalAutoPowerOnHWSet(&b), -1);
            EXPECT_EQ(VLIBCErrGet(), 0x0D00);
        }
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VANTExternalAutoPowerOnHWSet(nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00);
        // The journal must be empty: all the refusals above, including the null pointer, happen
        // before the device is used.
        EXPECT_TRUE(env.kernel.Journal().empty()) << env.kernel.JournalText();
        // The upper bound is inclusive: count 100 with all-zero entries, that is 00:00 with an
        // empty mask, is accepted.
        AUTO_POWER_ON full = Schedule({});
        full.count = 100;
        EXPECT_EQ(VANTExternalAutoPowerOnHWSet(&full), 0) << "100 entries of 00:00 are fine";
    });
}

TEST(AutoPowerOn, FailedRequestIsNotFollowedByAState)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    // The first schedule request on the board device fails with EIO.
    cfg.faults.push_back({.request = "POWERON", .device = simk::kBiosDevice, .nth = 1, .err = EIO});
    RunSim(cfg, [](SimEnv &env) {
        AUTO_POWER_ON s = Schedule({{.hour = 1, .minute = 1, .mask = 1}});
        EXPECT_EQ(VANTExternalAutoPowerOnHWSet(&s), -1);
        EXPECT_TRUE(env.kernel.HwStateRecords().empty());
        // The journal shows the request failing with -5, the negated EIO, and no state request
        // after it.
        EXPECT_EQ(env.kernel.JournalText(), "vantbios POWERON count=1 enabled=1 01:01/0x01 -> -5\n");
    });
}

TEST(HwStateSet, BoardDeviceRecord)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(
        DefaultSimConfig(),
        [](SimEnv &env) {
            // A positive or negative length with null data fails. A negative length with data
            // succeeds but sends nothing.
            EXPECT_EQ(VANTHWStateSet(0x5100, 4, nullptr), -1);
            EXPECT_EQ(VANTHWStateSet(0x5100, -1, nullptr), -1);
            const char data[] = "abc";
            EXPECT_EQ(VANTHWStateSet(0x5100, -1, data), 0);
            EXPECT_TRUE(env.kernel.Journal().empty()) << "nothing was sent";

            EXPECT_EQ(VANTHWStateSet(0x4002, 3, data), 0);
            std::vector<char> big(200, 'z');
            // The board record keeps the length as given (200) but copies at most 127 data bytes.
            // The 128th byte stays zero.
            EXPECT_EQ(VANTHWStateSet(0x5205, 200, big.data()), 0);
            EXPECT_EQ(VANTHWStateSet(0x5400, 0, nullptr), 0);
            auto recs = env.kernel.HwStateRecords();
            ASSERT_EQ(recs.size(), 3u);
            HW_STATE_INFO a, b, c;
            memcpy(&a, recs[0].data(), sizeof a);
            memcpy(&b, recs[1].data(), sizeof b);
            memcpy(&c, recs[2].data(), sizeof c);
            EXPECT_EQ(a.code, 0x4002);
            EXPECT_EQ(a.length, 3);
            EXPECT_STREQ(a.data, "abc");
            EXPECT_EQ(b.length, 200);
            EXPECT_EQ(std::string(b.data, 127), std::string(127, 'z'));
            EXPECT_EQ(b.data[127], 0) << "the last byte stays 0";
            EXPECT_EQ(c.code, 0x5400);
            EXPECT_EQ(std::string(c.data, 128), std::string(128, '\0'));
            // With the supportuart2 flag off, the serial port is not written.
            EXPECT_EQ(env.ReadUart(50), "") << "no serial controller on this model";
        },
        VantInfoFlag("supportuart2", false));
}

// With supportuart2 on, each code writes its command on the serial port and does not touch the
// board device. 0x0812 and 0x1001 send the same byte as 0x5200, 0x0905 and 0x11FF the same as
// 0x5202, and codes outside the table send a single zero byte.
TEST(HwStateSet, SerialCommandsSeenOnThePty)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    struct Case {
        int code;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {0x4002, "4"},
        {0x4003, "5"},
        {0x5100, "B"},
        {0x5101, "@"},
        {0x5102, "A"},
        {0x5200, "8"},
        {0x5201, ":"},
        {0x5202, ";"},
        {0x5203, "7"},
        {0x5204, "9"},
        {0x5205, "LA1"},
        {0x5206, "LA2"},
        {0x5207, "LA3"},
        {0x5400, "1"},
        {0x5500, "q"},
        {0x5600, "p"},
        {0x5700, "s"},
        {0x5701, "r"},
        {0x5800, "u"},
        {0x5801, "t"},
        {0x0812, "8"},
        {0x1001, "8"},
        {0x0905, ";"},
        {0x11FF, ";"},
        {0x1234, std::string(1, '\0')},
        {0x0000, std::string(1, '\0')},
    };
    RunSim(
        DefaultSimConfig(),
        [&](SimEnv &env) {
            {
                // This clock lives only in the inner block, so the pause-code clocks below start
                // with no waits of their own.
                vant_test::VirtualClock clock;
                for (const Case &c : cases) {
                    SCOPED_TRACE(testing::Message() << std::hex << c.code);
                    EXPECT_EQ(VANTHWStateSet(c.code, 0, nullptr), 0);
                    EXPECT_EQ(env.ReadUart(), c.sent);
                    // None of these codes waits.
                    EXPECT_EQ(clock.Count(), 0u);
                }
            }
            // Length and data do not travel on this path; a negative length sends nothing.
            EXPECT_EQ(VANTHWStateSet(0x5500, 5, "hello"), 0);
            EXPECT_EQ(env.ReadUart(), "q");
            EXPECT_EQ(VANTHWStateSet(0x5500, -1, "x"), 0);
            // Null data with a positive length still fails here even though data is not sent.
            EXPECT_EQ(VANTHWStateSet(0x5500, 4, nullptr), -1);
            EXPECT_EQ(env.ReadUart(50), "");
            // The pause codes wait once before they write; no other code waits.
            for (auto [code, ms, byte] : {std::tuple{0x5302, 600, "2"}, std::tuple{0x5301, 1200, "3"}}) {
                SCOPED_TRACE(testing::Message() << std::hex << code);
                vant_test::VirtualClock clock;
                std::string sentBeforeTheWaitEnded = "(no wait)";
                // The callback reads the port while the wait is in progress and must find nothing,
                // so the byte is written only after the wait.
                clock.At(1, [&] { sentBeforeTheWaitEnded = env.ReadUart(50); });
                EXPECT_EQ(VANTHWStateSet(code, 0, nullptr), 0);
                // Exactly one wait: 600 ms for 0x5302, 1200 ms for 0x5301.
                EXPECT_EQ(clock.Waits(), std::vector<vant_test::Length>{std::chrono::milliseconds(ms)});
                EXPECT_EQ(sentBeforeTheWaitEnded, "");
                EXPECT_EQ(env.ReadUart(), byte);
            }
            EXPECT_TRUE(env.kernel.HwStateRecords().empty()) << "the board device is not used";
            // The port is set to 9600 8N1, raw.
            int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY);
            termios t{};
            ASSERT_EQ(tcgetattr(fd, &t), 0);
            EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
            EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
            EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
            EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
            close(fd);
            // Setup refuses a negative descriptor.
            EXPECT_EQ(VANTUartSetup(-1), -1);
        },
        VantInfoFlag("supportuart2", true));
}

TEST(HwStateSet, ScheduleOnASerialModelSendsS)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(
        DefaultSimConfig(),
        [](SimEnv &env) {
            // On a serial model the schedule still goes to the board device, and only the state
            // code goes out on the serial port.
            AUTO_POWER_ON s = Schedule({{.hour = 7, .minute = 0, .mask = 0x1F}});
            ASSERT_EQ(VANTExternalAutoPowerOnHWSet(&s), 0);
            EXPECT_EQ(env.kernel.PowerOnRecords().size(), 1u);
            EXPECT_EQ(env.ReadUart(), "s");
            s.enabled = 0;
            ASSERT_EQ(VANTExternalAutoPowerOnHWSet(&s), 0);
            EXPECT_EQ(env.ReadUart(), "r");
        },
        VantInfoFlag("supportuart2", true));
}

TEST(HwStateSet, SerialPortThatCannotOpen)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(
        DefaultSimConfig(),
        [](SimEnv &env) {
            // Removing the device node makes the library's open fail with ENOENT (errno 2). The
            // test expects that in the log and a -1 result.
            umount("/dev/ttyS1");
            unlink("/dev/ttyS1");
            EXPECT_EQ(VANTHWStateSet(0x5700, 0, nullptr), -1);
            EXPECT_TRUE(env.Logged("open uart2 error, error=(2)No such file or directory"));
        },
        VantInfoFlag("supportuart2", true));
}

}  // namespace
