// Logs two lines through the C library's syslog, as the programs do: run in a
// root by Approot.SyslogLinesComeBack.
#include <syslog.h>

int main()
{
    openlog("helper", LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s:%d first line\n", "helper", 1);
    syslog(LOG_AUTHPRIV | LOG_DEBUG, "second\nline");
    closelog();
    return 0;
}
