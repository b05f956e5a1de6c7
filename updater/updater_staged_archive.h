// What keeps a moved system archive, the patch's only copy of its system, from being lost: what a
// run staged and its removal, the put-back of a moved archive, an earlier run's listed archive
// held aside and given back, and the finish of a move whose list a cut prevented.
#pragma once

#include <string>

// What a run's staging put on the volume, so that the run's failure takes back that and nothing
// else: a system another run staged, whose list names it, is not this run's to remove.
struct UpdtStaged {
    bool archive;   // a system archive with its list: VantUpgrade.tar.gz or VantUpgrade.tar
    bool moved;     // the archive is the patch's hda1.tgz moved (the patch's only copy): it goes back
    bool packages;  // VantUpgradePackages, moved from the patch
    bool indexdb;   // VantUpgradeIndexdb.txz
    bool hdpack;    // VantUpgradeVanthdpackImg.txz
    bool tool;      // sas_fw_upgrade_tool
};

// Removes the staged files from the volume; each failure is only logged.
void UPDTRemoveExtracted(const char *volume);
// Takes back what a run's staging put on the volume (staged, then cleared): the list first, a moved
// archive into the patch folder as hda1.tgz (set aside on the volume as hda1.tgz when it cannot go
// back, never removed), a decompressed one and the moved extras removed. Failures are logged.
void UPDTRemoveStaged(UpdtStaged *staged, const char *patchDir, const char *volume);

// Puts the moved archive back into the patch folder as hda1.tgz, its name synced there; when it
// cannot go back, sets it aside on the volume as hda1.tgz, out of the staged names. It is the
// patch's only copy of its system: never removed, and the log names where it stays.
void UPDTPutArchiveBack(const std::string &moved, const std::string &patchDir, const std::string &volume);

// A moved archive on the volume that its list names: kListed when the archive's CRC and size are
// the list's, kUnchecked when its cksum cannot be taken, else kNone (none there, or the list names
// another archive).
enum class UpdtEarlier { kNone, kListed, kUnchecked };
UpdtEarlier UPDTListedMovedArchive(const std::string &volume);
// Gives an archive held aside back its staged name, and its list when relist (an archive that
// could not be checked against its list gets none); what fails is logged with the name the
// archive keeps.
void UPDTGiveBackHeld(const std::string &held, const std::string &staged, bool relist);
// A rerun after a cut that fell between the move of the archive and its list: the archive on the
// volume is the patch's own (its CRC and size those of the patch's line for it) and gets its list.
// false (logged) when there is no such archive, it is not the patch's, or its list cannot be
// written; the archive is then checked before anything is written: another run's staged system
// and its list stay, and a list that names the archive wrongly goes. When the list cannot be
// written the archive, the patch's only copy of its system, goes back to the patch folder, from
// where the next run stages it again.
bool UPDTFinishMovedArchive(const std::string &patchDir, const std::string &volume);

// Whether path names something reachable, links followed (a dangling link does not count).
bool UPDTReachable(const std::string &path);
// Makes the names in a folder durable: fsync of the folder. false (errno set) when it fails.
bool UPDTSyncFolder(const char *folder);
// Unlinks path when something stands there; a failure is only logged.
void UPDTUnlinkIfPresent(const std::string &path);
