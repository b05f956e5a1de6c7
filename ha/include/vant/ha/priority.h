// The pair's serial number and the priority boost of HA operations.
#pragma once

// The pair's serial number (kind 0) or custom serial number (other kinds) from
// ha.conf, else from the kernel. 0 (an all-zero buffer when it does not fit),
// or -1.
int HAGetSN(int kind, char *buffer, unsigned length);

// 1 when HA runs and this process is a storage handler that gets the boost.
int HACheckIfChangePriority();
// Saves nice value, I/O priority and the OOM value the kernel has; 1, or 0.
int HAGetPriority(int *nice_value, int *io_priority, int *oom_score_adj, int *oom_adj);
// Sets them (an I/O priority without class gets the best-effort class); an OOM
// value of INT_MIN is not written. Failures go to the error state.
void HASetPriority(int nice_value, unsigned io_priority, int oom_score_adj, int oom_adj);
