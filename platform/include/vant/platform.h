// Public interface of the platform library.
#pragma once

#include "vant/platform/boot.h"
#include "vant/platform/disk.h"
#include "vant/platform/external.h"
#include "vant/platform/fs.h"
#include "vant/platform/mtd.h"
#include "vant/platform/patch.h"
#include "vant/platform/serial.h"
#include "vant/platform/service.h"
#include "vant/platform/volume.h"
