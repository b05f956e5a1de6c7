// Machine inputs of the key vault inside an appliance root, and the reference
// script's answers (vault_vectors.py, whose path the including target passes
// as VAULT_VECTORS_SCRIPT).
#pragma once

#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "approot_fixture.h"
#include "vault_vectors.h"

namespace vault_fixture {

inline std::string Hex(const unsigned char *p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

inline std::string Bytes(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline const VaultVectorRow &Row(const std::string &name)
{
    for (const auto &row : kVaultRows)
        if (name == row.name)
            return row;
    ADD_FAILURE() << "no row " << name;
    return kVaultRows[0];
}

// The capability word as the code under test sees it (the emulator's under qemu-arm).
inline std::string HwCap() { return std::to_string(getauxval(AT_HWCAP) & 0xFFFFFFFFul); }

// The script's values for this machine's capability word: "cpu" and "key".
inline std::string Current(const VaultVectorRow &row, const std::string &what)
{
    approot::Captured c =
        approot::RunCaptured({"/usr/bin/python3", VAULT_VECTORS_SCRIPT, "current", row.name, HwCap()});
    EXPECT_EQ(c.status, 0) << c.err;
    const std::string tag = what + " ";
    auto pos = c.out.find(tag);
    if (pos == std::string::npos)
        return "";
    return c.out.substr(pos + tag.size(), c.out.find('\n', pos) - pos - tag.size());
}

// The payload (hex) of the vault at path opened by the script with the row's
// current key; nullopt when it does not open.
inline std::optional<std::string> OpenedByScript(const VaultVectorRow &row, const std::string &path)
{
    approot::Captured c =
        approot::RunCaptured({"/usr/bin/python3", VAULT_VECTORS_SCRIPT, "open", row.name, HwCap(), path});
    if (c.status != 0)
        return std::nullopt;
    std::string hex = c.out;
    while (!hex.empty() && hex.back() == '\n')
        hex.pop_back();
    return hex;
}

// Puts a row's machine inputs in place: the kernel entries, and its processor
// description bound over /proc/cpuinfo for as long as bound holds the mount.
inline void Machine(const VaultVectorRow &row, std::optional<approot::ScopedMount> &bound)
{
    const std::string k = "/proc/sys/kernel/";
    const char *fixture = "/.approot/cpuinfo";
    if (row.serial)
        EXPECT_TRUE(approot::WriteFile(k + "vant_serial", row.serial));
    else
        unlink((k + "vant_serial").c_str());
    EXPECT_TRUE(approot::WriteFile(k + "vant_internal_netif_num", row.netifNum));
    EXPECT_TRUE(approot::WriteFile(k + "vant_mac_addresses", row.macs));
    EXPECT_TRUE(approot::WriteFile(fixture, row.cpuinfo));
    bound.reset();
    bound.emplace(approot::ScopedMount::Bind(fixture, "/proc/cpuinfo"));
    EXPECT_TRUE(bound->ok());
    EXPECT_EQ(approot::ReadFile("/proc/cpuinfo"), row.cpuinfo);
}

}  // namespace vault_fixture
