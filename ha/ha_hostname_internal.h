// The system host name as the HA library reads it (ha_net_lnx_get_hostname.cpp).
#pragma once

// The system host name up to its first "." into name (64 bytes, zeroed first),
// read under the host-name lock (shared, 5 s): 1, 0 when empty, -1 with the
// error state 0x0400 (lock) or 0x8100 (host-name call).
int HAIReadSystemHostname(char *name);
