// The updater's child processes: shell command lines, quoting, the fixed-buffer
// line they are built in, and the mount and unmount of the system partition.
#include "updater_child.h"

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "updater_log.h"
#include "updater_settings.h"
#include "vant/core/error.h"
#include "vant/platform/fs.h"

namespace {

const char kFile[] = "updater";

// Runs a command line with system(): the shell's exit status 0..255, 128 + N
// when it was killed by signal N, or -1 when no shell could be run.
int RunShellLine(const char *command)
{
    const int rc = system(command);
    if (rc == -1)
        return -1;
    if (WIFSIGNALED(rc))
        return 128 + WTERMSIG(rc);
    return WEXITSTATUS(rc);
}

}  // namespace

int UPDTShellStatus(const std::string &command, size_t limit)
{
    if (command.size() >= limit) {
        UPDT_LOG("command too long: %s", command.c_str());
        return 255;
    }
    const int status = RunShellLine(command.c_str());
    return status < 0 ? 255 : status;
}

int UPDTExecute(const char *command)
{
    if (!command)
        return -1;
    // A shell killed by a signal did not finish the command either.
    const int status = RunShellLine(command);
    if (status == 0)
        return 0;
    UPDT_LOG("%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, command, status);
    return -1;
}

std::string UPDTShellQuote(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

int UPDTShellQuoteAppend(char *buffer, size_t size, const char *text)
{
    if (!buffer || !text || size == 0)
        return -1;
    const size_t used = strnlen(buffer, size);
    const std::string quoted = UPDTShellQuote(text);
    if (used >= size || quoted.size() >= size - used)
        return -1;
    memcpy(buffer + used, quoted.c_str(), quoted.size() + 1);
    return 0;
}

// Removes a folder with its content. A failure is logged with the cause: rm's
// exit status, or the core's error state when rm could not be run or waited
// for (errno tells nothing about a child that exited with an error).
void UPDTRemoveTree(const std::string &path)
{
    const int status = UPDTRun(UPDT_FORK_TOOL, "/bin/rm", "-rf", "--", path.c_str());
    if (status > 0)
        UPDT_LOG("remove %s fail [exit status %d]", path.c_str(), status);
    else if (status < 0)
        UPDT_LOG("remove %s fail [%s]", path.c_str(), VantErrText().text);
}

int UPDTUmount(const char *dir)
{
    if (!dir)
        return 255;
    const std::string command =
        std::string(g_updtSettings.installerMode ? "/bin/umount -f " : "/bin/umount -R ") + UPDTShellQuote(dir);
    return UPDTShellStatus(command, UPDT_SHORT_SHELL_LINE_SIZE);
}

int UPDTMountRootPartition(const char *device)
{
    if (!device) {
        UPDT_LOG("bad parameter");
        return 255;
    }
    const std::string mkdirCommand = std::string("/bin/mkdir -p ") + UPDT_ROOT_MOUNT + " > /dev/null 2>&1";
    if (const int rc = UPDTShellStatus(mkdirCommand, UPDT_SHORT_SHELL_LINE_SIZE); rc != 0) {
        UPDT_LOG("fail to make directory :%s", UPDT_ROOT_MOUNT);
        return rc;
    }
    FS_INFO *info = nullptr;
    const bool mounted = VANTFSInfoGet(UPDT_ROOT_MOUNT, &info) == 1 && info && strcmp(info->szDevice, device) == 0;
    VANTFSInfoFree(info);
    if (mounted) {
        UPDT_LOG("already mounted. dev=%s, path=%s", device, UPDT_ROOT_MOUNT);
        return 0;
    }
    const std::string mountCommand = "/bin/mount " + UPDTShellQuote(device) + " " + UPDT_ROOT_MOUNT;
    if (const int rc = UPDTShellStatus(mountCommand, UPDT_SHORT_SHELL_LINE_SIZE); rc != 0) {
        UPDT_LOG("mount root partition failed. devPath=%s, path=%s", device, UPDT_ROOT_MOUNT);
        return rc;
    }
    return 0;
}

UpdtLine &UpdtLine::Text(const char *text)
{
    const size_t used = strlen(buf_);
    const size_t len = text ? strlen(text) : 0;
    if (!ok_ || text == nullptr || len >= sizeof(buf_) - used) {
        ok_ = false;
        return *this;
    }
    memcpy(buf_ + used, text, len + 1);
    return *this;
}

UpdtLine &UpdtLine::Quoted(const char *text)
{
    if (!ok_ || text == nullptr || UPDTShellQuoteAppend(buf_, sizeof(buf_), text) != 0)
        ok_ = false;
    return *this;
}

UpdtLine &UpdtLine::Name(const char *name)
{
    char copy[17] = {};
    if (name != nullptr)
        memcpy(copy, name, strnlen(name, 16));
    return Text(copy);
}
