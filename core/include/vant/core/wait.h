// The one wait of the programs: every pause of the core, platform, updater
// and HA code (lock retries, polls, settling times) goes through here.
#pragma once

#include <sys/types.h>

#include <ctime>

// Sleeps the whole length, also when signals interrupt the sleep. A null,
// zero, negative or malformed length returns at once. A test program may link
// its own definition (a virtual clock); the programs of the system use the
// core's.
void VLIBCWait(const struct timespec *length);

// Sleeps up to the length, and ends as soon as the process child has ended
// (it is not reaped here: the caller still collects its status). Signals do
// not shorten it. A length VLIBCWait would not sleep returns at once, and so
// does a child that is no longer there. Where the kernel cannot watch a
// process, the whole length is slept. A test program replaces it together
// with VLIBCWait.
void VLIBCWaitChild(const struct timespec *length, pid_t child);
