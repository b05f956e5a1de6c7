// The two x86 modes' tables (sim_abi_i386.cpp, sim_abi_x86_64.cpp), for sim_abi.cpp.
#pragma once

#include "sim_abi.h"

namespace simk {

extern const Abi kAbiI386;
extern const Abi kAbiX86_64;

}  // namespace simk
