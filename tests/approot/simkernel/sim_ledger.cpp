/*
 * Counts each request per device and against kAnyDevice, fails the calls that the configured
 * faults select, journals answered requests under a sequence number that keeps rising, and tracks
 * one armed power cut. A device model first asks Faulted or FaultFires, then uses StepsBeforeCut
 * to limit how far it applies the request, then calls Log. A true result from Log tells the caller
 * to stop the cut group. CutPoints expands the journal into every place a cut could land.
 */
#include "sim_ledger.h"

#include <cinttypes>
#include <cstdio>

namespace simk {

uint32_t Le32(const uint8_t *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::string Hex(uint64_t v)
{
    char b[32];
    snprintf(b, sizeof b, "0x%" PRIx64, v);
    return b;
}

std::string CutPoint::Text() const
{
    return inside == 0 ? std::to_string(after) : std::to_string(after) + ":" + std::to_string(inside);
}

std::string JournalEntry::Line() const
{
    std::string s = device + " " + request;
    if (!record.empty()) {
        s += " " + record;
    }
    return s + " -> " + std::to_string(result);
}

bool Ledger::FaultFires(const std::string &request, int device, int *err)
{
    bool fires = false;
    // The kAnyDevice counter rises on every call of the request, whatever the device, so a fault
    // on kAnyDevice counts calls across all devices together.
    unsigned &any = calls_[{request, kAnyDevice}];
    ++any;
    unsigned mine = any;
    if (device != kAnyDevice) {
        mine = ++calls_[{request, device}];
    }
    for (const Fault &f : faults_) {
        if (f.request != request) {
            continue;
        }
        // A fault for another device sees 0 and never fires. Example: nth 2, times 3 fires on
        // calls 2, 3 and 4. When several faults fire on one call, the last one in faults_ sets
        // *err.
        unsigned n = f.device == kAnyDevice ? any : (f.device == device ? mine : 0);
        if (n >= f.nth && n < f.nth + f.times) {
            *err = f.err;
            fires = true;
        }
    }
    return fires;
}

bool Ledger::Faulted(Answer &a, int device)
{
    int err = 0;
    if (FaultFires(a.request, device, &err)) {
        a.Fail(err);
        return true;
    }
    return false;
}

Answer SyncCall(Ledger &ledger, const std::string &request, int device)
{
    Answer a{.request = request};
    ledger.Faulted(a, device);
    return a;
}

void Ledger::SetCut(uint64_t after, pid_t group, unsigned inside)
{
    cut_after_ = after;
    cut_group_ = group;
    cut_inside_ = inside;
    cut_fired_ = false;
}

unsigned Ledger::StepsBeforeCut(unsigned steps) const
{
    // Only the request that will get sequence seq_ + 1 is limited, and only when it is cut inside;
    // inside 0, or inside not below steps, lets every step through.
    if (cut_group_ > 0 && cut_after_ == seq_ + 1 && cut_inside_ > 0 && cut_inside_ < steps) {
        return cut_inside_;
    }
    return steps;
}

bool Ledger::Log(pid_t pid, const std::string &device, const std::string &request, const std::string &record,
                 int result, unsigned parts)
{
    // seq_ is raised first, so the first entry is 1, and cut_after_ 0 can never match.
    journal_.push_back({++seq_, pid, device, request, record, result, parts});
    if (cut_after_ != 0 && seq_ == cut_after_ && cut_group_ > 0) {
        // Power cut: the request has taken effect (or the part of it the cut let through);
        // nothing of the program runs after it.
        cut_fired_ = true;
        return true;
    }
    return false;
}

bool Ledger::Log(pid_t pid, const std::string &device, const Answer &a)
{
    // A failed answer is journaled as -error with no parts, since nothing of it took effect.
    return Log(pid, device, a.request, a.record, a.Ok() ? static_cast<int>(a.value) : -a.error, a.Ok() ? a.parts : 0);
}

std::vector<CutPoint> Ledger::CutPoints() const
{
    std::vector<CutPoint> out;
    for (const JournalEntry &e : journal_) {
        // The cuts inside request K come before the cut after it, which gives time order K:1 …
        // K:parts, then K.
        for (unsigned s = 1; s <= e.parts; ++s) {
            out.push_back({e.seq, s});
        }
        out.push_back({e.seq, 0});
    }
    return out;
}

}  // namespace simk
