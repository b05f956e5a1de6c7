#include "nor_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mtd/mtd-abi.h>

namespace simk {

// ---- The flash in memory ----

bool MemoryFlash::Read(uint64_t offset, void *data, size_t len)
{
    if (offset > bytes_.size() || len > bytes_.size() - offset) {
        return false;
    }
    memcpy(data, bytes_.data() + offset, len);
    return true;
}

bool MemoryFlash::Write(uint64_t offset, const void *data, size_t len)
{
    if (offset > bytes_.size() || len > bytes_.size() - offset) {
        return false;
    }
    memcpy(bytes_.data() + offset, data, len);
    return true;
}

int64_t MemoryFlash::ReadDevice(int, Window w, uint64_t pos, void *data, size_t len)
{
    const uint64_t n = pos < w.size ? std::min<uint64_t>(len, w.size - pos) : 0;
    return n == 0 || Read(w.offset + pos, data, n) ? static_cast<int64_t>(n) : -EIO;
}

int64_t MemoryFlash::WriteDevice(int, Window w, uint64_t pos, const void *data, size_t len)
{
    if (len != 0 && pos >= w.size) {
        return -ENOSPC;
    }
    const uint64_t n = std::min<uint64_t>(len, w.size - pos);
    return n == 0 || Write(w.offset + pos, data, n) ? static_cast<int64_t>(n) : -EIO;
}

// ---- Boot ----

NorFlash::NorFlash(FlashLayout layout, Options options, FlashMedium &medium, Ledger &ledger)
    : layout_(std::move(layout)), options_(std::move(options)), medium_(medium), ledger_(ledger)
{
    // Lock state belongs to the flash's erase blocks, not to the devices: it survives a resize
    // and is shared by overlapping windows.
    block_locked_.assign(layout_.erase_size != 0 ? layout_.flash_size / layout_.erase_size : 0, options_.all_locked);
    readonly_opens_.assign(layout_.parts.size(), 0);
    for (const PartitionSpec &p : layout_.parts) {
        windows_.push_back({p.offset, p.size});
    }
}

bool NorFlash::Boot(std::string *err)
{
    // The partitions are where the FIS directory says. A directory with no entry that parses
    // (its block erased by a cut between the erase and the write of a rewrite) gives way to the
    // table the kernel was built with.
    std::map<std::string, Window> found;
    if (!FisWindows(&found, err)) {
        return false;
    }
    if (found.empty()) {
        for (const PartitionSpec &p : layout_.parts) {
            found.emplace(p.name, Window{p.offset, p.size});
        }
        char note[128];
        snprintf(note, sizeof note, "no readable FIS directory at 0x%x: partitions from the built-in table",
                 layout_.parts.at(layout_.fis_index).offset);
        boot_note_ = note;
    }
    std::vector<Window> windows;
    for (const PartitionSpec &p : layout_.parts) {
        auto it = found.find(p.name);
        if (it == found.end()) {
            *err = "no FIS entry for " + p.name;
            return false;
        }
        windows.push_back(it->second);
    }
    windows_ = std::move(windows);
    return true;
}

bool NorFlash::FisWindows(std::map<std::string, Window> *found, std::string *err)
{
    const PartitionSpec &fis = layout_.parts.at(layout_.fis_index);
    std::vector<uint8_t> dir(fis.size);
    if (!medium_.Read(fis.offset, dir.data(), dir.size())) {
        *err = "cannot read the FIS directory";
        return false;
    }
    // Entries up to the first erased one; an entry parses when its name is 1 to 15 printable
    // characters ended by NUL.
    for (size_t off = 0; off + 256 <= dir.size() && dir[off] != 0xFF; off += 256) {
        const uint8_t *name = &dir[off];
        const size_t len = strnlen(reinterpret_cast<const char *>(name), 16);
        if (len == 0 || len == 16 || std::any_of(name, name + len, [](uint8_t c) { return c < 0x20 || c > 0x7E; })) {
            continue;
        }
        FisRecord r = DecodeFisEntry(&dir[off]);
        found->emplace(r.name, Window{r.flash_base, r.size});
    }
    return true;
}

// ---- State ----

int NorFlash::MoveWindow(int dev, Window w)
{
    const int e = medium_.MoveWindow(dev, w);
    if (e == 0) {
        windows_.at(static_cast<size_t>(dev)) = w;
    }
    return e;
}

bool NorFlash::Locked(int dev) const
{
    const Window w = WindowOf(dev);
    return RangeLocked(w.offset, w.size);
}

std::vector<uint8_t> NorFlash::Read(uint64_t offset, size_t length)
{
    medium_.Flush();
    std::vector<uint8_t> v(length);
    if (!medium_.Read(offset, v.data(), length)) {
        v.clear();
    }
    return v;
}

bool NorFlash::RangeLocked(uint64_t offset, uint64_t length) const
{
    const uint64_t E = layout_.erase_size;
    for (uint64_t b = offset / E; length != 0 && b <= (offset + length - 1) / E && b < block_locked_.size(); ++b) {
        if (block_locked_[b]) {
            return true;
        }
    }
    return false;
}

void NorFlash::SetLocked(uint64_t offset, uint64_t length, bool locked)
{
    const uint64_t E = layout_.erase_size;
    for (uint64_t b = offset / E; length != 0 && b <= (offset + length - 1) / E && b < block_locked_.size(); ++b) {
        block_locked_[b] = locked;
    }
}

// ---- Requests ----

Answer NorFlash::Info(int dev)
{
    Answer a{.request = "MEMGETINFO"};
    mtd_info_user info{};
    info.type = MTD_NORFLASH;
    info.flags = MTD_CAP_NORFLASH;
    info.size = static_cast<uint32_t>(WindowOf(dev).size);
    info.erasesize = static_cast<uint32_t>(layout_.erase_size);
    const auto reported = options_.reported_erase_size.find(dev);
    if (reported != options_.reported_erase_size.end()) {
        info.erasesize = reported->second;
    }
    info.writesize = 1;
    a.record = "size=" + Hex(info.size) + " erasesize=" + Hex(info.erasesize);
    if (!ledger_.Faulted(a, dev)) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&info);
        a.out.assign(p, p + sizeof info);
    }
    return a;
}

