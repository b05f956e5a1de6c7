// The backups of one run that changes the boot media: made before its first change (the eMMC
// copies, the flash dumps, the record and the marker, each synced before the next), or, when
// the run finishes an unfinished update, the kept ones checked against the record, and the
// run's plan compared with the recorded one.
#pragma once

#include "updater_flash_table.h"
#include "updater_run_record.h"
#include "vant/platform/mtd.h"

// A new run's backups, all before its first change: the eMMC copies (emmcRows, when there is
// an eMMC step), the flash dumps of the directory rows (progress: each writes its value), the
// record and the marker, each synced before the next; record is filled. false (logged) when
// one fails; no marker stands then.
bool UPDTMakeRunBackups(UpdtRunRecord &record, const FIS_ENTRY *rows, int count, PATCHINFO *emmcRows, int emmcCount,
                        bool progress);
// The kept dumps against the record (progress: each writes its value). false (logged) when one differs.
bool UPDTKeptDumpsIntact(const UpdtRunRecord &record, bool progress);
// A resumed run's kept backups before its first change: every command line formed, the eMMC
// copies taken as this run's backup and the dumps, each checked against the record.
bool UPDTKeptBackupsIntact(const UpdtRunRecord &record, const FIS_ENTRY *rows, int count);
// Whether the working table's plan is the one the record holds: the same rows from the same
// directory and images (logged when not).
bool UPDTSamePlanAsRecorded(const UpdtRunRecord &record);
