// The two real pre-hook actions: the HA pre-hook, which teaches the passive
// node's HA event script the message "UPDT_PRE" and sends it, and the re-key
// of the machine-bound key vault.
#pragma once

// Hard pre-hook: on the active node of a healthy pair without the Twinfold
// package, insert the UPDT_PRE branch into /tmp/ha/handle_ais.sh, copy the
// script to the peer and send the message. 0 (also when there is nothing to
// do), or -1.
int UPDTPreHookHA();
// Soft pre-hook: a vault still sealed with the legacy key is sealed again with
// the current machine key, and the packages' private copies of the PKI library
// are deleted. 0 or -1.
int UpdateVantPKIVaultKey();

// The sed program of the HA pre-hook: before every line of the case label
// "STRUCT  " it inserts the branch for "UPDT_PRE". The peer, once it gets that
// message, waits in the background until a patch marker exists and the cluster
// shows this node on standby, then removes the busy marker /tmp/ha/ha_remote_busy
// about every second and, about every ten seconds, ends once the cluster shows
// the node online again.
extern const char UPDT_PRE_HOOK_HA_SED[];
