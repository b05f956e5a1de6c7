// Pieces shared by the service-configuration source files: the argument check, the owner of a json-c reference and the
// member insertion.
#pragma once

#include <json-c/json.h>

#include <memory>

#include "vant/core/error.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/platform/service.h"

// A failed argument check: logged with the condition's text ("unit:line "
// with the kFile of the calling source file), recorded as 0x0D00.
#define SVC_BAD_ARG(cond)                                                                                              \
    do {                                                                                                               \
        VANT_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", cond, 0);                                                    \
        VANT_ERR_SET(VERR_BAD_PARAM);                                                                                  \
    } while (0)

namespace vant_svc {

// Releases one json-c reference when it goes out of scope.
struct JsonPut {
    void operator()(json_object *obj) const { json_object_put(obj); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// Adds val (whose reference the object takes) under key. On failure the
// reference is dropped here and false is returned.
inline bool ObjectAdd(json_object *obj, const char *key, json_object *val)
{
#if JSON_C_VERSION_NUM >= ((0 << 16) | (13 << 8))
    if (json_object_object_add(obj, key, val) == 0)
        return true;
    json_object_put(val);
    return false;
#else
    json_object_object_add(obj, key, val);  // the 0.12 series reports nothing
    return true;
#endif
}

// The member of obj, or nullptr when it is absent (or obj is not an object).
inline json_object *Member(json_object *obj, const char *key)
{
    json_object *val = nullptr;
    if (!obj || !json_object_is_type(obj, json_type_object) || !json_object_object_get_ex(obj, key, &val))
        return nullptr;
    return val;
}

// VANTServiceCfgObjectMerge that tells a failed insertion (false; the
// destination then lacks that member and those after it).
bool MergeInto(json_object *src, json_object *dst);

// The row of a kind code, or nullptr when it equals no row's kind.
const SERVICE_CFG_KIND *KindFind(int kind);

// Service configuration folders.
inline constexpr char kBaseDir[] = "/usr/vant/etc/vantservice.d";
inline constexpr char kErrorDir[] = "/usr/vant/etc/vantservice.d/error";
// Paths are formed into buffers of this size.
inline constexpr int kPathSize = 4095;

}  // namespace vant_svc
