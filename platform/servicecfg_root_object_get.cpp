// Loading of a service's layers and their merge into the effective configuration.
#include <unistd.h>

#include "servicecfg_internal.h"
#include "vant/core/file.h"

using vant_svc::JsonPtr;

namespace {
const char kFile[] = "servicecfg_root_object_get";
}  // namespace

// Returns a new reference that the caller owns, or nullptr. The base layer must exist, be an
// object and pass VANTServiceCfgValidate; the override and runtime layers may be absent.
json_object *VANTServiceCfgRootObjectGet(const char *szServ, int layer)
{
    if (!szServ) {
        SVC_BAD_ARG("((void *)0) != szServ");
        return nullptr;
    }
    char path[vant_svc::kPathSize];
    // The path check also refuses an empty name or a name with a slash, so no layer can name a
    // file outside its folder.
    if (VANTServiceCfgConfigPathGet(layer, szServ, path, sizeof(path)) != 0) {
        VANT_LOG(LOG_ERR, "Fail to get config for service [%s]", szServ);
        return nullptr;
    }
    const bool exists = VLIBCFileExist(path) == 1;
    if (!exists && layer == SERVICE_CFG_LAYER_BASE) {
        VANT_LOG(LOG_ERR, "service config for service [%s] is not exist", szServ);
        return nullptr;
    }
    // A missing or unparsable override or runtime file reads as an empty object.
    JsonPtr obj(exists ? json_object_from_file(path) : nullptr);
    if (!obj) {
        obj.reset(json_object_new_object());
        if (!obj) {
            VANT_LOG(LOG_ERR, "Failed to create json object for service [%s]", szServ);
            return nullptr;
        }
    }
    // A file that parses to a top-level array or string is not an object.
    const bool isObject = json_object_is_type(obj.get(), json_type_object);
    if (layer != SERVICE_CFG_LAYER_BASE) {
        if (isObject)
            return obj.release();
        // A layer file that parses to something else is removed.
        VANT_LOG(LOG_ERR, "Incorrect object format on service [%s] type [%d] config, remove file [%s]", szServ, layer, path);
        // This call still returns nullptr, which the merge treats as a layer with nothing to add;
        // the next read finds no file and yields an empty object.
        unlink(path);
        return nullptr;
    }
    if (!isObject) {
        VANT_LOG(LOG_ERR, "Incorrect object format on service [%s]", szServ);
        return nullptr;
    }
    // The validator reads and parses the base file again from disk.
    if (VANTServiceCfgValidate(path) != 0) {
        VANT_LOG(LOG_ERR, "Failed to validate service file [%s]", path);
        return nullptr;
    }
    return obj.release();
}

// Shallow and top-level only: each member of src replaces dst's member of the same key as a whole.
// For example, an override "init_job_map" holding only "sysv" drops the base's "upstart". When
// either side is not an object the result is true and nothing changes.
bool vant_svc::MergeInto(json_object *src, json_object *dst)
{
    if (!src || !dst || !json_object_is_type(src, json_type_object) || !json_object_is_type(dst, json_type_object))
        return true;
    json_object_object_foreach(src, key, val)
    {
        json_object_object_del(dst, key);
        // json_object_get takes a second reference, because val stays owned by src, which its
        // owner releases.
        if (!ObjectAdd(dst, key, json_object_get(val))) {
            VANT_LOG(LOG_ERR, "Failed to merge member [%s]", key);
            return false;
        }
    }
    return true;
}

// The public form drops the flag, so its caller cannot tell that a merge was partial.
void VANTServiceCfgObjectMerge(json_object *src, json_object *dst) { (void)vant_svc::MergeInto(src, dst); }

json_object *VANTServiceCfgRootObjectGetMerged(const char *szServ)
{
    if (!szServ) {
        SVC_BAD_ARG("((void *)0) != szServ");
        return nullptr;
    }
    JsonPtr base(VANTServiceCfgRootObjectGet(szServ, SERVICE_CFG_LAYER_BASE));
    if (!base)
        return nullptr;
    // Runtime is merged after override, so for a shared key runtime wins: base "auto_start" "yes"
    // with override "no" and no runtime file gives "no".
    for (int layer : {SERVICE_CFG_LAYER_OVERRIDE, SERVICE_CFG_LAYER_RUNTIME}) {
        JsonPtr over(VANTServiceCfgRootObjectGet(szServ, layer));
        // A member that could not be added would leave a configuration that is not the effective one.
        if (over && !vant_svc::MergeInto(over.get(), base.get()))
            return nullptr;
    }
    // The caller now owns the merged object.
    return base.release();
}
