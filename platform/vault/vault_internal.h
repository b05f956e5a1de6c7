// Pieces shared by the key vault's source files (platform-internal).
#pragma once

#include <sodium.h>

#include <cstddef>

#include "vant/platform/vault.h"

namespace vant::platform {

// A buffer of key material, wiped when it goes out of scope.
template <size_t N> struct WipedBytes {
    unsigned char b[N] = {};
    WipedBytes() = default;
    WipedBytes(const WipedBytes &) = delete;
    WipedBytes &operator=(const WipedBytes &) = delete;
    ~WipedBytes() { sodium_memzero(b, N); }
};

// The key of older vaults: as the machine key, but with a hash of every line
// of /proc/cpuinfo for the processor part.
int VaultGetLegacyKey(unsigned char *key);

}  // namespace vant::platform
