// Rewrites one typed string list in the layer its kind belongs to.
#include "servicecfg_internal.h"
#include "vant/core/list.h"

using vant_svc::JsonPtr;

namespace {
const char kFile[] = "servicecfg_config_info_set";
}  // namespace

// Replaces the kind's array in its own layer file, not in the merged view. A null values, or one
// with count 0, removes the member. Returns 0 or -1.
int VANTServiceCfgConfigInfoSet(const char *szServ, int kind, const SzList *values)
{
    const SERVICE_CFG_KIND *row = vant_svc::KindFind(kind);
    if (!szServ || !row) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // For the override and runtime layers a missing file reads as an empty object, so the first
    // write creates the file.
    JsonPtr layer(VANTServiceCfgRootObjectGet(szServ, row->layer));
    if (!layer) {
        VANT_LOG(LOG_ERR, "Failed to get json object for set service config info");
        return -1;
    }
    if (!json_object_is_type(layer.get(), json_type_object)) {
        VANT_ERR_SET(VERR_JSON_FORMAT);
        return -1;
    }
    json_object *container = layer.get();
    if (row->szParent) {
        json_object *parent = nullptr;
        // A parent that is absent or is not an object is replaced by a fresh empty object, which
        // drops whatever was stored under that key.
        if (!json_object_object_get_ex(layer.get(), row->szParent, &parent) ||
            !json_object_is_type(parent, json_type_object)) {
            json_object_object_del(layer.get(), row->szParent);
            parent = json_object_new_object();
            if (!parent || !vant_svc::ObjectAdd(layer.get(), row->szParent, parent)) {
                VANT_ERR_SET(VERR_NO_MEMORY);
                return -1;
            }
        }
        container = parent;
    }
    // The old member is removed even when no values follow; this is how an empty list is written.
    json_object_object_del(container, row->szMember);
    if (values && values->count > 0) {
        json_object *array = json_object_new_array();
        // The array is attached before it is filled, so on a later failure it is released with the
        // layer and nothing is written.
        if (!array || !vant_svc::ObjectAdd(container, row->szMember, array)) {
            VANT_ERR_SET(VERR_NO_MEMORY);
            return -1;
        }
        for (int i = 0; i < values->count; ++i) {
            json_object *text = json_object_new_string(VLIBCSzListGet(values, i));
            if (!text || json_object_array_add(array, text) != 0) {
                // The string that failed to join the array is still owned here, so it is released.
                json_object_put(text);
                VANT_ERR_SET(VERR_NO_MEMORY);
                return -1;
            }
        }
    }
    // The whole layer object goes back to disk, including members this call did not touch.
    return VANTServiceCfgRootObjectSet(szServ, layer.get(), row->layer) == 0 ? 0 : -1;
}
