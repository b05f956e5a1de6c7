// The board's BIOS device.
#include "vant/platform/external.h"

#include <fcntl.h>

int VANTBiosOpen() { return open("/dev/vantbios", O_RDWR); }
