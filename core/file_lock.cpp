// Takes named locks, with nesting per thread and a polling timeout.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "vant/core/fixed_path.h"
#include "vant/core/lock.h"
#include "vant/core/log.h"
#include "vant/core/wait.h"

namespace {

constexpr char kFile[] = "file_lock";
constexpr int64_t kRetryMs = 50;

enum class Attempt { Obtained, NotObtained, Refused };

bool IsShared(int operation) { return (operation & LOCK_SH) != 0; }
bool IsExclusive(int operation) { return (operation & LOCK_EX) != 0; }

// One pass over the table in its order. Whatever this pass took is given back
// unless every wanted lock was obtained.
Attempt TryOnce(FileLockTable *table, uint32_t wanted, int operation)
{
    uint32_t taken = 0;
    bool obtained = true;
    for (FileLockSlot *slot = table->slot; slot->bit != 0; ++slot) {
        if ((slot->bit & wanted) == 0) {
            continue;
        }
        if (slot->stream != nullptr) {
            // Nested hold: counted, no flock call. A shared hold cannot be
            // turned into an exclusive one in place.
            ++slot->count;
            taken |= slot->bit;
            if (IsShared(slot->operation) && IsExclusive(operation)) {
                VLIBCFileUnlock(static_cast<int>(taken));
                return Attempt::Refused;
            }
            continue;
        }
        // Close-on-exec: programs started later must not keep the lock alive.
        // A lock file that cannot be opened is not obtained in this attempt;
        // the walk goes on, so that a refusal further on is still seen at once.
        // The open never blocks and takes a regular file only: a FIFO at a lock
        // file's path is refused at once.
        const int fd = VLIBCFixedOpenRead(slot->path, O_CLOEXEC);
        FILE *stream = fd < 0 ? nullptr : fdopen(fd, "r");
        if (stream == nullptr) {
            if (fd >= 0)
                close(fd);
            obtained = false;
            continue;
        }
        slot->stream = stream;
        slot->count = 1;
        taken |= slot->bit;
        if (flock(fileno(stream), operation) != 0) {
            obtained = false;
            break;
        }
        slot->operation = operation;
    }
    if (obtained) {
        return Attempt::Obtained;
    }
    VLIBCFileUnlock(static_cast<int>(taken));
    return Attempt::NotObtained;
}

}  // namespace

int VLIBCFileLock(int request, int timeout)
{
    const int operation = request & FILE_LOCK_OPERATION_MASK;
    if (operation != LOCK_SH && operation != LOCK_EX && operation != (LOCK_SH | LOCK_NB) &&
        operation != (LOCK_EX | LOCK_NB)) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    FileLockTable *table = VLIBCFileLockTableGet();
    if (table == nullptr) {
        VANT_ERR_SET(VERR_LOCK);
        return -1;
    }
    if (VLIBCFileLockCheckDir() != 0) {
        return -1;
    }
    if (timeout < -1) {
        VANT_ERR_SET(VERR_LOCK);
        return -1;
    }
    const uint32_t wanted = static_cast<uint32_t>(request) & ~static_cast<uint32_t>(FILE_LOCK_OPERATION_MASK);
    const int64_t limit_ms = static_cast<int64_t>(timeout) * 1000;
    int64_t slept_ms = 0;
    for (;;) {
        switch (TryOnce(table, wanted, operation)) {
        case Attempt::Obtained: return 0;
        case Attempt::Refused: VANT_ERR_SET(VERR_LOCK); return -1;
        case Attempt::NotObtained: break;
        }
        // timeout n allows 20 * n + 1 attempts; -1 has no limit.
        if (timeout == 0 || (timeout > 0 && slept_ms + kRetryMs > limit_ms)) {
            VANT_ERR_SET(VERR_LOCK);
            return -1;
        }
        const timespec pause{0, static_cast<long>(kRetryMs * 1000 * 1000)};
        VLIBCWait(&pause);
        slept_ms += kRetryMs;
    }
}
