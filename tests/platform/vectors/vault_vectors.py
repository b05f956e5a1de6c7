#!/usr/bin/python3
"""Reference values of the key vault, computed apart from the code under test
(hashlib's BLAKE2b and PyNaCl's secret box).

  vault_vectors.py header             C++ header of the machine-input rows and
                                      their hashes, keys and legacy-sealed vaults
                                      (committed as vault_vectors.h)
  vault_vectors.py current ROW HWCAP  the values that depend on the machine's
                                      capability word: "cpu <hex>", "key <hex>"
  vault_vectors.py open ROW HWCAP F   opens vault file F with ROW's current key
                                      and prints the payload in hex (exit 1 when
                                      it does not open)

Key construction: unkeyed BLAKE2b of the given output sizes; the key is the
32-byte hash of serial hash (16), MAC hash (16) and processor hash (16); the
nonce the 24-byte serial hash; the vault the secret box (tag, then the
496-byte ciphertext) of the payload.
"""
import hashlib
import struct
import sys

import nacl.secret

SERIAL = "2011NXR004711\n"
MACS = "0011322a3b4c\n0011322a3b4d\n"
CPU_HEAD = (
    "processor\t: 0\n"
    "model name\t: ARMv7 Processor rev 1 (v7l)\n"
    "BogoMIPS\t: 50.00\n"
    "Features\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpd32 \n"
    "CPU implementer\t: 0x41\n"
    "CPU architecture: 7\n"
    "CPU variant\t: 0x4\n"
    "CPU part\t: 0xc09\n"
    "CPU revision\t: 1\n"
    "\n"
)
CPU_TAIL = (
    "Hardware\t: Marvell Armada 380/385 (Device Tree)\n"
    "Revision\t: 0000\n"
    "Serial\t\t: 0000000000000000\n"
)
CPU_ONE = CPU_HEAD + CPU_TAIL
CPU_TWO = CPU_HEAD + CPU_HEAD.replace("processor\t: 0", "processor\t: 1") + CPU_TAIL
# One line that holds two of the keys: it is fed twice.
CPU_TWO_KEYS = CPU_ONE.replace("CPU revision\t: 1\n", "CPU revision\t: 1 (CPU part 0xc09)\n")
CPU_KEYS = ["CPU implementer", "CPU architecture", "CPU variant", "CPU part", "CPU revision"]

# name, serial (None: no serial entry), interface count entry, MAC list entry,
# /proc/cpuinfo, whether the keys can be derived.
ROWS = [
    ("base", SERIAL, "2\n", MACS, CPU_ONE, True),
    ("uppercase_hex", SERIAL, "2\n", MACS.upper(), CPU_ONE, True),
    ("extra_lines", SERIAL, "1\n", MACS + "not a mac\n", CPU_ONE, True),
    ("two_processors", SERIAL, "2\n", MACS, CPU_TWO, True),
    ("two_keys_on_a_line", SERIAL, "2\n", MACS, CPU_TWO_KEYS, True),
    ("long_serial", "S" * 35 + "\n", "1\n", MACS, CPU_ONE, True),
    ("count_0", SERIAL, "0\n", MACS, CPU_ONE, False),
    ("count_65536", SERIAL, "65536\n", MACS, CPU_ONE, False),
    ("count_abc", SERIAL, "abc\n", MACS, CPU_ONE, False),
    ("mac_11_digits", SERIAL, "2\n", "0011322a3b4\n0011322a3b4d\n", CPU_ONE, False),
    ("mac_13_digits", SERIAL, "2\n", "0011322a3b4c\n0011322a3b4d1\n", CPU_ONE, False),
    ("mac_not_hex", SERIAL, "2\n", "0011322a3b4c\n0011322a3b4g\n", CPU_ONE, False),
    ("no_final_newline", SERIAL, "2\n", MACS[:-1], CPU_ONE, False),
    ("fewer_lines_than_count", SERIAL, "3\n", MACS, CPU_ONE, False),
    ("no_serial", None, "2\n", MACS, CPU_ONE, False),
]

# The payload sealed in the legacy vaults.
PAYLOAD = bytes((i * 7 + 3) % 256 for i in range(496))


def h(data, size):
    return hashlib.blake2b(data, digest_size=size).digest()


def serial_text(serial):
    # The kernel entry is read up to 35 bytes; one trailing newline goes.
    text = serial.encode()[:35]
    return text[:-1] if text.endswith(b"\n") else text


