// What the boot images' install and their backup share: which rows are marked, the name the
// install writes besides a row's part, and a name's path on the mounted boot partition.
#pragma once

#include <cstring>
#include <string>

#include "updater_flash_table.h"
#include "updater_work_dir.h"

namespace updt_boot {

// A row whose image the patch holds.
inline bool Marked(const PATCHINFO &row) { return row.fneedupdate == 1 && row.part && row.file; }

// The name the install writes or removes on the partition when it is not the row's part.
inline const char *OtherName(const PATCHINFO &row) { return strcmp(row.file, row.part) != 0 ? row.file : nullptr; }

inline std::string OnBootPartition(const char *name) { return std::string(UPDTBootMount()) + "/" + name; }

}  // namespace updt_boot
