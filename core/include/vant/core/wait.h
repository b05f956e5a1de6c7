// The one wait of the programs: every pause of the core, platform, updater
// and HA code (lock retries, polls, settling times) goes through here.
#pragma once

#include <ctime>

// Sleeps the whole length, also when signals interrupt the sleep. A null,
// zero, negative or malformed length returns at once. A test program may link
// its own definition (a virtual clock); the programs of the system use the
// core's.
void VLIBCWait(const struct timespec *length);
