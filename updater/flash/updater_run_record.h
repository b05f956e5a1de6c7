// The record of an update run that changes the boot media: which patch, the
// flash directory as it was, the planned rows, and every backup with its size
// and SHA-256. The marker of an unfinished update vouches for the record by its
// sum, and the record for the backups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updater_flash_table.h"
#include "vant/core/owners.h"
#include "vant/platform/mtd.h"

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
    std::string version;                   // the patch's version, as a person reads it ("7.1.8000")
    std::string flashBackup;               // folder of the flash dumps and of the record
    std::string emmcBackup;                // folder of the eMMC copies ("" without an eMMC step)
    std::vector<FIS_ENTRY> directory;      // the flash directory before the run
    std::vector<UpdtRecordRow> rows;       // the planned rows of the flash table
    std::vector<UpdtKeptFile> dumps;       // "mtd_<name>" of every directory row
    std::vector<UpdtKeptFile> emmcCopies;  // eMMC files that stood before: their copies
    std::vector<std::string> emmcAdded;    // eMMC files the run writes that did not stand before
};

// Size and SHA-256 of a regular file, opened without following a link or blocking (a FIFO at
// the name is refused, not waited on). 0, or -1 (logged).
int UPDTFileDigest(const std::string &path, uint64_t *size, std::string *sha256);
// The patch's identity: the SHA-256 of its checksum list (in the working directory). 0 or -1.
int UPDTPatchIdentity(std::string *sha256);
// Whether UPDTOpenKeptFile accepts the kept backup (logged when not).
bool UPDTKeptFileIntact(const std::string &folder, const UpdtKeptFile &kept);

// Writes the record into "<record.flashBackup>/update.record", synced (file and folder). 0, or -1
// (logged; nothing written) also when UPDTReadRunRecord would not read the text back.
int UPDTWriteRunRecord(const UpdtRunRecord &record);
// The patch's version as the history's "Upgrade from version" line writes it (product version, a
// point, build number), in the record's form: a character it cannot hold shows as '?'.
std::string UPDTRecordVersion(const char *productVersion, int32_t buildNumber);
// Reads a record written by UPDTWriteRunRecord whose SHA-256 the marker holds: root's own
// regular file with one name, that no one else may write, in a folder of root's alone, opened
// without following links or blocking, whose text has exactly the writer's form (its lines in
// the writer's order, numbers as the writer writes them, sums of 64 lowercase hexadecimal digits,
// absolute folders that fit where they are copied, plain file names, a dump for every directory
// row, "end" last), and that names the backup folders its marker names: path's folder for the
// flash dumps, emmcBackup for the eMMC copies. 0, or -1 (logged with its cause; record left
// empty) otherwise.
int UPDTReadRunRecord(const std::string &path, const std::string &sha256, const std::string &emmcBackup,
                      UpdtRunRecord *record);
// The rows of the working flash table in the record's form.
std::vector<UpdtRecordRow> UPDTRecordRows();

// Parses the marker's text as UPDTMarkUnfinished writes it (record, record_sha256, flash_backup,
// emmc_backup: each once, in that order, the record in the flash backup folder): the record it
// names, the record's SHA-256 and (when given) the eMMC copies' folder. false, all left empty,
// for any other text.
bool UPDTParseMarker(const std::string &text, std::string *recordPath, std::string *recordSha256,
                     std::string *emmcBackup = nullptr);
// Whether path is a folder of root's alone: a real folder (no link), root's, that no one else may write.
bool UPDTRootOwnFolder(const std::string &path);
// Opens the kept backup kept.name (a plain name) in folder for reading: root's own regular file
// with one link, that no one else may write, in a folder of root's alone, opened without
// following links or blocking, whose content, read through the same descriptor, has the
// recorded size and sum; fd is then at its start. 0, or -1 (logged; fd closed).
int UPDTOpenKeptFile(const std::string &folder, const UpdtKeptFile &kept, VLIBIFd *fd);
