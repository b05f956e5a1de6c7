// Small helpers of the HA library: line files, environment, formatting,
// interface names, host names and executable paths.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// 1 when a line of the file, trimmed, equals text; else 0.
int HAFileHasLine(const char *path, const char *text);
// Moves the file's first line (line end kept when it fits) into buffer and
// rewrites the file without it; 0, or -1 with the file unchanged.
int HAFilePopFirstLine(const char *path, char *buffer, int length);
// Puts the Twinfold package's directories into PATH and sets OCF_ROOT; 0 or -1.
int HAEnvSetup();
// The formatted text, at most 4095 characters.
std::string HAStringPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf into buffer; the length, or -1 when the text did not fit or failed.
int HASnprintf(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Interface kinds.
enum HA_IF_TYPE : int {
    HA_IF_ETH = 0,
    HA_IF_BOND = 1,
    HA_IF_OVS_ETH = 2,
    HA_IF_OVS_BOND = 3,
    HA_IF_UNKNOWN = 4,
};
int HAIfType(const char *name);
// Kind and LAN index of an interface name (e.g. ovs_bond11: 3 and 11); 0 or -1.
int HAIfIndexParse(const char *name, int *kind, int *index);

// Host names: buffers of 64 bytes. 1 found, 0 empty, -1 failure.
enum : int { HA_HOSTNAME_SIZE = 64 };
int HAGetOriginalHostname(char *buffer);
std::string HAGetHostnameString();
int HANetLnxGetHostname(char *buffer);

// Executable path of a process into buffer (terminated); 0, or -1 (also when
// it does not fit in size - 1 bytes).
int HAProcExeName(pid_t pid, char *buffer, size_t size);
