// The NOR flash model: the partitions' windows (/dev/mtdN) into one flash, the lock state of its
// erase blocks, and the MTD requests (geometry, erase, lock, unlock, window resize, FIS
// directory entry), the opens and the writes the flash devices answer. It sees the flash through
// a FlashMedium: the kernel's is the image file and its loop devices, a unit test's is memory.
// Not thread-safe: the kernel serialises every call (its lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "flash_image.h"
#include "sim_ledger.h"

struct erase_info_user;

namespace simk {

struct Window {
    uint64_t offset, size;
};

// On the nth read-only open of /dev/mtdN, one byte at offset of its window is flipped, so
// what a program reads back differs from what it wrote.
struct ReadBackFault {
    int device;
    unsigned nth;
    uint32_t offset;
};

// Where the flash's bytes are kept.
class FlashMedium {
  public:
    virtual ~FlashMedium() = default;
    // The flash by flash offset; false unless all len bytes were moved.
    virtual bool Read(uint64_t offset, void *data, size_t len) = 0;
    virtual bool Write(uint64_t offset, const void *data, size_t len) = 0;
    // Every view of the flash (each device, the flash itself) sees what the others changed.
    virtual void Flush() = 0;
    // What device dev shows at pos of its window w, as a read of the device would: short at the
    // window's end; bytes read or -errno.
    virtual int64_t ReadDevice(int dev, Window w, uint64_t pos, void *data, size_t len) = 0;
    // A write of device dev at pos of its window w, as a plain write of the device: short at the
    // window's end, ENOSPC past it; bytes written or -errno.
    virtual int64_t WriteDevice(int dev, Window w, uint64_t pos, const void *data, size_t len) = 0;
    // Device dev shows window w from now on; 0 or an errno (the window then stays).
    virtual int MoveWindow(int dev, Window w) = 0;
};

// The flash in memory, for tests of the models.
class MemoryFlash final : public FlashMedium {
  public:
    explicit MemoryFlash(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool Read(uint64_t offset, void *data, size_t len) override;
    bool Write(uint64_t offset, const void *data, size_t len) override;
    void Flush() override {}
    int64_t ReadDevice(int dev, Window w, uint64_t pos, void *data, size_t len) override;
    int64_t WriteDevice(int dev, Window w, uint64_t pos, const void *data, size_t len) override;
    int MoveWindow(int, Window) override { return 0; }
    const std::vector<uint8_t> &Bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

class NorFlash {
  public:
    struct Options {
        bool all_locked = false;  // every erase block starts locked
        // NOR programming: a write only clears bits (the flash holds old AND new), so data
        // written over flash that was not erased reads back wrong, as on the appliance.
        bool nor_program = true;
        // A write is programmed in steps of this many bytes from its start: the parts a power
        // cut can stop it between.
        uint32_t program_unit = 0x1000;
        // MEMGETINFO answers this erase size for a device (mtd index -> bytes); erases still
        // work on the flash's own erase blocks.
        std::map<int, uint32_t> reported_erase_size;
        std::vector<ReadBackFault> readbacks;
        // A read call of a device (mtd index) hands back at most this many bytes, as a driver
        // may: a reader must call again for the rest.
        std::map<int, uint32_t> short_reads;
    };
    // The bytes a write programs go to the flash through this: count written or -errno. The
    // kernel's writes through the caller's own open file (its position, the partition's end).
    using Program = std::function<int64_t(const std::vector<uint8_t> &bytes)>;
    // The bytes a read hands back come from the flash through this, which fills bytes (its size
    // is the count to read) and gives the count read or -errno. The kernel's reads through the
    // caller's own open file (its position, the partition's end).
    using Fetch = std::function<int64_t(std::vector<uint8_t> &bytes)>;

    NorFlash(FlashLayout layout, Options options, FlashMedium &medium, Ledger &ledger);

    // Boot: device N gets the window of the FIS directory entry named like row N of the layout.
    // When no entry of the directory parses, the windows are the layout's rows and BootNote says
    // so. False with *err when the directory cannot be read or names no entry for a row.
    bool Boot(std::string *err);
    std::string BootNote() const { return boot_note_; }
    // Windows given by a driver that keeps its own table, one per row (no directory is read).
    void SetWindows(std::vector<Window> windows) { windows_ = std::move(windows); }
    void SetNorProgram(bool on) { options_.nor_program = on; }

    const FlashLayout &Layout() const { return layout_; }
    FlashMedium &Medium() { return medium_; }
    Window WindowOf(int dev) const { return windows_.at(static_cast<size_t>(dev)); }
    // Moves a device's window (the medium first); 0 or an errno.
    int MoveWindow(int dev, Window w);
    // Whether some erase block of the device's current window is locked.
    bool Locked(int dev) const;
    void AddReadBack(const ReadBackFault &f) { options_.readbacks.push_back(f); }
    bool HasReadBacks() const { return !options_.readbacks.empty(); }
    // Whether the reads of the device are short (Options::short_reads): only those are answered here.
    bool ShortReads(int dev) const { return options_.short_reads.count(dev) != 0; }
    bool HasShortReads() const { return !options_.short_reads.empty(); }
    // The flash's bytes (every view flushed first); empty when they cannot be read.
    std::vector<uint8_t> Read(uint64_t offset, size_t length);

    // The requests of /dev/mtdN (dev = N). writable: the caller's descriptor was opened for
    // writing; a null record: the caller's memory could not be read (EFAULT).
    Answer Info(int dev);  // out: the mtd_info_user record
    Answer Erase(int dev, const erase_info_user *range, bool writable);
    Answer Lock(int dev, const erase_info_user *range, bool writable, bool lock);  // MEMLOCK/MEMUNLOCK
    Answer Resize(int dev, const uint8_t *record /* 8 bytes: start, size */, bool writable);
    Answer FisEntry(int dev, const uint8_t *record /* 28 bytes: name, start, size, datalen */, bool writable);
    // An open of /dev/mtdN: read-back faults act on read-only opens.
    Answer Open(int dev, bool readonly);
    // A read call of len bytes at pos of the device's window (value: bytes read, out: those
    // bytes): at most the device's short-read count. fetch reads them; none: the medium's plain
    // device read.
    Answer Read(int dev, uint64_t pos, size_t len, const Fetch &fetch = nullptr);
    // A write call of data at pos of the device's window (value: bytes written). program puts
    // the bytes to program there; none: the medium's plain device write.
    Answer Write(int dev, uint64_t pos, std::vector<uint8_t> data, const Program &program = nullptr);

  private:
    bool FisWindows(std::map<std::string, Window> *found, std::string *err);
    // Checks of an erase, lock or unlock range; false when the request failed before taking effect.
    bool EraseRange(Answer &a, int dev, const erase_info_user *range, bool writable);
    bool RangeLocked(uint64_t offset, uint64_t length) const;
    void SetLocked(uint64_t offset, uint64_t length, bool locked);

    FlashLayout layout_;
    Options options_;
    FlashMedium &medium_;
    Ledger &ledger_;
    std::vector<Window> windows_;  // one per row of the layout
    std::vector<unsigned> readonly_opens_;
    std::vector<bool> block_locked_;  // one per erase block of the flash
    std::string boot_note_;
};

}  // namespace simk
