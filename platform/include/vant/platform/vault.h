// The machine-bound key vault: 496 bytes of secret payload in a secret box
// (XSalsa20-Poly1305) whose key is derived at run time from this machine's
// identity (serial number, MAC addresses, processor description). A legacy
// key, which hashes all of /proc/cpuinfo, opens older vaults so that their
// payload can be sealed again with the current key.
//
// Every function returns non-zero on success and 0 on failure and reports
// through the system log only. The caller runs sodium_init first.
#pragma once

#include <cstddef>

inline constexpr const char *VAULT_DIR = "/.system_info";
inline constexpr const char *VAULT_PATH = "/.system_info/Sone.9";
inline constexpr size_t VAULT_PAYLOAD_SIZE = 496;
inline constexpr size_t VAULT_TAG_SIZE = 16;
inline constexpr size_t VAULT_KEY_SIZE = 32;
inline constexpr size_t VAULT_NONCE_SIZE = 24;
// Output lengths the hash functions accept.
inline constexpr size_t VAULT_HASH_MIN = 16;
inline constexpr size_t VAULT_HASH_MAX = 64;

// The vault file: exactly these 512 bytes, regular, root:root, mode 0400.
struct VAULT_FILE {
    unsigned char tag[VAULT_TAG_SIZE];         // authentication tag of the secret box
    unsigned char sealed[VAULT_PAYLOAD_SIZE];  // the sealed payload
};
static_assert(sizeof(VAULT_FILE) == 512, "the vault file is 512 bytes");

// Always 1.
int VaultOpen();
// 1 when the vault opens with the current machine key and the nonce.
int VaultIsNewKey();
// Opens the vault with the legacy key into payload (length must be 496).
int VaultLoadLegacy(unsigned char *payload, size_t length);
// Seals payload (length must be 496) with the current key and replaces the vault
// (a synced copy renamed over it): 1 once the new vault stands at its path, also
// when only the sync of its folder after the rename failed (logged); 0, the old
// vault left as it was, otherwise.
int VaultFlush(const unsigned char *payload, size_t length);
// Sets the vault file's owner (0:0) and mode (0400); always 1.
int VaultClose();

// The current machine key (32 bytes).
int VaultGetKey(unsigned char *key);
// The serial hash of the given length (16..64): key part and nonce.
int VaultGetSerialKeyPart(unsigned char *out, size_t length);
int VaultGetNonce(unsigned char *out, size_t length);
// Hashes of the machine inputs, of the given output length (16..64).
int VaultHashSerial(unsigned char *out, size_t length);
int VaultHashMacAddresses(unsigned char *out, size_t length);
int VaultHashCpuInfo(unsigned char *out, size_t length);