bool NorFlash::EraseRange(Answer &a, int dev, const erase_info_user *ei, bool writable)
{
    const uint64_t E = layout_.erase_size;
    if (ei == nullptr) {
        a.Fail(EFAULT);
        return false;
    }
    a.record = "start=" + Hex(ei->start) + " length=" + Hex(ei->length);
    const uint64_t end = uint64_t{ei->start} + ei->length;
    if (ledger_.Faulted(a, dev)) {
        return false;
    }
    if (!writable) {
        a.Fail(EPERM);
        return false;
    }
    if (ei->length == 0 || end > WindowOf(dev).size || ei->start % E != 0 || ei->length % E != 0) {
        // Erase, lock and unlock address whole erase blocks of the device.
        a.Fail(EINVAL);
        return false;
    }
    return true;
}

Answer NorFlash::Erase(int dev, const erase_info_user *ei, bool writable)
{
    Answer a{.request = "MEMERASE"};
    if (!EraseRange(a, dev, ei, writable)) {
        return a;
    }
    const Window w = WindowOf(dev);
    if (RangeLocked(w.offset + ei->start, ei->length)) {
        a.Fail(EROFS);
        return a;
    }
    // Block by block: a power cut may stop the erase after any of them.
    const uint64_t E = layout_.erase_size;
    const unsigned blocks = static_cast<unsigned>(ei->length / E);
    a.parts = blocks - 1;
    const unsigned done = ledger_.StepsBeforeCut(blocks);
    const uint64_t length = done * E;
    if (done != blocks) {
        a.record += " cut=" + std::to_string(done) + "/" + std::to_string(a.parts);
    }
    std::vector<uint8_t> ff(length, 0xFF);
    medium_.Flush();
    if (!medium_.Write(w.offset + ei->start, ff.data(), ff.size())) {
        a.Fail(EIO);
    }
    medium_.Flush();
    return a;
}

