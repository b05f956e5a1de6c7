// The MTD driver's buffer: the appliance kernel's system call 405 reserves it
// for the flash step (1) and releases it at the end of every run (0).
#pragma once

// System call number of the appliance kernel's MTD buffer request.
inline constexpr long UPDT_SYS_MTD_BUFFER = 405;
inline constexpr const char *UPDT_MTD_BUFFER_REBOOT_MESSAGE = "Please reboot the system and upgrade immediately.";

// Reserve (1) and release (0): 0, or -1 with errno. ENOSYS means the kernel
// has no such request and is not a failure.
int UPDTReserveMtdBuffer();
int UPDTReleaseMtdBuffer();

// After a refused reserve or release (errno err): logs it and, for anything but
// ENOSYS, leaves the reboot message. Returns 1 when the run must end with code 23.
int UPDTMtdBufferRefused(int err);
