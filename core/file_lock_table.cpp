// The per-thread table of named lock files and its fork-child handler.
#include <pthread.h>
#include <syslog.h>

#include <cerrno>

#include "vant/core/lock.h"
#include "vant/core/log.h"

namespace {

const char kFile[] = "file_lock_table";

#define LOCK_SLOT(name, bit)                                                                                           \
    {                                                                                                                  \
        nullptr, FILE_LOCK_DIR "/" name, bit, 0, 0                                                                     \
    }

// Every thread starts from this image: nothing held.
thread_local FileLockTable t_lock_table = {{
    LOCK_SLOT("lock_vantinfo", FILE_LOCK_VANTINFO),
    LOCK_SLOT("lock_pw", FILE_LOCK_PW),
    LOCK_SLOT("lock_gr", FILE_LOCK_GR),
    LOCK_SLOT("lock_rc", FILE_LOCK_RC),
    LOCK_SLOT("lock_host", FILE_LOCK_HOST),
    LOCK_SLOT("lock_smb", FILE_LOCK_SMB),
    LOCK_SLOT("lock_exports", FILE_LOCK_EXPORTS),
    LOCK_SLOT("lock_nw", FILE_LOCK_NW),
    LOCK_SLOT("lock_apple", FILE_LOCK_APPLE),
    LOCK_SLOT("lock_snmp", FILE_LOCK_SNMP),
    LOCK_SLOT("lock_win", FILE_LOCK_WIN),
    LOCK_SLOT("lock_tapebkp", FILE_LOCK_TAPEBKP),
    LOCK_SLOT("lock_connect", FILE_LOCK_CONNECT),
    LOCK_SLOT("lock_usbidmap", FILE_LOCK_USBIDMAP),
    LOCK_SLOT("lock_duseruid", FILE_LOCK_DUSERUID),
    LOCK_SLOT("lock_dusergid", FILE_LOCK_DUSERGID),
    LOCK_SLOT("lock_fstab", FILE_LOCK_FSTAB),
    LOCK_SLOT("lock_hotswap", FILE_LOCK_HOTSWAP),
    LOCK_SLOT("lock_space", FILE_LOCK_SPACE),
    LOCK_SLOT("lock_ttys1", FILE_LOCK_TTYS1),
    LOCK_SLOT("lock_srvmgr", FILE_LOCK_SRVMGR),
    LOCK_SLOT("lock_vantmount", FILE_LOCK_VANTMOUNT),
    LOCK_SLOT("lock_lunbkptask", FILE_LOCK_LUNBKPTASK),
    LOCK_SLOT("lock_lunbkp_env", FILE_LOCK_LUNBKP_ENV),
    LOCK_SLOT("lock_pkg", FILE_LOCK_PKG),
    LOCK_SLOT("lock_ftp_currlog", FILE_LOCK_FTP_CURRLOG),
    LOCK_SLOT("lock_sshd_refernce", FILE_LOCK_SSHD_REFERNCE),
    LOCK_SLOT("lock_sftp_currlog", FILE_LOCK_SFTP_CURRLOG),
    {nullptr, "", 0, 0, 0},
}};

#undef LOCK_SLOT

// Closes this thread's lock streams and forgets every hold. Closing only drops
// this process's descriptors; it never unlocks, so a forked child cannot
// release the lock that its parent still holds through the same open file.
int CloseAllSlots()
{
    int result = 0;
    for (FileLockSlot *slot = t_lock_table.slot; slot->bit != 0; ++slot) {
        if (slot->stream != nullptr && fclose(slot->stream) != 0) {
            result = -1;
        }
        slot->stream = nullptr;
        slot->count = 0;
        slot->operation = 0;
    }
    return result;
}

// Registered before main so that every program of the system has it.
[[maybe_unused]] const bool g_registered = (VLIBIFileLockTableInit(), true);

}  // namespace

FileLockTable *VLIBCFileLockTableGet() { return &t_lock_table; }

int VLIBCFileLockTableCloseAll() { return CloseAllSlots(); }

void VLIBIFileLockTableReset() { CloseAllSlots(); }

void VLIBIFileLockTableInit()
{
    int rc = pthread_atfork(nullptr, nullptr, VLIBIFileLockTableReset);
    if (rc != 0) {
        errno = rc;
        VANT_LOG(LOG_ERR, "Failed to register fork handler (%m)");
    }
}
