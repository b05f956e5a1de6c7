// The wire format between a kernel's client (a body under the filter) and the process that
// serves it: one request (operation, length, bytes) and one answer (length, bytes) at a time
// over a stream socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_kernel.h"

namespace simk {

enum class SimKernel::Op : uint32_t {
    kJournal = 1,
    kClearJournal,
    kWindowOf,
    kLocked,
    kSetCut,
    kJournaledCount,
    kCutPoints,
    kSync,
    kReadImage,
    kSetSys405,
    kAddFault,
    kAddReadBack,
    kSetTime,
    kPowerOnRecords,
    kHwStateRecords,
    kStop,
    kBootNote,
};

// Little-endian words and length-prefixed byte strings, read back in the order written; a read
// past the end gives 0 or empty and clears ok.
struct SimKernel::Msg {
    std::string bytes;
    size_t at = 0;
    bool ok = true;

    Msg &U64(uint64_t v)
    {
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<char>(v >> (8 * i)));
        }
        return *this;
    }
    Msg &Str(const std::string &s)
    {
        U64(s.size());
        bytes += s;
        return *this;
    }
    Msg &Bytes(const std::vector<uint8_t> &v) { return Str(std::string(v.begin(), v.end())); }
    uint64_t GetU64()
    {
        if (bytes.size() - at < 8) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) {
            v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
        }
        at += 8;
        return v;
    }
    std::string GetStr()
    {
        const uint64_t n = GetU64();
        if (!ok || bytes.size() - at < n) {
            ok = false;
            return {};
        }
        std::string s = bytes.substr(at, n);
        at += n;
        return s;
    }
    std::vector<uint8_t> GetBytes()
    {
        const std::string s = GetStr();
        return std::vector<uint8_t>(s.begin(), s.end());
    }
};

}  // namespace simk
