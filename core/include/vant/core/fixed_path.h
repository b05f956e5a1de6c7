// Opening, testing and creating files at fixed paths, safely where other users
// can write too.
//
// In a folder that is sticky and world-writable (/tmp) anyone may put a FIFO,
// a socket, a link or a file of their own at a name the programs use. Our
// opens apply the kernel's protected-symlinks and protected-regular rules
// themselves, since the appliance's kernel may not enforce them:
//   - a link there is followed only when it belongs to the caller or to the
//     folder's owner (an untrusted link counts as absent, it is never followed);
//   - a regular file there that belongs to someone else than the caller or the
//     folder's owner, or that has more than one link (another user's hard link
//     to a file of root's, where the kernel does not protect hard links), is
//     never trusted: readers take it as absent (errno ENOENT), writers remove
//     it and create their own;
//   - another user's folder there is refused by readers (EISDIR) and moved
//     aside by writers, to a fresh name beside it ("<path>.XXXXXX", never
//     looked into), before they create their own file.
// In every folder the opens never block and accept regular files only: a
// FIFO, socket, device or folder is refused at once (errno EINVAL, EISDIR for a
// folder), before a byte is read. Elsewhere than in such folders only the kind
// is checked and links are followed.
//
// Every function records its failure in the error state: 0x0D00 for a null
// path, 0x0900 for a refused or failed open, 0x3C00 or 0x0800 for a folder
// (VLIBCFixedDir), and leaves errno telling why.
#pragma once

#include <sys/types.h>

// Opens a regular file for reading. flags may add O_CLOEXEC, O_NOCTTY, ...;
// the access mode is always read-only and O_CLOEXEC is always set. The open is
// non-blocking; O_NONBLOCK is cleared again afterwards unless flags asked for
// it. The descriptor, or -1 with errno ENOENT (missing, or untrusted: take it
// as absent), EINVAL (not a regular file), or the open's own errno.
int VLIBCFixedOpenRead(const char *path, int flags);

// Opens a file that the caller rewrites in place or appends to. flags give the
// access mode (O_WRONLY or O_RDWR) and may add O_APPEND; O_CREAT and O_TRUNC
// are not taken, O_CLOEXEC is always set. A trusted regular file is opened as
// it is, a trusted link followed (with O_NOFOLLOW in flags the link is refused
// with ELOOP and left; with O_EXCL a trusted file or link is refused with
// EEXIST, so that only a file this call creates is returned). Otherwise, in a
// sticky world-writable folder, what stands there (another user's file or
// link, a hard link, a FIFO, socket or device) is removed, another user's
// folder moved aside, and in every folder a missing file is created
// exclusively with mode (less the umask), owned by the caller.
// Refused: any other folder (EISDIR); elsewhere than in such a folder
// anything but a regular file (EINVAL); a trusted link that leads nowhere (ELOOP); a name
// taken again between the removal and the creation (EEXIST). The descriptor,
// or -1.
int VLIBCFixedOpenWrite(const char *path, int flags, mode_t mode);

// Creates a fresh file of the caller's own, for writing: whatever stands at the
// path is removed first (another user's folder in a sticky world-writable
// folder moved aside; any other folder refused with EISDIR), then the file is
// created exclusively, no link followed, with mode (less the umask); a name
// taken again meanwhile is refused (EEXIST). The descriptor (write-only,
// close-on-exec), or -1.
int VLIBCFixedCreate(const char *path, mode_t mode);

// 1 when a marker file stands at the path: a regular file (a link is not
// followed) owned by root or the caller, in a sticky world-writable folder with
// a single link; 0 otherwise (missing, another user's, a hard link, another
// kind). Nothing is recorded for an absent marker.
int VLIBCFixedMarkerExists(const char *path);

// Makes sure of a folder that a fixed path needs (/tmp/ha, ...): created
// with mode (less the umask) when missing; accepted only when it is a real
// folder (not a link) owned by root or the caller that neither group nor
// others may write. 0, or -1 with a log line.
int VLIBCFixedDir(const char *path, mode_t mode);
