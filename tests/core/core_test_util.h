// Helpers of the SzList, string, Unicode and key=value file tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vant/core.h"
#include "vant/core/owners.h"

namespace vant_test {

using ListPtr = SzListPtr;

// The items of a list, in order.
inline std::vector<std::string> Items(const SzList *list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->count; ++i)
        out.emplace_back(VLIBCSzListGet(list, i));
    return out;
}

// The error state holds code, recorded by the source file named file.
inline void ExpectError(int code, const char *file)
{
    EXPECT_EQ(VLIBCErrGet(), code);
    EXPECT_STREQ(VLIBCErrGetFile(), file);
}

}  // namespace vant_test
