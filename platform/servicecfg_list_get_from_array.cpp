// String elements of an array member, appended to a list without repeats.
#include "servicecfg_internal.h"
#include "vant/core/list.h"

namespace {
const char kFile[] = "servicecfg_list_get_from_array";
}  // namespace

// Returns the list's total count after appending, counting entries that were there before. It
// returns 0 when obj is not an object or the member is missing or not an array, and -1 on a bad
// argument or a failed push.
int VANTServiceCfgListGetFromArray(json_object *obj, const char *szMember, SzList **list)
{
    if (!obj || !szMember || !list || !*list) {
        SVC_BAD_ARG("((void *)0) != obj && ((void *)0) != szMember && ((void *)0) != list && ((void *)0) != *list");
        return -1;
    }
    json_object *array = nullptr;
    if (!json_object_is_type(obj, json_type_object) || !json_object_object_get_ex(obj, szMember, &array) ||
        !json_object_is_type(array, json_type_array))
        return 0;
    const size_t length = json_object_array_length(array);
    for (size_t i = 0; i < length; ++i) {
        json_object *item = json_object_array_get_idx(array, i);
        // Elements that are not strings, such as numbers or nulls, are skipped rather than
        // converted.
        if (!json_object_is_type(item, json_type_string))
            continue;
        const char *text = json_object_get_string(item);
        // The check runs against the whole list, so a string already present before the call, or
        // repeated within the array, keeps its first place.
        if (VLIBCSzListFind(*list, text) >= 0)
            continue;
        if (VLIBCSzListPush(list, text) < 0)
            return -1;
    }
    return (*list)->count;
}
