// Shared pieces of the cluster-manager sources: the tools' paths, the size of
// their texts and the node host-name lookup.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "vant/ha/crm.h"
#include "vant/ha/node.h"
#include "vant/ha/util.h"

namespace ha_crm {

constexpr char kCibadmin[] = HA_CRM_BIN "/cibadmin";
constexpr char kCrmResource[] = HA_CRM_BIN "/crm_resource";
constexpr char kCrmNode[] = HA_CRM_BIN "/crm_node";
constexpr char kCrm[] = HA_CRM_BIN "/crm";
constexpr char kCorosyncObjctl[] = HA_CRM_BIN "/corosync-objctl";
constexpr int kTextSize = 1024;

// "Cut" formatting: a text too long for the buffer goes on cut at 1023 characters.
__attribute__((format(printf, 2, 3))) inline void Cut(char (&buffer)[kTextSize], const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
}

inline bool NodeHost(int node_type, char (&host)[HA_HOSTNAME_SIZE])
{
    return HANodeHostGet(node_type, host, sizeof(host)) == 1;
}

}  // namespace ha_crm
