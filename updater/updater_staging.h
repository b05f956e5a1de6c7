// The staging of an update run's post-action: the system archive on the volume (moved, or
// decompressed while the progress follows) with its one-line checksum list, and the packages,
// the index archives and the SAS firmware tool beside it.
#pragma once

#include <string>
#include <vector>

#include "updater_staged_archive.h"
#include "updater_version.h"

// Decompress only when the volume's free space exceeds the need by more than this (KB).
inline constexpr long long UPDT_DECOMPRESS_MARGIN_KB = 10239;

// Writes the one-line checksum.vant beside the staged archive; 0 or -1.
int UPDTWriteArchiveChecksum(const char *archive);
// Words of "/usr/bin/cksum -o 3" over path (its CRC, size and name); empty when it fails.
std::vector<std::string> UPDTCksumWords(const std::string &path);
// Stages the system archive, the packages, the index archives and the SAS
// firmware tool on the volume; 0 or -1. A failure leaves nothing of its own staged (a moved archive
// back in the patch folder); staged, when given, says what a success put there.
int UPDTStageUpgradeFiles(const PatchVersionInfo *patch, const char *patchDir, const char *volume, int alwaysDecompress,
                          UpdtStaged *staged = nullptr);

// The decompression's progress value for size bytes of archive written, or -1
// when extractsize gives none (0 or less).
int UPDTDecompressProgress(long long sizeBytes, long long extractSizeKB);
