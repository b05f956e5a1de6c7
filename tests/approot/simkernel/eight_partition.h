// The eight-partition driver model (FlashLayout::driver_partitions): the driver keeps the
// partition table itself, without a FIS directory, and answers its format, partition and layout
// requests on its whole-flash device /dev/mtd0. It works on the NOR flash model's windows and
// medium. Not thread-safe: the kernel serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nor_flash.h"
#include "sim_ledger.h"

namespace simk {

class EightPartitionDriver {
  public:
    static constexpr size_t kPartitions = 8;

    EightPartitionDriver(NorFlash &flash, Ledger &ledger) : flash_(flash), ledger_(ledger) {}

    // Boot: the windows are the layout's rows as given (the driver's table), and writes land as
    // written (the variant writes with dd over partitions it did not erase).
    void Boot();

    // The requests, on device dev (only mtd0 of an eight-partition layout knows them: else
    // ENOTTY). writable: the caller's descriptor was opened for writing.
    Answer Format(int dev, uint64_t units, bool writable);
    // blocks: kPartitions little-endian 32-bit block counts; null: unreadable (EFAULT).
    Answer Partition(int dev, const uint8_t *blocks, bool writable);
    Answer Layout(int dev);  // out: kPartitions pairs {size, data length}, little-endian words

  private:
    bool Accepts(Answer &a, int dev) const;

    NorFlash &flash_;
    Ledger &ledger_;
};

}  // namespace simk
