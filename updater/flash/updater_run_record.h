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

// Parses the marker's text: the record it names and the record's SHA-256. false when either is missing.
bool UPDTParseMarker(const std::string &text, std::string *recordPath, std::string *recordSha256);
// Whether path is a folder of root's alone: a real folder (no link), root's, that no one else may write.
bool UPDTRootOwnFolder(const std::string &path);
// Opens the kept backup kept.name in folder for reading: root's own regular file with one link
// in a folder of root's alone, opened without following links or blocking, whose content has
// the recorded size and sum; fd is then at its start. 0, or -1 (logged).
int UPDTOpenKeptFile(const std::string &folder, const UpdtKeptFile &kept, VLIBIFd *fd);
