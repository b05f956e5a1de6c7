// Key material of the key vault, derived from this machine's identity every
// time it is needed; nothing is stored.
#include <fcntl.h>
#include <sodium.h>
#include <sys/auxv.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "vant/core/owners.h"
#include "vant/platform/serial.h"
#include "vault_internal.h"

namespace {

using vant::platform::WipedBytes;

constexpr const char *kNetifNumPath = "/proc/sys/kernel/vant_internal_netif_num";
constexpr const char *kMacAddressesPath = "/proc/sys/kernel/vant_mac_addresses";
constexpr const char *kCpuInfoPath = "/proc/cpuinfo";
constexpr unsigned kMaxInterfaces = 65535;
constexpr size_t kMacSize = 6;
constexpr size_t kPartSize = 16;  // each hash that goes into a key
// The serial number is read into a buffer of this size (at most 35 characters).
constexpr size_t kSerialBufferSize = 36;

// The /proc/cpuinfo lines whose text makes the processor part of the key.
constexpr const char *kCpuKeys[] = {"CPU implementer", "CPU architecture", "CPU variant", "CPU part", "CPU revision"};

bool LengthOk(size_t length) { return length >= VAULT_HASH_MIN && length <= VAULT_HASH_MAX; }

// The whole content of a file; false when it cannot be opened or read, or
// memory runs short (no exception leaves the library).
bool ReadWhole(const char *path, std::string &content)
{
    VLIBIFd fd(open(path, O_RDONLY | O_CLOEXEC));
    return fd.Valid() && VLIBIReadFd(fd.Get(), &content);
}

// Calls fn(line) for every line of text, each with its line end (the last one
// may have none).
template <typename Fn> void ForEachLine(const std::string &text, Fn fn)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        fn(text.data() + start, end - start);
        start = end;
    }
}

// A parsed number of interfaces, 0 when the entry holds none.
unsigned ReadInterfaceCount(FILE *f)
{
    unsigned count = 0;
    if (fscanf(f, "%u", &count) != 1)
        return 0;
    return count;
}

struct SodiumFree {
    void operator()(unsigned char *p) const { sodium_free(p); }
};

int HashCpuInfo(unsigned char *out, size_t length, bool legacy)
{
    if (!LengthOk(length))
        return 0;
    crypto_generichash_state state;
    if (crypto_generichash_init(&state, nullptr, 0, length) != 0)
        return 0;
    std::string cpuinfo;
    if (!ReadWhole(kCpuInfoPath, cpuinfo))
        return 0;
    ForEachLine(cpuinfo, [&](const char *line, size_t size) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(line);
        if (legacy) {
            crypto_generichash_update(&state, bytes, size);
            return;
        }
        std::string_view text(line, size);
        for (const char *key : kCpuKeys)
            if (text.find(key) != std::string_view::npos)
                crypto_generichash_update(&state, bytes, size);
    });
    if (!legacy) {
        errno = 0;
        unsigned long hwcap = getauxval(AT_HWCAP);
        if (hwcap == 0 && errno == ENOENT)
            return 0;
        // Exactly four bytes, the low 32 bits in little-endian order, on every target.
        const uint32_t word = static_cast<uint32_t>(hwcap);
        const unsigned char le[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                     static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
        crypto_generichash_update(&state, le, sizeof(le));
    }
    return crypto_generichash_final(&state, out, length) == 0;
}

int HashCpuInfoLegacy(unsigned char *out, size_t length) { return HashCpuInfo(out, length, true); }

// The streamed 32-byte hash over serial part, MAC part and processor part.
int DeriveKey(unsigned char *key, bool legacy)
{
    crypto_generichash_state state;
    if (crypto_generichash_init(&state, nullptr, 0, VAULT_KEY_SIZE) != 0)
        return 0;
    WipedBytes<kPartSize> part;
    int (*const parts[])(unsigned char *, size_t) = {VaultHashSerial, VaultHashMacAddresses,
                                                     legacy ? HashCpuInfoLegacy : VaultHashCpuInfo};
    int ok = 1;
    for (auto *hash : parts) {
        sodium_memzero(part.b, sizeof(part.b));
        if (!hash(part.b, sizeof(part.b))) {
            ok = 0;
            break;
        }
        crypto_generichash_update(&state, part.b, sizeof(part.b));
    }
    if (ok)
        ok = crypto_generichash_final(&state, key, VAULT_KEY_SIZE) == 0;
    sodium_memzero(&state, sizeof(state));
    return ok;
}

}  // namespace

int VaultHashSerial(unsigned char *out, size_t length)
{
    if (!LengthOk(length))
        return 0;
    WipedBytes<kSerialBufferSize> serial;
    if (VANTLocalSerialNumberGet(reinterpret_cast<char *>(serial.b), static_cast<int>(sizeof(serial.b))) != 0)
        return 0;
    const size_t size = strnlen(reinterpret_cast<const char *>(serial.b), sizeof(serial.b));
    return crypto_generichash(out, length, serial.b, size, nullptr, 0) == 0;
}

int VaultGetSerialKeyPart(unsigned char *out, size_t length) { return VaultHashSerial(out, length); }

int VaultGetNonce(unsigned char *out, size_t length) { return VaultHashSerial(out, length); }

int VaultHashMacAddresses(unsigned char *out, size_t length)
{
    if (!LengthOk(length))
        return 0;
    unsigned count = 0;
    {
        VLIBIStream f(fopen(kNetifNumPath, "re"));
        if (!f)
            return 0;
        count = ReadInterfaceCount(f.get());
    }
    if (count < 1 || count > kMaxInterfaces)
        return 0;
    const size_t size = static_cast<size_t>(count) * kMacSize;
    std::unique_ptr<unsigned char, SodiumFree> macs(static_cast<unsigned char *>(sodium_malloc(size)));
    if (!macs)
        return 0;
    std::string text;
    if (!ReadWhole(kMacAddressesPath, text))
        return 0;
    size_t filled = 0, pos = 0;
    for (unsigned i = 0; i < count; ++i) {
        // Exactly twelve hexadecimal digits and the line end.
        size_t end = text.find('\n', pos);
        if (end == std::string::npos || end - pos != 12)
            return 0;
        for (size_t k = pos; k < end; ++k)
            if (!isxdigit(static_cast<unsigned char>(text[k])))
                return 0;
        unsigned v[kMacSize];
        if (sscanf(text.c_str() + pos, "%02x%02x%02x%02x%02x%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
            return 0;
        for (unsigned b : v)
            macs.get()[filled++] = static_cast<unsigned char>(b);
        pos = end + 1;
    }
    return crypto_generichash(out, length, macs.get(), size, nullptr, 0) == 0;
}

int VaultHashCpuInfo(unsigned char *out, size_t length) { return HashCpuInfo(out, length, false); }

int VaultGetKey(unsigned char *key) { return DeriveKey(key, false); }

namespace vant::platform {

int VaultGetLegacyKey(unsigned char *key) { return DeriveKey(key, true); }

}  // namespace vant::platform
