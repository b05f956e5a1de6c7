// A fresh folder for one test, removed with everything in it when the object goes away.
// Inside an appliance root its default base, /tmp, is the root's own.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vant_test {

class ScratchDir {
  public:
    // Makes base/name.XXXXXX (base and its parents first, when missing), mode 0755 so that
    // programs of other users may run from it; ok() is false when it could not be made.
    explicit ScratchDir(const std::string &base = "/tmp", const std::string &name = "scratch")
    {
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        std::string templ = base + "/" + name + ".XXXXXX";
        if (mkdtemp(templ.data()) != nullptr) {
            path_ = templ;
            chmod(path_.c_str(), 0755);
        }
    }
    ~ScratchDir()
    {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace vant_test
