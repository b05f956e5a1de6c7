// Helpers shared by the end-to-end tests of the updater program.
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "unfinished_text.h"
#include "vant_test/scratch_dir.h"

namespace updater_e2e {

inline constexpr const char *kHistory = "/var/log/vantupdate.log";

// The messages of the history log, without their times.
inline std::vector<std::string> HistoryMessages(const approot::RunResult &r)
{
    std::vector<std::string> messages;
    const std::string log = r.File(kHistory);
    const std::regex line("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\t([^\n]*)\n");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        messages.push_back((*it)[1].str());
    return messages;
}

// A run as text for a failure message: status, both outputs and the syslog lines.
inline std::string Dump(const approot::RunResult &r)
{
    std::string text = "status " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err + "\n";
    for (const approot::SyslogLine &line : r.syslog)
        text += line.severity + "\t" + line.ident + "\t" + line.text + "\n";
    return text;
}

// A patch built once per process in a fresh folder under /tmp, the updater in it.
class PatchFolder {
  public:
    explicit PatchFolder(const std::vector<std::string> &options)
    {
        if (!scratch_.ok())
            return;
        dir_ = scratch_.path();
        const approot::Captured cp =
            approot::RunCaptured({"/bin/cp", approot::BuildDir() + "/updater/updater", dir_ + "/updater"});
        std::vector<std::string> argv{VANT_MAKE_PATCH, dir_};
        argv.insert(argv.end(), options.begin(), options.end());
        const approot::Captured made = approot::RunCaptured(argv, "", {"ASAN_OPTIONS=detect_leaks=0"});
        ok_ = cp.status == 0 && made.status == 0;
        error_ = cp.err + made.err;
    }
    const std::string &dir() const { return dir_; }
    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }

  private:
    vant_test::ScratchDir scratch_{"/tmp", "patch"};
    std::string dir_;
    bool ok_ = false;
    std::string error_;
};

// The patch with boot images for the flash and the eMMC, built once per process.
inline const PatchFolder &FlashPatch()
{
    static const PatchFolder patch({"--system-kib", "256"});
    return patch;
}

// The bytes of the FIS directory's partition named name in a flash image, data length long.
inline std::string PartitionData(const std::string &image, const std::string &name)
{
    for (size_t at = 0x3F0000; at + 256 <= image.size() && at < 0x400000; at += 256) {
        if (image.compare(at, name.size() + 1, name.c_str(), name.size() + 1) != 0)
            continue;
        auto word = [&](size_t off) {
            uint32_t v = 0;
            for (int i = 3; i >= 0; --i)
                v = (v << 8) | static_cast<unsigned char>(image[at + off + i]);
            return v;
        };
        return image.substr(word(16), word(32));
    }
    return "<no partition " + name + ">";
}

}  // namespace updater_e2e
