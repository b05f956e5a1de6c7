// Linked into every test program of a build where every case must run (VANT_NO_SKIP, the
// host-i386 preset): a case that skips fails there, with the reason it gave, since a skip in
// that build means it lacks something the case needs.
#include <gtest/gtest.h>

namespace {

class SkipFails : public testing::EmptyTestEventListener {
    // Called before the result printer's (listeners hear of a case's end in reverse order), so
    // the case is reported as failed.
    void OnTestEnd(const testing::TestInfo &info) override
    {
        if (info.result()->Skipped()) {
            ADD_FAILURE() << "no case may skip in this build";
        }
    }
};

// Before main: the listener stays through the program's InitGoogleTest.
const bool g_installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SkipFails);
    return true;
}();

}  // namespace
