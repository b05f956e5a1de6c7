// The updater's child processes: the line builder with its shell quoting, the
// shell runner, and the mount and unmount of the system partition.
#include "updater_child.h"

#include <cstdlib>
#include <cstring>

#include "updater_log.h"
#include "updater_settings.h"
#include "vant/core/error.h"
#include "vant/platform/fs.h"

namespace {

const char kFile[] = "updater";

}  // namespace

int UPDTShellRun(const UpdtLine &line)
{
    if (!line.ok())
        return -1;
    return system(line.c_str());
}

int UPDTShellStatus(const UpdtLine &line)
{
    if (!line.ok()) {
        UPDT_LOG("command too long: %s", line.c_str());
        return 255;
    }
    const int status = VLIBCProcEnd(UPDTShellRun(line)).ShellCode();
    return status < 0 ? 255 : status;
}

int UPDTExecute(const char *command)
{
    if (!command)
        return -1;
    // A shell killed by a signal did not finish the command either.
    const int status = VLIBCProcEnd(UPDTShellRun(UpdtLine(UPDT_UNLIMITED_LINE).Text(command))).ShellCode();
    if (status == 0)
        return 0;
    UPDT_LOG_STEP(__func__, " failed to execute cmd=[%s], ret = %d", command, status);
    return -1;
}

std::string UPDTShellQuote(const std::string &text) { return UpdtLine(UPDT_UNLIMITED_LINE).Quoted(text).str(); }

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
    UpdtLine command(UPDT_SHORT_SHELL_LINE_SIZE);
    command.Text(g_updtSettings.installerMode ? "/bin/umount -f " : "/bin/umount -R ").Quoted(dir);
    return UPDTShellStatus(command);
}

int UPDTMountRootPartition(const char *device)
{
    if (!device) {
        UPDT_LOG("bad parameter");
        return 255;
    }
    UpdtLine mkdirCommand(UPDT_SHORT_SHELL_LINE_SIZE);
    mkdirCommand.Text("/bin/mkdir -p ").Text(UPDT_ROOT_MOUNT).Text(" > /dev/null 2>&1");
    if (const int rc = UPDTShellStatus(mkdirCommand); rc != 0) {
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
    UpdtLine mountCommand(UPDT_SHORT_SHELL_LINE_SIZE);
    mountCommand.Text("/bin/mount ").Quoted(device).Text(" ").Text(UPDT_ROOT_MOUNT);
    if (const int rc = UPDTShellStatus(mountCommand); rc != 0) {
        UPDT_LOG("mount root partition failed. devPath=%s, path=%s", device, UPDT_ROOT_MOUNT);
        return rc;
    }
    return 0;
}

// A null piece fails the line; a piece that makes it too long is kept (the
// whole text for a log) but the line no longer fits.
UpdtLine &UpdtLine::Append(std::string_view piece, bool quoted)
{
    if (!quoted) {
        text_.append(piece);
        return *this;
    }
    text_ += '\'';
    for (const char c : piece) {
        if (c == '\'')
            text_ += "'\\''";
        else
            text_ += c;
    }
    text_ += '\'';
    return *this;
}

UpdtLine &UpdtLine::Text(const char *text)
{
    if (text == nullptr) {
        ok_ = false;
        return *this;
    }
    return Append(text, false);
}

UpdtLine &UpdtLine::Text(const std::string &text) { return Append(text, false); }

UpdtLine &UpdtLine::Quoted(const char *text)
{
    if (text == nullptr) {
        ok_ = false;
        return *this;
    }
    return Append(text, true);
}

UpdtLine &UpdtLine::Quoted(const std::string &text) { return Append(text, true); }

UpdtLine &UpdtLine::Name(const char *name)
{
    if (name == nullptr)
        return *this;
    return Append(std::string_view(name, strnlen(name, 16)), false);
}
