// Helpers shared by the text-splitting source files.
#pragma once

#include <cstring>

#include "vant/core/error.h"
#include "vant/core/list.h"
#include "vant/core/owners.h"

// A strdup'ed working copy of a text, freed when it goes out of scope.
using StrCopy = VLIBIOwnedText;

// The working copy a splitting function cuts up: null, with the error state
// set at the caller's file and line, when a parameter is missing (params_ok
// false, no text, no list) or the copy cannot be made.
inline StrCopy StrWorkingCopy(const char *text, bool params_ok, SzList **list, const char *file, int line)
{
    if (!params_ok || !text || !list || !*list) {
        VLIBCErrSet(VERR_BAD_PARAM, file, line);
        return nullptr;
    }
    StrCopy copy(strdup(text));
    if (!copy)
        VLIBCErrSet(VERR_NO_MEMORY, file, line);
    return copy;
}

// Pushes every field that next(&rest) cuts off the front of rest onto list, in order, until next
// gives null. Returns the count of fields, or -1 when a push fails (the push records why).
template <typename Next> int StrPushEach(char *rest, SzList **list, Next next)
{
    int count = 0;
    while (char *field = next(&rest)) {
        if (VLIBCSzListPush(list, field) < 0)
            return -1;
        ++count;
    }
    return count;
}
