// Ownership of malloc'ed blocks, for the core, platform and updater libraries
// alike: freed with free().
#pragma once

#include <cstdlib>
#include <memory>

struct VLIBIFreeDeleter {
    void operator()(void *p) const { free(p); }
};
// A malloc'ed (calloc'ed, strdup'ed, getcwd'ed ...) block of T.
template <typename T> using VLIBIOwned = std::unique_ptr<T, VLIBIFreeDeleter>;
// A malloc'ed (or strdup'ed) text, freed when it goes out of scope.
using VLIBIOwnedText = VLIBIOwned<char>;
