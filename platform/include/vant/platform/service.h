// Service configuration: the three JSON layers of a service (base, override,
// runtime), their schema check, merge, typed list members and writer.
#pragma once

struct SzList;
struct json_object;

// Layers of a service's configuration.
enum : int {
    SERVICE_CFG_LAYER_BASE = 0,      // /usr/vant/etc/vantservice.d/<name>.cfg, must pass the schema
    SERVICE_CFG_LAYER_OVERRIDE = 1,  // /usr/vant/etc/vantservice.override/<name>.cfg, optional
    SERVICE_CFG_LAYER_RUNTIME = 2,   // /run/vantservice/service/<name>.cfg, optional
};

// Run key of a service.
enum : int {
    SERVICE_RUNKEY_START = 1,
    SERVICE_RUNKEY_NO_START = 2,
    SERVICE_RUNKEY_PAUSED = 3,  // enabled but paused
};

// One checked member of a base file; the table ends with a row without member.
struct SERVICE_CFG_SCHEMA {
    const char *szMember;
    const char *szParent;  // top-level object holding the member, or nullptr: top level
    int jsonType;          // json-c type code: 4 object, 5 array, 6 string
    int optional;          // 1 optional, 0 required
};
extern const SERVICE_CFG_SCHEMA rgServiceCfgSchema[];

// One typed string list of a configuration; the table ends with kind 0.
struct SERVICE_CFG_KIND {
    int kind;  // bit value; a kind code must equal one row's kind exactly
    const char *szMember;
    const char *szParent;  // nullptr: top level
    int layer;             // layer rewritten by VANTServiceCfgConfigInfoSet
};
extern const SERVICE_CFG_KIND rgServiceCfgKind[];

enum : int {
    SERVICE_CFG_KIND_VOLUME = 0x1,
    SERVICE_CFG_KIND_SHARE = 0x2,
    SERVICE_CFG_KIND_UPSTART = 0x4,
    SERVICE_CFG_KIND_SYSV = 0x8,
    SERVICE_CFG_KIND_REQUIRED = 0x10,
    SERVICE_CFG_KIND_CONFLICT = 0x20,
    SERVICE_CFG_KIND_FIREWALL = 0x40,
    SERVICE_CFG_KIND_CUSTOM = 0x80,  // top-level "custom", runtime layer
    SERVICE_CFG_KIND_REQUEST = 0x100,
};

// The layer's path in szPath; 0, or -1 (0x0D00) on a bad argument, an unknown
// layer, a name that is empty or holds '/', or a path that does not fit.
int VANTServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath);
// The layer's object (release with json_object_put), or nullptr.
json_object *VANTServiceCfgRootObjectGet(const char *szServ, int layer);
// Copies every top-level member of src into dst, replacing same-named ones.
void VANTServiceCfgObjectMerge(json_object *src, json_object *dst);
// Base with override and runtime laid over it, or nullptr when the base cannot be loaded.
json_object *VANTServiceCfgRootObjectGetMerged(const char *szServ);
// 0 when the file passes the schema, -1 otherwise.
int VANTServiceCfgValidate(const char *szPath);
// Appends the paths of the valid base files (invalid ones move to error/); 0, or -1.
int VANTServiceCfgEnum(SzList **list);
// Appends the names of the valid services; 0, or -1.
int VANTServiceEnum(SzList **list);
const SERVICE_CFG_KIND *VANTServiceCfgConfigKeyTableGet();
// Appends the array member's string elements not yet in *list; the list's
// count, 0 when the member is absent or not an array, -1 on failure.
int VANTServiceCfgListGetFromArray(json_object *obj, const char *szMember, SzList **list);
// Appends the kind's strings of the effective configuration; 0, or -1.
int VANTServiceCfgConfigInfoGet(const char *szServ, int kind, SzList **list);
// Rewrites the kind's layer with the member set to values (removed when none); 0, or -1.
int VANTServiceCfgConfigInfoSet(const char *szServ, int kind, const SzList *values);
// Writes obj in json-c's pretty form to szPath through a temporary file; 0, or -1.
int VANTServiceCfgRootObjectWrite(const char *szPath, json_object *obj);
int VANTServiceCfgRootObjectSet(const char *szServ, json_object *obj, int layer);
// 0 with the run key in *runkey, or -1.
int VANTServiceCfgServiceRunkeyGet(const char *szServ, int *runkey);
// 1 when the run key is 1 or 3, else 0.
int VANTServiceIsEnabled(const char *szService);
// 1 with the top-level string copied (cut to cbBuf - 1), 0 when absent, -1 on failure.
int VANTServiceCfgStringValueGet(const char *szServ, const char *szMember, char *szBuf, int cbBuf);
// 1 when "is_package" is exactly "yes", else 0.
int VANTServiceIsPackage(const char *szService);
