// The base of the HA library: its log writer and the sleep of its waits.
#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>

#include "ha_base_internal.h"
#include "vant/core/wait.h"
#include "vant/ha/ha.h"

void HAISleep(unsigned seconds)
{
    const timespec length{static_cast<time_t>(seconds), 0};
    VLIBCWait(&length);
}

void HALog(int priority, const char *format, ...)
{
    const int saved = errno;
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    va_list args;
    va_start(args, format);
    errno = saved;
    vsyslog(priority, format, args);
    va_end(args);
    errno = saved;
}
