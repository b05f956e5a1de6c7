// The second serial port: 9600 baud, 8N1, raw.
#include "vant/platform/external.h"

#include <cstring>
#include <termios.h>

int VANTUartSetup(int fd)
{
    if (fd < 0) {
        return -1;
    }
    struct termios t;
    // A port whose settings cannot be read starts from all-zero settings, so its input and output
    // flags are zero too.
    if (tcgetattr(fd, &t) != 0) {
        memset(&t, 0, sizeof(t));
    }
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    // No local flags: no canonical line editing, no echo and no signals from input.
    t.c_lflag = 0;
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    tcsetattr(fd, TCSANOW, &t);
    return 0;
}
