// Helpers shared by the text-splitting source files.
#pragma once

#include "vant/core/list.h"
#include "vant/core/owners.h"

// A strdup'ed working copy of a text, freed when it goes out of scope.
using StrCopy = VLIBIOwnedText;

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
