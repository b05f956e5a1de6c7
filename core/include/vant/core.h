// Public interface of the core library.
#pragma once

#include "vant/core/error.h"
