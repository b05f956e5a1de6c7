// Helpers of the HA library: line files, the package environment, formatting,
// interface names, the original host name and executable paths.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ha_base_internal.h"
#include "ha_fixed_internal.h"
#include "vant/core/error.h"
#include "vant/core/owners.h"
#include "vant/core/string.h"
#include "vant/core/support.h"
#include "vant/ha/util.h"

namespace {

constexpr char kFile[] = "util";

// Puts entry in front of path unless "entry:" is already in it; an empty path
// becomes entry alone (no empty entry, which would stand for the current folder).
void PrependEntry(std::string &path, const std::string &entry)
{
    if (path.find(entry + ":") != std::string::npos)
        return;
    path = path.empty() ? entry : entry + ":" + path;
}

// This machine's host name from before it joined the pair, kept by the HA
// package in /tmp and, lasting, in its own folder.
constexpr char kOriginalName[] = "/tmp/.ha.hostname.original";
constexpr char kSavedOriginalName[] = "/var/lib/ha/ha.hostname.original";

enum class NameFile {
    Name,     // a name was read
    Empty,    // the file is there, its first line empty or unreadable
    Absent,   // nothing there, or another user's file in /tmp
    Refused,  // a FIFO, socket, device or folder stands there
};

// The first line of a host-name file without one line end ("\n" or "\r\n"),
// at most 63 bytes.
NameFile ReadNameFile(const char *path, char (&line)[HA_HOSTNAME_SIZE])
{
    HAIErrKeep keep;
    VLIBIStream fp(HAIOpenRead(path));
    if (!fp && errno == ENOENT)
        return NameFile::Absent;
    if (!fp) {
        // The refusal's error state stays for the caller's message.
        keep.Drop();
        HA_ERR("Refused %s: %m", path);
        return NameFile::Refused;
    }
    memset(line, 0, sizeof(line));
    if (!fgets(line, sizeof(line), fp.get()))
        return NameFile::Empty;
    size_t n = strlen(line);
    if (n && line[n - 1] == '\n')
        line[--n] = 0;
    if (n && line[n - 1] == '\r')
        line[--n] = 0;
    return n ? NameFile::Name : NameFile::Empty;
}

}  // namespace

int HAFileHasLine(const char *path, const char *text)
{
    if (!path || !text)
        return 0;
    VLIBIStream fp;
    {
        HAIErrKeep keep;  // a list that cannot be read is only a "no"
        fp.reset(HAIOpenRead(path));
    }
    if (!fp)
        return 0;
    char line[1024];
    while (fgets(line, sizeof(line), fp.get())) {
        char trimmed[1024] = {};
        VLIBCStrTrim(line, trimmed, nullptr);
        if (trimmed[0] && strcmp(trimmed, text) == 0)
            return 1;
    }
    return 0;
}

int HAFilePopFirstLine(const char *path, char *buffer, int length)
{
    if (!path || !buffer || length <= 0) {
        HA_BAD_ARG();
        return -1;
    }
    VLIBIStream in;
    {
        HAIErrKeep keep;  // an unreadable file is reported by the result alone
        in.reset(HAIOpenRead(path));
    }
    if (!in)
        return -1;
    vant_file::TempFile temp;
    if (temp.Open(path) != 0) {
        VANT_ERR_SET(VERR_OPEN);
        return -1;
    }
    vant_file::LineReader reader(in.get());
    std::string line;
    if (reader.Next(line))
        snprintf(buffer, static_cast<size_t>(length), "%s", line.c_str());
    while (reader.Next(line)) {
        // Bytes, not a string: a NUL inside a line is copied like any other byte.
        if (fwrite(line.data(), 1, line.size(), temp.Stream()) != line.size()) {
            VANT_ERR_SET(VERR_WRITE);
            return -1;
        }
    }
    if (reader.Failed()) {
        // A read error would lose the rest of the file.
        VANT_ERR_SET(VERR_READ);
        return -1;
    }
    if (temp.Finish(geteuid(), getegid(), 0600) != 0) {
        VANT_ERR_SET(VERR_WRITE);
        return -1;
    }
    if (!temp.RenameTo()) {
        VANT_ERR_SET(VERR_RENAME);
        return -1;
    }
    return 0;
}

