// Whether the model has the board's microcontroller on the second serial port.
#include "vant/platform/external.h"

#include <cstring>

#include "vant/core/file.h"

int VANTConfSupportUart2()
{
    // Asked once per process; the first answer stays, also when the read failed.
    static bool asked = false;
    static int answer = 0;
    if (!asked) {
        asked = true;
        char value[64] = {};
        answer = VLIBCFileGetKeyValue("/etc.defaults/vantinfo.conf", "supportuart2", value, sizeof(value), 0) > 0 &&
                 strcmp(value, "yes") == 0;
    }
    return answer;
}
