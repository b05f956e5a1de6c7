// The MTD driver's buffer request (system call 405).
#include "updater_mtd_buffer.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The request takes one argument. The five zeros after it keep the other
// argument registers defined: on a kernel where 405 is another call, that call
// then sees zeros rather than whatever the registers held.
int MtdBufferRequest(long reserve) { return syscall(UPDT_SYS_MTD_BUFFER, reserve, 0L, 0L, 0L, 0L, 0L) == 0 ? 0 : -1; }

}  // namespace

int UPDTReserveMtdBuffer() { return MtdBufferRequest(1); }

int UPDTReleaseMtdBuffer() { return MtdBufferRequest(0); }
