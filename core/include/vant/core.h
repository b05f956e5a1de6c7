// Public interface of the core library.
#pragma once

#include "vant/core/conf.h"
#include "vant/core/cred.h"
#include "vant/core/dir.h"
#include "vant/core/error.h"
#include "vant/core/file.h"
#include "vant/core/fixed_path.h"
#include "vant/core/hash.h"
#include "vant/core/list.h"
#include "vant/core/lock.h"
#include "vant/core/proc.h"
#include "vant/core/string.h"
#include "vant/core/unicode.h"
#include "vant/core/wait.h"
