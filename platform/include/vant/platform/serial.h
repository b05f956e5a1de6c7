// Serial numbers of the machine (the kernel's entries, the guest instance's
// file, the HA pair's serial) and the node's role in a gluster storage cluster.
#pragma once

// Which of the machine's two serial numbers.
enum SERIAL_KIND : int {
    SERIAL_KIND_DEVICE = 0,  // /proc/sys/kernel/vant_serial
    SERIAL_KIND_CUSTOM = 1,  // /proc/sys/kernel/vant_custom_serial
};

// Role bits of the gluster configuration's "role".
enum : int { GLUSTER_ROLE_STORAGE = 1 };

// 0 with the serial number in szSerial (all zeros and 0x0D00 when it does not
// fit cbSize bytes with its terminator); -1 on failure.
int VANTSerialNumberRead(char *szSerial, int cbSize, SERIAL_KIND kind);
int VANTLocalSerialNumberGet(char *szSerial, int cbSize);
int VANTLocalCustomSerialNumberGet(char *szSerial, int cbSize);
// The serial number this system presents: the pair's while HA runs, none (-1)
// on a dual-head model, the guest instance's on a guest, else the machine's.
int VANTSerialNumberGet(char *szSerial, int cbSize);
// The same for the custom serial number, without the guest step.
int VANTCustomSerialNumberGet(char *szSerial, int cbSize);
// 0: this system never runs as a guest instance.
int VANTIsGuestos();
// 0 with the guest instance's serial number, -1 on failure.
int VANTGuestosSerialNumberGet(char *szSerial, int cbSize);

// The key's value length + 1 from the gluster configuration (value in szValue),
// 0 when the file is absent, -1 on failure.
int VANTGlusterConfKeyGet(const char *szKey, char *szValue, int cbValue);
// The configured role 1..15; 0 when absent or out of range; negative on error.
int VANTGlusterRoleGet();
// The role when the node has joined the fleet and has a gluster_id, else 0; negative on error.
int VANTGlusterNodeRoleGet();
// The gluster_id's length + 1 (szId of at least 64 bytes) when the node has a
// role; 0 when it has none; -1 on error.
int VANTGlusterIdGet(char *szId, int cbId);
// 1 when the node's role has any of the bits, 0 when not, negative on error.
int VANTGlusterRoleTest(int roleBits);
int VANTGlusterIsStorageNode();
