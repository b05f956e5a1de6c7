// The boot partition's new checksum list while the install builds it: a file
// of this run's own in the run's private folder (UPDTWorkPath), created
// afresh and written only through this run's descriptor, never appended to
// by name.
#pragma once

#include <string>

#include "vant/core/owners.h"

class UPDTBootList {
  public:
    // Creates the list (what stood at its path removed first, an exclusive
    // create, owned by root). False when that fails.
    bool Create();
    // Its path ("" until Create found the run's folder).
    const char *Path() const { return path_.c_str(); }
    // Appends every line of the patch's list (path) in which part matches,
    // case ignored, as "grep -i part path" selects lines (part read as a basic
    // regular expression), in the list's order, each ending with an LF.
    // 1 when lines were appended, 0 when none matches, -1 on failure
    // (unreadable list, a pattern that does not compile, a failed write).
    int AppendMatching(const char *part, const char *path);
    // Closes the list. False when the close failed.
    bool Close() { return fd_.Close() == 0; }

  private:
    std::string path_;
    VLIBIFd fd_;
};
