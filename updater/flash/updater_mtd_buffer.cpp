// The MTD driver's buffer request (system call 405).
#include "updater_mtd_buffer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater_log.h"
#include "updater_state_files.h"
#include "vant/core/file.h"

namespace {

const char kFile[] = "updater";

// The request takes one argument. The five zeros after it keep the other
// argument registers defined: on a kernel where 405 is another call, that call
// then sees zeros rather than whatever the registers held.
int MtdBufferRequest(long reserve) { return syscall(UPDT_SYS_MTD_BUFFER, reserve, 0L, 0L, 0L, 0L, 0L) == 0 ? 0 : -1; }

}  // namespace

int UPDTReserveMtdBuffer() { return MtdBufferRequest(1); }

int UPDTReleaseMtdBuffer() { return MtdBufferRequest(0); }

int UPDTMtdBufferRefused(int err)
{
    UPDT_LOG("fail to malloc mtd driver buffer, error = %d, %s", err, strerror(err));
    if (err == ENOSYS)
        return 0;
    VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, UPDT_MTD_BUFFER_REBOOT_MESSAGE, UPDT_MESSAGE_FORMAT);
    return 1;
}
