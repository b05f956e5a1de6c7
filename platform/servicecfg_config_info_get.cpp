// The typed string lists of a configuration: the kind table and the reader.
#include "servicecfg_internal.h"
#include "vant/core/list.h"

using vant_svc::JsonPtr;

namespace {
const char kFile[] = "servicecfg_config_info_get";
}  // namespace

// Each row maps a kind code to the member holding its string array, the object that member sits in
// (nullptr for the top level) and the layer a write goes to. For example, SERVICE_CFG_KIND_UPSTART
// reads "init_job_map" then "upstart" and is written to the override layer. The row with a null
// member ends every scan of the table.
const SERVICE_CFG_KIND rgServiceCfgKind[] = {
    {SERVICE_CFG_KIND_VOLUME, "volume", "required_resource", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_KIND_SHARE, "share", "required_resource", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_KIND_CUSTOM, "custom", nullptr, SERVICE_CFG_LAYER_RUNTIME},
    {SERVICE_CFG_KIND_UPSTART, "upstart", "init_job_map", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_KIND_SYSV, "sysv", "init_job_map", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_KIND_REQUIRED, "required_vantservice", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_KIND_CONFLICT, "conflict_vantservice", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_KIND_FIREWALL, "firewall_section_map", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_KIND_REQUEST, "request_service", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {0, nullptr, nullptr, 0},
};

// Hands out the table itself, so a caller walks it until the row whose szMember is nullptr.
const SERVICE_CFG_KIND *VANTServiceCfgConfigKeyTableGet() { return rgServiceCfgKind; }

const SERVICE_CFG_KIND *vant_svc::KindFind(int kind)
{
    // The terminating row is never compared, so a kind that matches no real row yields nullptr.
    for (const SERVICE_CFG_KIND *row = rgServiceCfgKind; row->szMember; ++row)
        if (row->kind == kind)
            return row;
    return nullptr;
}

// Appends the kind's strings from the merged configuration to *list, which must already be
// allocated. It returns 0 also when the parent object is absent, and -1 when the merge fails or
// when the configuration or parent is not an object.
int VANTServiceCfgConfigInfoGet(const char *szServ, int kind, SzList **list)
{
    const SERVICE_CFG_KIND *row = vant_svc::KindFind(kind);
    if (!szServ || !list || !*list || !row) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    JsonPtr cfg(VANTServiceCfgRootObjectGetMerged(szServ));
    if (!cfg)
        return -1;
    if (!json_object_is_type(cfg.get(), json_type_object)) {
        VANT_ERR_SET(VERR_JSON_FORMAT);
        return -1;
    }
    json_object *container = cfg.get();
    // Without a parent, container stays the root object.
    if (row->szParent && !json_object_object_get_ex(cfg.get(), row->szParent, &container))
        return 0;  // no parent: nothing to add
    if (!json_object_is_type(container, json_type_object)) {
        VANT_ERR_SET(VERR_JSON_FORMAT);
        return -1;
    }
    // The appended count is folded into 0, so a caller learns only success or failure; a missing
    // or non-array member adds nothing.
    return VANTServiceCfgListGetFromArray(container, row->szMember, list) < 0 ? -1 : 0;
}