def mac_bytes(count, macs):
    lines = macs.split("\n")
    return b"".join(bytes.fromhex(line) for line in lines[: int(count)])


def cpu_selected(cpuinfo):
    out = b""
    for line in cpuinfo.splitlines(keepends=True):
        for key in CPU_KEYS:
            if key in line:
                out += line.encode()
    return out


def key_of(row, cpu_part):
    _, serial, count, macs, _, _ = row
    return h(h(serial_text(serial), 16) + h(mac_bytes(count, macs), 16) + cpu_part, 32)


def nonce_of(row):
    return h(serial_text(row[1]), 24)


def cpu_hash(row, hwcap):
    return h(cpu_selected(row[4]) + struct.pack("<I", hwcap & 0xFFFFFFFF), 16)


def legacy_key(row):
    return key_of(row, h(row[4].encode(), 16))


def c_string(text):
    if text is None:
        return "nullptr"
    out = '"'
    for ch in text:
        if ch == "\n":
            out += "\\n"
        elif ch == "\t":
            out += "\\t"
        elif ch in '"\\':
            out += "\\" + ch
        else:
            out += ch
    return out + '"'


def header():
    print("// Made by vault_vectors.py (hashlib BLAKE2b, PyNaCl secret box); do not edit.")
    print("#pragma once")
    print()
    print("struct VaultVectorRow {")
    print("    const char *name;")
    print("    const char *serial;       // /proc/sys/kernel/vant_serial, nullptr: absent")
    print("    const char *netifNum;     // /proc/sys/kernel/vant_internal_netif_num")
    print("    const char *macs;         // /proc/sys/kernel/vant_mac_addresses")
    print("    const char *cpuinfo;      // /proc/cpuinfo")
    print("    bool ok;                  // the keys can be derived")
    print("    const char *serial16;     // serial hash, 16 bytes (hex)")
    print("    const char *nonce;        // serial hash, 24 bytes")
    print("    const char *mac16;        // MAC hash")
    print("    const char *cpuSelected;  // the cpuinfo bytes of the processor hash (text)")
    print("    const char *legacyKey;    // the legacy key, 32 bytes")
    print("    const char *legacyVault;  // PAYLOAD sealed with the legacy key, 512 bytes")
    print("};")
    print()
    print("inline constexpr const char *kVaultPayloadHex =")
    print("    %s;" % c_string(PAYLOAD.hex()))
    print()
    print("inline constexpr VaultVectorRow kVaultRows[] = {")
    for row in ROWS:
        name, serial, count, macs, cpuinfo, ok = row
        if ok:
            s16 = h(serial_text(serial), 16).hex()
            nonce = nonce_of(row)
            mac16 = h(mac_bytes(count, macs), 16).hex()
            sel = cpu_selected(cpuinfo).decode()
            lkey = legacy_key(row)
            vault = nacl.secret.SecretBox(lkey).encrypt(PAYLOAD, nonce).ciphertext
            assert len(vault) == 512
            vals = [c_string(s16), c_string(nonce.hex()), c_string(mac16), c_string(sel),
                    c_string(lkey.hex()), c_string(vault.hex())]
        else:
            vals = ['""'] * 6
        print("    {%s, %s, %s, %s, %s, %s," % (c_string(name), c_string(serial), c_string(count),
                                               c_string(macs), c_string(cpuinfo),
                                               "true" if ok else "false"))
        for v in vals:
            print("     %s," % v)
        print("    },")
    print("};")


def find_row(name):
    for row in ROWS:
        if row[0] == name:
            return row
    sys.exit("no row " + name)


def main(argv):
    if argv[1:] == ["header"]:
        header()
        return 0
    if len(argv) == 4 and argv[1] == "current":
        row = find_row(argv[2])
        cpu = cpu_hash(row, int(argv[3], 0))
        print("cpu", cpu.hex())
        print("key", key_of(row, cpu).hex())
        return 0
    if len(argv) == 5 and argv[1] == "open":
        row = find_row(argv[2])
        key = key_of(row, cpu_hash(row, int(argv[3], 0)))
        with open(argv[4], "rb") as f:
            sealed = f.read()
        try:
            payload = nacl.secret.SecretBox(key).decrypt(sealed, nonce_of(row))
        except nacl.exceptions.CryptoError:
            return 1
        print(payload.hex())
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
