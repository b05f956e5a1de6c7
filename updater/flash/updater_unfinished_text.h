// What a run says about an unfinished update, in extramsg, on standard error and in the log.
#pragma once

#include <string>

#include "updater_run_record.h"

// Why a run cannot go on over an unfinished update: what its message advises.
enum class UpdtStuck {
    kRunAgain,  // a run again can do it: the media did not read back, the marker was not removed
    kByHand,    // no run acts on these backups (a record that cannot be read or is not the marker's,
                // one made on the other boot medium, a platform without such backups): by hand
    kChanged,   // a kept backup fails its check: neither a run nor the way by hand puts it back
    kGroup,     // a group update (-g), which makes no backups: a run without -g
};
// What a run did about an unfinished update, said in one line.
enum class UpdtRecovered {
    kFinished,      // finished the update a power loss cut
    kPutBackFirst,  // put the old boot media back before another patch
    kNotFinished,   // could not finish the cut update, and put the old boot media back
    kRolledBack,    // put the old boot media back after its own failure
};
// Leaves the user the message of a run that cannot go on over an unfinished update (extramsg,
// standard error and the log): which update, why, the kept backups that stand and what to do,
// as the cause allows. emmc: an eMMC model, whose copies' folder is named when the record
// cannot be read.
void UPDTTellUnfinished(const UpdtRunRecord &record, UpdtStuck cause, const std::string &why, bool emmc);
// Says what the run did about the recorded update in one line, on standard error and in the log:
// which update (its version as the history writes it) and what was done.
void UPDTTellRecovered(const UpdtRunRecord &record, UpdtRecovered done);
// The refusal of an update run over a place of the marker that cannot be trusted: why, which
// path, and that root must mend it.
void UPDTTellUntrusted(const std::string &why);
// What stands after a removal of the marker that is not on the disk: the new boot media installed
// (newMedia) or the old ones back, whether the marker stands again (markerStands), the backups
// kept, and what to do. err: why the removal failed.
void UPDTTellMarkerKept(const UpdtRunRecord &record, int err, bool newMedia, bool markerStands);
