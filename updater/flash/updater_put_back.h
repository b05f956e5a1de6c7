// The put-back of the old boot media from the kept backups of an unfinished update.
#pragma once

#include <string>

#include "updater_run_record.h"
#include "updater_unfinished_text.h"

// Puts the old boot media back from the record: every kept copy and dump opened once and checked,
// and the eMMC boot partition mounted (eMMC models), before the first write (nothing is written
// when one fails); then the eMMC files, then the old directory and the other flash partitions,
// each written through the descriptor it was checked by and read back. 0 when all of it
// matches, else -1 (logged; why, when given, says what failed, and after a write what went back,
// what did not and what stands now; cause, when given, what that means).
int UPDTPutBack(const UpdtRunRecord &record, bool emmc, std::string *why = nullptr, UpdtStuck *cause = nullptr);
