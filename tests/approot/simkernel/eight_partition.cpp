/*
 * Emulates a flash driver that splits the chip into eight windows. Boot opens one window per
 * layout partition and turns off NOR programming. Format, Partition and Layout first go through
 * Accepts: the layout must be driver-partitioned with exactly eight parts and the call must be on
 * device 0, otherwise the answer is ENOTTY. Each then describes the request in the record and
 * consults the ledger for an injected fault. Format and Partition return EPERM when not writable,
 * and only after these checks change the flash.
 */
#include "eight_partition.h"

#include <vector>

namespace simk {

void EightPartitionDriver::Boot()
{
    std::vector<Window> windows;
    for (const PartitionSpec &p : flash_.Layout().parts) {
        windows.push_back({p.offset, p.size});
    }
    flash_.SetWindows(std::move(windows));
    flash_.SetNorProgram(false);
}

bool EightPartitionDriver::Accepts(Answer &a, int dev) const
{
    // Only the eight-partition driver knows the requests, and only on its whole-flash device.
    const FlashLayout &l = flash_.Layout();
    if (!l.driver_partitions || dev != 0 || l.parts.size() != kPartitions) {
        a.Fail(ENOTTY);
        return false;
    }
    return true;
}

Answer EightPartitionDriver::Format(int dev, uint64_t units, bool writable)
{
    Answer a{.request = "FORMAT"};
    if (!Accepts(a, dev)) {
        return a;
    }
    // The unit count comes by value.
    a.record = "units=" + std::to_string(units);
    if (ledger_.Faulted(a, dev)) {
        return a;
    }
    if (!writable) {
        a.Fail(EPERM);
        return a;
    }
    const FlashLayout &l = flash_.Layout();
    // The count must equal the number of erase blocks: a 1 MiB flash with 64 KiB erase blocks
    // needs units=16.
    if (units != l.flash_size / l.erase_size) {
        a.Fail(EINVAL);
        return a;
    }
    // The whole flash is erased; lock state is not consulted.
    FlashMedium &m = flash_.Medium();
    std::vector<uint8_t> ff(l.flash_size, 0xFF);
    m.Flush();
    if (!m.Write(0, ff.data(), ff.size())) {
        a.Fail(EIO);
    }
    m.Flush();
    return a;
}

Answer EightPartitionDriver::Partition(int dev, const uint8_t *rec, bool writable)
{
    Answer a{.request = "PARTITION"};
    if (!Accepts(a, dev)) {
        return a;
    }
    if (rec == nullptr) {
        a.Fail(EFAULT);
        return a;
    }
    uint64_t sum = 0;
    bool empty = false;
    a.record = "blocks=";
    for (size_t j = 0; j < kPartitions; ++j) {
        const uint32_t n = Le32(rec + 4 * j);
        if (j != 0) {
            a.record += ',';
        }
        a.record += std::to_string(n);
        sum += n;
        empty = empty || n == 0;
    }
    if (ledger_.Faulted(a, dev)) {
        return a;
    }
    if (!writable) {
        a.Fail(EPERM);
        return a;
    }
    // More blocks than the flash has; an empty partition cannot be made either.
    const uint64_t E = flash_.Layout().erase_size;
    // For example, eight counts of 2 need 16 blocks, which fits a 16-block flash exactly. Any zero
    // count fails.
    if (empty || sum > flash_.Layout().flash_size / E) {
        a.Fail(EINVAL);
        return a;
    }
    uint64_t start = 0;
    // Windows are laid end to end from offset 0 in partition order, so partition j starts at the
    // sum of the earlier sizes.
    for (size_t j = 0; j < kPartitions; ++j) {
        const uint64_t size = Le32(rec + 4 * j) * E;
        if (const int e = flash_.MoveWindow(static_cast<int>(j), {start, size}); e != 0) {
            a.Fail(e);
            return a;
        }
        start += size;
    }
    return a;
}

Answer EightPartitionDriver::Layout(int dev)
{
    Answer a{.request = "LAYOUT"};
    if (!Accepts(a, dev)) {
        return a;
    }
    // {size, data length} per partition; the data length is the offset after the last byte that
    // is not 0xFF.
    uint8_t out[8 * kPartitions] = {};
    FlashMedium &m = flash_.Medium();
    m.Flush();
    for (size_t j = 0; j < kPartitions; ++j) {
        const Window w = flash_.WindowOf(static_cast<int>(j));
        std::vector<uint8_t> bytes(w.size);
        uint64_t datalen = 0;
        if (m.Read(w.offset, bytes.data(), bytes.size())) {
            for (datalen = w.size; datalen > 0 && bytes[datalen - 1] == 0xFF; --datalen) {
            }
        }
        for (int i = 0; i < 4; ++i) {
            out[8 * j + i] = static_cast<uint8_t>(w.size >> (8 * i));
            out[8 * j + 4 + i] = static_cast<uint8_t>(datalen >> (8 * i));
        }
        if (j != 0) {
            a.record += ' ';
        }
        a.record += Hex(w.size) + "/" + Hex(datalen);
    }
    // A faulted answer keeps its record but returns no bytes.
    if (!ledger_.Faulted(a, dev)) {
        a.out.assign(out, out + sizeof out);
    }
    return a;
}

}  // namespace simk
