// The record of an update run that changes the boot media, and the marker that
// says it has not finished.
//
// Before its first change to a boot medium a run makes every backup (the eMMC
// copies in "vantb@ckup", the flash dumps in "b@ckup"), syncs them, writes the
// record beside the dumps ("b@ckup/update.record": which patch, the flash
// directory as it was, the planned rows, the backups with their sizes and
// SHA-256 sums, the eMMC files that stood before and those the run adds), syncs
// it, and then writes the marker in one fixed folder of root's
// (/var/lib/vantupdate/update.unfinished, naming the record with its SHA-256
// and the backup folders), synced too. The marker goes when the boot media are consistent
// again: the run completed, or every change was put back.
//
// A later run that finds the marker and a record of the same patch (the same
// checksum list, wherever it is unpacked) finishes that update from the kept
// backups; any other run is refused before it changes anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updater_flash_table.h"
#include "vant/platform/mtd.h"

inline constexpr const char *UPDT_UNFINISHED_DIR = "/var/lib/vantupdate";
inline constexpr const char *UPDT_UNFINISHED_MARKER = "update.unfinished";
inline constexpr const char *UPDT_RUN_RECORD = "update.record";

// A backup file: its name in its folder, its size and SHA-256 (64 hex digits).
struct UpdtKeptFile {
    std::string name;
    uint64_t size = 0;
    std::string sha256;
};

// One planned row of the flash table as the plan left it (before the block moves).
struct UpdtRecordRow {
    std::string part;
    std::string file;
    uint32_t start = 0;
    uint32_t datalen = 0;
    uint32_t size = 0;
    int32_t balance = 0;
    int32_t adjust = 0;
    int32_t fneedupdate = 0;
    // Where the row's bytes come from: "image" (the patch's file, with its sum) or
    // "kept" (the row is not written).
    std::string source;
    std::string imageSha256;
};

struct UpdtRunRecord {
    std::string patch;                     // SHA-256 of the patch's checksum list
    std::string flashBackup;               // folder of the flash dumps and of the record
    std::string emmcBackup;                // folder of the eMMC copies ("" without an eMMC step)
    std::vector<FIS_ENTRY> directory;      // the flash directory before the run
    std::vector<UpdtRecordRow> rows;       // the planned rows of the flash table
    std::vector<UpdtKeptFile> dumps;       // "mtd_<name>" of every directory row
    std::vector<UpdtKeptFile> emmcCopies;  // eMMC files that stood before: their copies
    std::vector<std::string> emmcAdded;    // eMMC files the run writes that did not stand before
};

// Size and SHA-256 of a file. 0, or -1 (logged).
int UPDTFileDigest(const std::string &path, uint64_t *size, std::string *sha256);
// The patch's identity: the SHA-256 of its checksum list (in the working directory). 0 or -1.
int UPDTPatchIdentity(std::string *sha256);
// Whether the file named in folder has the size and sum kept for it (logged when not).
bool UPDTKeptFileIntact(const std::string &folder, const UpdtKeptFile &kept);

// Writes the record into "<record.flashBackup>/update.record", synced (file and folder). 0 or -1.
int UPDTWriteRunRecord(const UpdtRunRecord &record);
// Reads a record written by UPDTWriteRunRecord whose SHA-256 the marker holds. 0, or -1
// (logged) when it is missing, another file, torn or malformed.
int UPDTReadRunRecord(const std::string &path, const std::string &sha256, UpdtRunRecord *record);
// The rows of the working flash table in the record's form.
std::vector<UpdtRecordRow> UPDTRecordRows();

// Whether root's marker stands. When it does, recordPath gets the record it names and
// recordSha256 (when given) the record's sum ("" when the marker cannot be read).
// Another user's object, or a folder that is not root's alone, is no marker.
bool UPDTFindUnfinished(std::string *recordPath, std::string *recordSha256 = nullptr);
// Writes and syncs the marker naming the record. 0; -1 (logged) when it could not
// be written completely, in which case nothing stands.
int UPDTMarkUnfinished(const UpdtRunRecord &record);
// Removes the marker and syncs its folder; a marker already gone is fine. 0 or -1.
int UPDTClearUnfinished();
// Leaves the user the message of a refused run: the kept backups and where the
// way back is described.
void UPDTTellUnfinished(const std::string &flashBackup, const std::string &emmcBackup);
