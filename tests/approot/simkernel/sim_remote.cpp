// A kernel served by another process: the client forwards each call over a stream socket and
// the serving process answers it with its own kernel. The body of a device-level test runs under
// the filter in a process of its own, the supervisor in another (see sim_kernel.h).
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sim_remote.h"

namespace simk {

namespace {

// send may take fewer bytes than asked, so the loop continues. MSG_NOSIGNAL makes a closed peer
// give an error instead of a SIGPIPE. A return of 0, or any error other than EINTR, gives false.
bool SendAll(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        const ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, void *data, size_t len)
{
    char *p = static_cast<char *>(data);
    while (len > 0) {
        // MSG_WAITALL can still come back short after a signal, so the loop asks for the rest. A
        // return of 0 means the peer has closed its end.
        const ssize_t n = recv(fd, p, len, MSG_WAITALL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The 8-byte length is sent in this machine's byte order, so both ends must share it.
bool SendFrame(int fd, const std::string &bytes)
{
    const uint64_t len = bytes.size();
    return SendAll(fd, &len, sizeof len) && SendAll(fd, bytes.data(), bytes.size());
}

bool ReceiveFrame(int fd, std::string *bytes)
{
    uint64_t len = 0;
    // A length above 2^32 bytes is refused before anything is allocated, so a bad prefix cannot
    // demand a huge buffer.
    if (!ReceiveAll(fd, &len, sizeof len) || len > (uint64_t{1} << 32)) {
        return false;
    }
    bytes->assign(len, '\0');
    // An empty frame needs no further read.
    return len == 0 || ReceiveAll(fd, bytes->data(), len);
}

}  // namespace

void SimKernel::UseRemote(int fd) { remote_ = fd; }

bool SimKernel::Call(Op op, const Msg &req, Msg *rep) const
{
    // The lock keeps each request paired with its own answer on the one socket when several
    // threads call at once.
    std::lock_guard<std::mutex> g(remote_mu_);
    const uint32_t code = static_cast<uint32_t>(op);
    // The operation code goes ahead of the request frame as a raw 4-byte word; the answer is a
    // frame only.
    if (SendAll(remote_, &code, sizeof code) && SendFrame(remote_, req.bytes) && ReceiveFrame(remote_, &rep->bytes)) {
        return true;
    }
    fprintf(stderr, "sim kernel: the supervisor's process does not answer\n");
    // Clearing ok lets the caller see the failure even when part of an answer arrived.
    rep->ok = false;
    return false;
}

void SimKernel::ServeRemote(int fd, pid_t client)
{
    // The pidfd becomes readable when the client process exits, so serving ends even if the socket
    // is never closed. If pidfd_open fails, only the socket is polled.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, client, 0));
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int r = poll(p, pidfd >= 0 ? 2 : 1, -1);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            break;
        }
        // A readable socket is served before the exit check, so a request already sent is still
        // read after its client has ended.
        if (p[0].revents != 0) {
            uint32_t code = 0;
            Msg req, rep;
            if (!ReceiveAll(fd, &code, sizeof code) || !ReceiveFrame(fd, &req.bytes)) {
                break;  // the client's end is closed
            }
            AnswerRemote(static_cast<Op>(code), req, &rep);
            // The send result is ignored; a broken socket shows up as a failed receive on the next
            // pass.
            SendFrame(fd, rep.bytes);
        } else if (p[1].revents != 0) {
            break;  // the client process has ended
        }
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
}

void SimKernel::AnswerRemote(Op op, Msg &req, Msg *rep)
{
    // Each case reads req in the order the client wrote it. List answers are records placed one
    // after another, with no count ahead of them.
    switch (op) {
    case Op::kJournal:
        for (const JournalEntry &e : Journal()) {
            rep->U64(e.seq).U64(static_cast<uint64_t>(e.pid)).Str(e.device).Str(e.request).Str(e.record);
            // result goes through int64_t, so a negative errno is sign-extended and keeps its sign
            // in the 64-bit word.
            rep->U64(static_cast<uint64_t>(static_cast<int64_t>(e.result))).U64(e.parts);
        }
        break;
    case Op::kClearJournal: ClearJournal(); break;
    case Op::kWindowOf: {
        const Window w = WindowOf(static_cast<int>(req.GetU64()));
        rep->U64(w.offset).U64(w.size);
        break;
    }
    case Op::kLocked: rep->U64(Locked(static_cast<int>(req.GetU64())) ? 1 : 0); break;
    case Op::kSetCut: {
        // The fields are read into locals because the order in which a call's arguments are
        // evaluated is unspecified; reading them inside the call could swap them.
        const uint64_t after = req.GetU64();
        const pid_t group = static_cast<pid_t>(req.GetU64());
        SetCut(after, group, static_cast<unsigned>(req.GetU64()));
        break;
    }
    case Op::kJournaledCount: rep->U64(JournaledCount()); break;
    case Op::kCutPoints:
        for (const CutPoint &c : CutPoints()) {
            rep->U64(c.after).U64(c.inside);
        }
        break;
    case Op::kSync: Sync(); break;
    case Op::kReadImage: {
        // offset is read first for the same reason: the two reads must come in wire order.
        const uint64_t offset = req.GetU64();
        rep->Bytes(ReadImage(offset, static_cast<size_t>(req.GetU64())));
        break;
    }
    case Op::kSetSys405: SetSys405(static_cast<int>(static_cast<int64_t>(req.GetU64()))); break;
    case Op::kAddFault: {
        Fault f;
        f.request = req.GetStr();
        // Reading through int64_t turns the word for kAnyDevice back into -1.
        f.device = static_cast<int>(static_cast<int64_t>(req.GetU64()));
        f.nth = static_cast<unsigned>(req.GetU64());
        f.err = static_cast<int>(req.GetU64());
        f.times = static_cast<unsigned>(req.GetU64());
        AddFault(f);
        break;
    }
    case Op::kAddReadBack: {
        ReadBackFault f{};
        f.device = static_cast<int>(req.GetU64());
        f.nth = static_cast<unsigned>(req.GetU64());
        f.offset = static_cast<uint32_t>(req.GetU64());
        AddReadBack(f);
        break;
    }
    case Op::kSetTime: {
        BoardTime t;
        t.sec = static_cast<uint8_t>(req.GetU64());
        t.min = static_cast<uint8_t>(req.GetU64());
        t.hour = static_cast<uint8_t>(req.GetU64());
        SetTime(t);
        break;
    }
    case Op::kPowerOnRecords:
    case Op::kHwStateRecords:
        // The two record lists share one case; op picks which list is sent.
        for (const std::vector<uint8_t> &r : op == Op::kPowerOnRecords ? PowerOnRecords() : HwStateRecords()) {
            rep->Bytes(r);
        }
        break;
    case Op::kStop: Stop(); break;
    case Op::kBootNote: rep->Str(BootNote()); break;
    }
}

}  // namespace simk
