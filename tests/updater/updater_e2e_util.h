// Helpers shared by the end-to-end tests of the updater program.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "approot_fixture.h"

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

}  // namespace updater_e2e
