// The HA library: everything a program of the appliance asks about the HA pair.
#pragma once

#include "vant/ha/conf.h"
#include "vant/ha/crm.h"
#include "vant/ha/ha.h"
#include "vant/ha/lock.h"
#include "vant/ha/node.h"
#include "vant/ha/priority.h"
#include "vant/ha/util.h"
