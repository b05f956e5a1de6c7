// The fixed-path opens when what they looked at is swapped before they open
// it: on the simulated kernel a FIFO of the same owner takes the place of the
// regular file between the look and the open, as another program could do. The
// open must neither block on it nor hand it back. Each call runs in a child
// with a bounded life, so an open that waits on the FIFO fails the case
// instead of hanging it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "hostile_nodes.h"
#include "sim_test_util.h"
#include "vant/core.h"

namespace {

struct Row {
    const char *what;
    std::string path;
    std::function<int(const char *)> open;  // the descriptor, or -1 with errno
    int err;                                // the errno the refusal gives
};

TEST(FixedOpenSeen, FifoSwappedInAfterTheLookIsRefusedWithoutWaiting)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const auto read = [](const char *p) { return VLIBCFixedOpenRead(p, 0); };
    const auto write = [](const char *p) { return VLIBCFixedOpenWrite(p, O_WRONLY, 0644); };
    // A regular file of root's: trusted in /tmp as in a folder only root may write.
    const std::vector<Row> rows = {
        {.what = "reader in /tmp", .path = "/tmp/seen-read", .open = read, .err = EINVAL},
        {.what = "writer in /tmp", .path = "/tmp/seen-write", .open = write, .err = ENXIO},
        {.what = "reader in a root-only folder", .path = "/run/fx/seen-read", .open = read, .err = EINVAL},
        {.what = "writer in a root-only folder", .path = "/run/fx/seen-write", .open = write, .err = ENXIO},
    };
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    ASSERT_EQ(mkdir("/run/fx", 0755), 0);
    simk::Config cfg = DefaultSimConfig();
    for (const Row &r : rows) {
        ASSERT_TRUE(approot::WriteFile(r.path, "seen=1\n", 0644));
        cfg.fifo_at_open.push_back(r.path);
    }
    RunSim(cfg, [&](simk::SimEnv &) {
        for (const Row &r : rows) {
            SCOPED_TRACE(r.what);
            const int status = approot::RunBounded([&r] {
                VLIBCErrSet(0, nullptr, 0);
                const int fd = r.open(r.path.c_str());
                if (fd >= 0)
                    return 200;  // handed back what it did not look at
                return VLIBCErrGet() == VERR_OPEN ? errno : 201;
            });
            EXPECT_EQ(status, r.err) << "-1: the open waited on the FIFO";
            struct stat st {};
            ASSERT_EQ(lstat(r.path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the swap took place, and the FIFO is left as it is";
        }
    });
}

}  // namespace
