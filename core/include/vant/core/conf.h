// Feature flags: yes/no keys of the system information files, with the caches
// that keep repeated questions cheap (process caches and /tmp marker files).
#pragma once

// 1 when the key of /etc.defaults/vantinfo.conf is "yes" in any letter case.
int VLIBCConfDefaultKeyIsYes(const char *key);
// "pebblebox" and "supportraid"; the first answer is kept for the process.
int VLIBCConfIsPebblebox();
int VLIBCConfSupportRaid();
// "support_dual_head"; kept for the process and in /tmp/.dualhead or /tmp/.not.dualhead.
int VLIBCConfSupportDualHead();
// "runsystemdr" of /etc/vantinfo.conf; kept in /tmp/.systemdr.running or /tmp/.systemdr.not.running.
int VLIBCConfSystemdrRunning();
