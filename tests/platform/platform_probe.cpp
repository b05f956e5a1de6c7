// A small program that issues flash requests through the platform library, for tests that run
// a separate (static, in release builds) program under the simulated kernel.
//   platform_probe info DEV | erase DEV START LENGTH | fis DEV NAME START SIZE DATALEN | sys405 ARG
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "vant/platform/mtd.h"

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "info") == 0) {
        mtd_info_user info;
        if (VANTMTDGetDeviceInfo(argv[2], &info, sizeof info) != 0) {
            return 1;
        }
        printf("size=0x%x erasesize=0x%x\n", info.size, info.erasesize);
        return 0;
    }
    if (argc == 5 && strcmp(argv[1], "erase") == 0) {
        return VANTMTDErasePartitionRange(argv[2], static_cast<unsigned>(strtoul(argv[3], nullptr, 0)),
                                          static_cast<unsigned>(strtoul(argv[4], nullptr, 0))) == 0
                   ? 0
                   : 1;
    }
    if (argc == 7 && strcmp(argv[1], "fis") == 0) {
        MTD_FIS_ENTRY_INFO entry{};
        snprintf(entry.name, sizeof entry.name, "%s", argv[3]);
        entry.start = static_cast<uint32_t>(strtoul(argv[4], nullptr, 0));
        entry.size = static_cast<uint32_t>(strtoul(argv[5], nullptr, 0));
        entry.datalen = static_cast<uint32_t>(strtoul(argv[6], nullptr, 0));
        return VANTMTDModifyFISEntry(argv[2], &entry) == 0 ? 0 : 1;
    }
    if (argc == 3 && strcmp(argv[1], "sys405") == 0) {
        long rc = syscall(405, strtol(argv[2], nullptr, 0));
        printf("%ld %d\n", rc, rc == 0 ? 0 : errno);
        return 0;
    }
    fprintf(stderr, "usage: platform_probe info DEV | erase DEV START LENGTH | fis DEV NAME START SIZE DATALEN | "
                    "sys405 ARG\n");
    return 2;
}
