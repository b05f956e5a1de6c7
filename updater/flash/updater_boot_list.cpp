// The boot partition's new checksum list, built by the install itself.
#include "updater_boot_list.h"

#include <fcntl.h>
#include <regex.h>
#include <unistd.h>

#include <string>

#include "updater_boot.h"
#include "updater_work_dir.h"
#include "vant/core.h"

namespace {

// The whole of a regular file, read without blocking on a FIFO planted there.
bool ReadWhole(const char *path, std::string &out)
{
    VLIBIFd fd(VLIBCFixedOpenRead(path, O_CLOEXEC));
    if (!fd.Valid())
        return false;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd.Get(), buf, sizeof(buf));
        if (n == 0)
            return true;
        // Any read error, an interrupted read included, fails the whole read, and out may then
        // hold a partial prefix.
        if (n < 0)
            return false;
        out.append(buf, static_cast<size_t>(n));
    }
}

class Pattern {
  public:
    // REG_NOSUB is used because only match or no match is asked. ok_ records whether regcomp
    // succeeded, so the destructor frees only a compiled pattern.
    explicit Pattern(const char *text) : ok_(regcomp(&re_, text, REG_ICASE | REG_NOSUB) == 0) {}
    // Copies are deleted so that regfree runs once for each compiled pattern.
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;
    ~Pattern()
    {
        if (ok_)
            regfree(&re_);
    }
    bool Ok() const { return ok_; }
    bool Matches(const std::string &line) const { return regexec(&re_, line.c_str(), 0, nullptr, 0) == 0; }

  private:
    // re_ is declared before ok_, so it is zeroed before regcomp fills it in ok_'s initializer.
    regex_t re_{};
    bool ok_;
};

}  // namespace

bool UPDTBootList::Create()
{
    path_ = UPDTWorkPath(UPDT_CHECKSUM_LIST_TMP);
    if (path_.empty())
        return false;
    // As a shell's ">>" would have made it: mode 0666 less the umask.
    fd_.Reset(VLIBCFixedCreate(path_.c_str(), 0666));
    return fd_.Valid();
}

int UPDTBootList::AppendMatching(const char *part, const char *path)
{
    const Pattern pattern(part);
    std::string list;
    if (!fd_.Valid() || !pattern.Ok() || !ReadWhole(path, list))
        return -1;
    std::string picked;
    size_t start = 0;
    // For "a\nb\n" this yields "a" and "b" and no empty last line, because start reaches
    // list.size(). A last line without an LF still gets one when it is picked.
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string line = list.substr(start, end - start);
        if (pattern.Matches(line))
            picked += line + "\n";
        start = end + 1;
    }
    if (picked.empty())
        return 0;
    // All picked lines go out in one write; nothing is written when none matched.
    return VLIBCProcWriteAll(fd_.Get(), picked.data(), picked.size()) == 0 ? 1 : -1;
}