int HAEnvSetup()
{
    const char *current = getenv("PATH");
    std::string path = current ? current : "";
    PrependEntry(path, "/var/packages/Twinfold/target/sbin");
    PrependEntry(path, "/var/packages/Twinfold/target/usr/bin");
    if (path.find(":/usr/local/bin") == std::string::npos)
        path += path.empty() ? "/usr/local/bin" : ":/usr/local/bin";
    if (setenv("PATH", path.c_str(), 1) != 0 || setenv("OCF_ROOT", "/var/packages/Twinfold/target/lib/ocf/", 1) != 0) {
        HA_ERR("%s", strerror(errno));
        return -1;
    }
    return 0;
}

std::string HAStringPrintf(const char *format, ...)
{
    char buffer[4096] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

int HASnprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return static_cast<unsigned>(n) < size ? n : -1;
}

int HAIfType(const char *name)
{
    if (!name) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return HA_IF_UNKNOWN;
    }
    if (strncmp(name, "eth", 3) == 0)
        return HA_IF_ETH;
    if (strncmp(name, "bond", 4) == 0)
        return HA_IF_BOND;
    if (strncmp(name, "ovs_eth", 7) == 0)
        return HA_IF_OVS_ETH;
    if (strncmp(name, "ovs_bond", 8) == 0)
        return HA_IF_OVS_BOND;
    return HA_IF_UNKNOWN;
}

int HAIfIndexParse(const char *name, int *kind, int *index)
{
    if (!name || !kind || !index) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    *kind = HAIfType(name);
    if (*kind == HA_IF_UNKNOWN) {
        VANT_ERR_SET(VERR_NETIF_TYPE);
        return -1;
    }
    if (sscanf(name, "%*8[a-z_]%2d", index) != 1) {
        HA_ERR("Failed to get index from %s", name);
        return -1;
    }
    return 0;
}

int HAGetOriginalHostname(char *buffer)
{
    if (!buffer) {
        HA_ERR("Bad parameter.");
        return -1;
    }
    char line[HA_HOSTNAME_SIZE] = {};
    NameFile found = ReadNameFile(kOriginalName, line);
    bool refused = found == NameFile::Refused;
    if (found == NameFile::Absent || refused) {
        const NameFile saved = ReadNameFile(kSavedOriginalName, line);
        refused = refused || saved == NameFile::Refused;
        found = saved == NameFile::Name ? saved : found;
    }
    if (found == NameFile::Name) {
        snprintf(buffer, HA_HOSTNAME_SIZE, "%s", line);
        return 1;
    }
    if (refused) {
        // Something else than the file stands where this machine's own name
        // is kept: the system host name is no stand-in for it (on a pair whose
        // host name is neither node, this node would take itself for the peer).
        HA_ERR("Failed to get hostname.[%s]", VantErrText().text);
        return -1;
    }
    int result = HANetLnxGetHostname(buffer);
    if (result == 1)
        return 1;
    HA_ERR("Failed to get hostname.[%s]", VantErrText().text);
    return result;
}

std::string HAGetHostnameString()
{
    char name[HA_HOSTNAME_SIZE] = {};
    if (HAGetOriginalHostname(name) != 1)
        HA_ERR("Failed to get hostname.");
    return name;
}

int HAProcExeName(pid_t pid, char *buffer, size_t size)
{
    char path[1024];
    if (HASnprintf(path, sizeof(path), "/proc/%d/exe", static_cast<int>(pid)) < 0) {
        HA_ERR("Failed to prepare exe path");
        return -1;
    }
    if (!buffer || size == 0) {
        HA_BAD_ARG();
        return -1;
    }
    ssize_t n = readlink(path, buffer, size);
    if (n < 0) {
        HA_ERR("Failed to get file name: %m");
        return -1;
    }
    if (static_cast<size_t>(n) == size) {
        // No room for the terminating zero, and the path may have been cut: no
        // answer rather than a wrong one.
        buffer[0] = 0;
        HA_ERR("Failed to get file name: %s", strerror(ENAMETOOLONG));
        return -1;
    }
    buffer[n] = 0;
    return 0;
}
