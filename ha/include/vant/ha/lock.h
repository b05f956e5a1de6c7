// Lock files of the HA library under /tmp/ha/ (exclusive flock locks).
#pragma once

#include <cstdio>

enum HA_LOCK_TYPE : int {
    HA_LOCK_SPACE = 0,
    HA_LOCK_HDINFOSET = 1,
    HA_LOCK_MDINFOSET = 2,
    HA_LOCK_IFINFOSET = 3,
    HA_LOCK_NODEINFOSET = 4,
    HA_LOCK_UPGRADE = 5,
    HA_LOCK_VANTLOG_SEND = 6,
    HA_LOCK_SPACE_CHECK_TASK = 7,
    HA_LOCK_LOAD_OVERVIEW = 8,
    HA_LOCK_LOAD_SPACE = 9,
    HA_LOCK_CRM_OPERATION = 10,
    HA_LOCK_DISK_INFO = 11,
    HA_LOCK_HB_OPERATION = 12,
    HA_LOCK_USER_ACTION_IMPACT_CONF = 13,
};

// Row of the type in the lock table, or -1.
int HAResourceLockIndex(int type);
// Takes the type's lock, trying count + 1 times one second apart (a negative
// count: without end). 0 with *handle the open lock file; -1 with *handle null.
// *handle must hold no stream of the caller's: the failure paths close it.
int HAResourceLock(FILE **handle, int type, int count);
// Releases and closes; 0, or -1 when handle or *handle is null.
int HAResourceUnlock(FILE **handle);
