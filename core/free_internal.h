// Ownership of malloc'ed blocks inside the core library: freed with free().
#pragma once

#include <cstdlib>
#include <memory>

struct VLIBIFreeDeleter {
    void operator()(void *p) const { free(p); }
};
// A malloc'ed (or strdup'ed) text, freed when it goes out of scope.
using VLIBIOwnedText = std::unique_ptr<char, VLIBIFreeDeleter>;
