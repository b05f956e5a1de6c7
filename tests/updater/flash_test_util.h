// The MTD flash steps in tests: the working state as the flash step sets it up, the FIS
// directory read from the device, and images of known content.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "updater_flash_plan.h"
#include "updater_flash_write.h"
#include "updater_settings.h"
#include "vant/platform/mtd.h"

namespace flashtest {

// The working state as the flash step of the MTD path prepares it, with the patch directory
// (the working directory) set to dir.
inline bool LoadFlashTables(const char *dir)
{
    if (chdir(dir) != 0 || getcwd(g_updtSettings.patchDir, sizeof(g_updtSettings.patchDir)) == nullptr)
        return false;
    UPDTLoadFlashTables(UpdtFlashTables::Mtd);
    return true;
}

// The FIS directory of /dev/mtd5 (empty when it cannot be read).
inline std::vector<FIS_ENTRY> ReadDirectory()
{
    int end = 0;
    if (VANTMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &end) < 0 || end <= 0)
        return {};
    std::vector<FIS_ENTRY> rows(static_cast<size_t>(end) / sizeof(FIS_ENTRY));
    const int n = VANTMTDGetPartitionInfo("/dev/mtd5", rows.data(), end, &end);
    rows.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return rows;
}

// Image bytes unlike any partition's pattern.
inline std::vector<uint8_t> ImageBytes(uint8_t seed, size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed * 101u + i * 31u + (i >> 9) * 7u + 1u);
    return v;
}

// Journal lines of the given requests, in order (env: the simulated kernel's simk::SimEnv).
template <typename SimEnv> std::vector<std::string> Requests(SimEnv &env, std::initializer_list<const char *> names)
{
    std::vector<std::string> out;
    for (const auto &e : env.kernel.Journal()) {
        for (const char *n : names) {
            if (e.request == n)
                out.push_back(e.Line());
        }
    }
    return out;
}

}  // namespace flashtest
