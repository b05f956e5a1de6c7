// Public interface of the core library.
#pragma once

#include "vant/core/cred.h"
#include "vant/core/error.h"
#include "vant/core/lock.h"
#include "vant/core/proc.h"
