// Schema check of a base configuration file.
#include <unistd.h>

#include <cerrno>

#include "servicecfg_internal.h"

using vant_svc::JsonPtr;

namespace {
const char kFile[] = "servicecfg_validate";
}  // namespace

// Each row gives a member name, its parent object (nullptr for the root), the required json type
// and an optional flag; the null row ends the scan. required_resource has no row of its own, so
// its type is checked only through its children's rows. For example, a file without it passes all
// three child rows, because each of them is optional.
const SERVICE_CFG_SCHEMA rgServiceCfgSchema[] = {
    {"service_name", nullptr, json_type_string, 1},
    {"user_controllable", nullptr, json_type_string, 1},
    {"support_one_click_enable", nullptr, json_type_string, 1},
    {"auto_start", nullptr, json_type_string, 0},
    {"volume", "required_resource", json_type_array, 1},
    {"share", "required_resource", json_type_array, 1},
    {"custom", "required_resource", json_type_array, 1},
    {"init_job_map", nullptr, json_type_object, 0},
    {"upstart", "init_job_map", json_type_array, 0},
    {"sysv", "init_job_map", json_type_array, 1},
    {"required_vantservice", nullptr, json_type_array, 1},
    {"conflict_vantservice", nullptr, json_type_array, 1},
    {"firewall_section_map", nullptr, json_type_array, 1},
    {"status_hook", nullptr, json_type_string, 1},
    {"start_hook", nullptr, json_type_string, 1},
    {"stop_hook", nullptr, json_type_string, 1},
    {"restart_hook", nullptr, json_type_string, 1},
    {"reload_hook", nullptr, json_type_string, 1},
    {"display_name", nullptr, json_type_string, 1},
    {"skip_bootup_check", nullptr, json_type_string, 1},
    {"request_service", nullptr, json_type_array, 1},
    {"set_start_on_bootup", nullptr, json_type_string, 1},
    {"set_stop_on_bootup", nullptr, json_type_string, 1},
    {nullptr, nullptr, 0, 0},
};
// Rows are compared with json_object_get_type, so their codes must equal json-c's.
static_assert(json_type_object == 4 && json_type_array == 5 && json_type_string == 6, "json-c type codes");

namespace {

// True when the row passes on the parsed file.
bool RowPasses(json_object *root, const SERVICE_CFG_SCHEMA &row, const char *path)
{
    // A row without a parent checks its member in the root itself.
    json_object *container = root;
    if (row.szParent) {
        if (!json_object_is_type(root, json_type_object) ||
            !json_object_object_get_ex(root, row.szParent, &container)) {
            // An absent parent passes an optional row. A file without init_job_map passes "sysv"
            // but fails "init_job_map" and "upstart", which are required.
            if (row.optional)
                return true;
            VANT_LOG(LOG_ERR, "required object [%s] is not exist", row.szParent);
            return false;
        }
    }
    // A parent that exists but is not an object fails even an optional row; for example,
    // "required_resource": [] fails the "volume" row.
    if (!json_object_is_type(container, json_type_object)) {
        VANT_LOG(LOG_ERR, "[%s] is not a json type object", row.szParent ? row.szParent : path);
        return false;
    }
    json_object *member = nullptr;
    if (!json_object_object_get_ex(container, row.szMember, &member)) {
        // An absent optional member passes; only a present one is type-checked.
        if (row.optional)
            return true;
        VANT_LOG(LOG_ERR, "required key [%s] not exist", row.szMember);
        return false;
    }
    // A JSON null member is present with the type null.
    if (json_object_get_type(member) != row.jsonType) {
        VANT_LOG(LOG_ERR, "[%s] json type is not correct", row.szMember);
        return false;
    }
    // A present array must have at least one element even in an optional row: "sysv": [] fails,
    // while leaving "sysv" out passes.
    if (row.jsonType == json_type_array && json_object_array_length(member) == 0) {
        VANT_LOG(LOG_ERR, "[%s] json array is empty", row.szMember);
        return false;
    }
    return true;
}

}  // namespace

// Returns 0 when the file is readable, parses, and every row passes. Otherwise it returns -1 with
// VERR_NO_FILE for a missing file, VERR_SYSCALL for other access failures, and VERR_JSON_FORMAT
// for a parse or schema failure.
int VANTServiceCfgValidate(const char *szPath)
{
    if (!szPath) {
        VANT_LOG(LOG_ERR, "Bad Parameters.");
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // access checks read permission for the real user id before any parsing.
    if (access(szPath, R_OK) != 0) {
        VANT_ERR_SET(errno == ENOENT ? VERR_NO_FILE : VERR_SYSCALL);
        return -1;
    }
    JsonPtr root(json_object_from_file(szPath));
    if (!root) {
        VANT_LOG(LOG_ERR, "[%s] is not a json format file.", szPath);
        VANT_ERR_SET(VERR_JSON_FORMAT);
        return -1;
    }
    for (const SERVICE_CFG_SCHEMA *row = rgServiceCfgSchema; row->szMember; ++row) {
        // Rows are checked in table order, and the first failing row ends the check.
        if (!RowPasses(root.get(), *row, szPath)) {
            VANT_LOG(LOG_ERR, "[%s] CheckFromat failed", szPath);
            VANT_ERR_SET(VERR_JSON_FORMAT);
            return -1;
        }
    }
    return 0;
}