Answer NorFlash::Lock(int dev, const erase_info_user *ei, bool writable, bool lock)
{
    Answer a{.request = lock ? "MEMLOCK" : "MEMUNLOCK"};
    if (EraseRange(a, dev, ei, writable)) {
        // The erase blocks of the range, wherever the device's window lies now.
        SetLocked(WindowOf(dev).offset + ei->start, ei->length, lock);
    }
    return a;
}

Answer NorFlash::Resize(int dev, const uint8_t *rec, bool writable)
{
    Answer a{.request = "PARTSIZE"};
    const uint64_t E = layout_.erase_size;
    if (rec == nullptr) {
        a.Fail(EFAULT);
        return a;
    }
    const uint64_t start = Le32(rec), size = Le32(rec + 4);
    a.record = "start=" + Hex(start) + " size=" + Hex(size);
    if (ledger_.Faulted(a, dev)) {
        return a;
    }
    if (!writable) {
        a.Fail(EPERM);
        return a;
    }
    if (size == 0 || start % E != 0 || size % E != 0 || start + size > layout_.flash_size) {
        a.Fail(EINVAL);
        return a;
    }
    if (const int e = MoveWindow(dev, {start, size}); e != 0) {
        a.Fail(e);
    }
    return a;
}

Answer NorFlash::FisEntry(int dev, const uint8_t *rec, bool writable)
{
    Answer a{.request = "FISENTRY"};
    if (rec == nullptr) {
        a.Fail(EFAULT);
        return a;
    }
    std::string ename(reinterpret_cast<const char *>(rec), strnlen(reinterpret_cast<const char *>(rec), 16));
    const uint32_t start = Le32(rec + 16), size = Le32(rec + 20), datalen = Le32(rec + 24);
    a.record = "name=" + ename + " start=" + Hex(start) + " size=" + Hex(size) + " datalen=" + Hex(datalen);
    if (ledger_.Faulted(a, dev)) {
        return a;
    }
    if (!writable) {
        a.Fail(EPERM);
        return a;
    }
    // The driver keeps the directory in the FIS partition's current window; a layout without
    // one (the eight-partition driver's) has no entry to find.
    if (layout_.fis_index >= windows_.size()) {
        a.Fail(ENOENT);
        return a;
    }
    const Window w = WindowOf(static_cast<int>(layout_.fis_index));
    medium_.Flush();
    uint64_t at = 0;
    bool found = false;
    for (uint64_t off = 0; off + 256 <= w.size && !found; off += 256) {
        uint8_t e[256];
        if (!medium_.Read(w.offset + off, e, sizeof e) || e[0] == 0xFF) {
            break;
        }
        if (strncmp(reinterpret_cast<const char *>(e), reinterpret_cast<const char *>(rec), 16) == 0) {
            found = true;
            at = w.offset + off;
        }
    }
    if (!found) {
        a.Fail(ENOENT);
        return a;
    }
    // NOR flash cannot change the words in place: the driver reads the erase block holding the
    // entry, erases it and writes it back with the new words. A power cut between the erase
    // and the write leaves the block erased (part 1).
    const uint64_t E = layout_.erase_size;
    const uint64_t block = at / E * E;
    std::vector<uint8_t> bytes(E);
    if (!medium_.Read(block, bytes.data(), bytes.size())) {
        a.Fail(EIO);
        return a;
    }
    for (const auto &[field, value] : {std::pair<uint64_t, uint32_t>{16, start}, {24, size}, {32, datalen}}) {
        for (uint64_t i = 0; i < 4; ++i) {
            bytes[at - block + field + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    a.parts = 1;
    const std::vector<uint8_t> erased(E, 0xFF);
    bool ok = medium_.Write(block, erased.data(), erased.size());
    if (ledger_.StepsBeforeCut(2) == 2) {
        ok = ok && medium_.Write(block, bytes.data(), bytes.size());
    } else {
        a.record += " cut=1/1";
    }
    if (!ok) {
        a.Fail(EIO);
    }
    medium_.Flush();
    return a;
}

Answer NorFlash::Open(int dev, bool readonly)
{
    Answer a{.request = "OPEN", .record = readonly ? "flags=ro" : "flags=rw"};
    if (!readonly) {
        return a;
    }
    const Window w = WindowOf(dev);
    const unsigned nth = ++readonly_opens_.at(static_cast<size_t>(dev));
    for (const ReadBackFault &f : options_.readbacks) {
        if (f.device == dev && f.nth == nth && f.offset < w.size) {
            uint8_t b = 0;
            medium_.Flush();
            medium_.Read(w.offset + f.offset, &b, 1);
            b ^= 0x5A;
            medium_.Write(w.offset + f.offset, &b, 1);
            medium_.Flush();
            a.record += " flipped=" + Hex(f.offset);
        }
    }
    return a;
}

Answer NorFlash::Read(int dev, uint64_t pos, size_t len, const Fetch &fetch)
{
    Answer a{.request = "READ", .record = "offset=" + Hex(pos) + " length=" + Hex(len)};
    const auto shortRead = options_.short_reads.find(dev);
    std::vector<uint8_t> bytes(shortRead == options_.short_reads.end() ? len
                                                                       : std::min<size_t>(len, shortRead->second));
    const int64_t got = fetch ? fetch(bytes) : medium_.ReadDevice(dev, WindowOf(dev), pos, bytes.data(), bytes.size());
    if (got < 0) {
        a.Fail(static_cast<int>(-got));
        return a;
    }
    bytes.resize(static_cast<size_t>(got));
    a.value = got;
    a.out = std::move(bytes);
    return a;
}

Answer NorFlash::Write(int dev, uint64_t pos, std::vector<uint8_t> data, const Program &program)
{
    Answer a{.request = "WRITE", .record = "offset=" + Hex(pos) + " length=" + Hex(data.size())};
    const Window win = WindowOf(dev);
    const uint64_t inside = pos < win.size ? std::min<uint64_t>(data.size(), win.size - pos) : 0;
    int err = 0;
    bool refused = ledger_.FaultFires("WRITE", dev, &err);
    if (!refused && RangeLocked(win.offset + pos, inside)) {
        err = EPERM;
        refused = true;
    }
    if (refused) {
        // A failing write, or one into a locked erase block, changes nothing.
        a.Fail(err);
        return a;
    }
    // Programming clears the bits that are 0 in the data; bits already 0 stay 0. The flash is
    // read through the device's own view: the caller's descriptor may be write-only.
    // Programmed unit by unit: a power cut may stop it after any of them.
    const uint64_t unit = options_.program_unit == 0 ? 1 : options_.program_unit;
    const unsigned units = static_cast<unsigned>((inside + unit - 1) / unit);
    const unsigned parts = units == 0 ? 0 : units - 1;
    const unsigned done = ledger_.StepsBeforeCut(units);
    std::string cut;
    if (done != units) {
        data.resize(done * unit);
        cut = " cut=" + std::to_string(done) + "/" + std::to_string(parts);
    }
    std::vector<uint8_t> old(options_.nor_program ? data.size() : 0);
    const int64_t have = old.empty() ? 0 : medium_.ReadDevice(dev, win, pos, old.data(), old.size());
    for (int64_t i = 0; i < have; ++i) {
        data[static_cast<size_t>(i)] &= old[static_cast<size_t>(i)];
    }
    const int64_t w = program ? program(data) : medium_.WriteDevice(dev, win, pos, data.data(), data.size());
    // Every view of the flash (the other devices, overlapping windows, the image) sees it now.
    medium_.Flush();
    a.record += cut;
    if (w < 0) {
        a.Fail(static_cast<int>(-w));
    } else {
        a.value = w;
        a.parts = parts;
    }
    return a;
}

}  // namespace simk
