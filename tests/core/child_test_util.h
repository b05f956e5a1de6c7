// Helpers of the child-process, credential and lock tests.
#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "approot_fixture.h"
#include "hostile_nodes.h"
#include "vant_test/scratch_dir.h"

namespace vant_test {

// Files of the tests go here: /tmp of the appliance root, never this machine's.
inline const std::string kScratchBase = "/tmp/vant-test";

// Whether a line of the authorization facility at error level holds the text.
inline bool AuthErrorLogged(const std::string &text)
{
    for (const approot::SyslogLine &line : approot::Syslog()) {
        if (line.facility == "auth" && line.severity == "err" && line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The probe's report: key to values (env and fd lines may repeat).
using Report = std::multimap<std::string, std::string>;

inline Report ReadReport(const std::string &path)
{
    Report report;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) {
            report.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return report;
}

inline std::string One(const Report &report, const std::string &key)
{
    auto it = report.find(key);
    return it == report.end() ? std::string("<missing>") : it->second;
}

inline std::vector<std::string> All(const Report &report, const std::string &key)
{
    std::vector<std::string> values;
    auto range = report.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        values.push_back(it->second);
    }
    return values;
}

// Waits until a file appears (a detached child writes it).
inline bool WaitForFile(const std::string &path, std::chrono::seconds limit = std::chrono::seconds(60))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

using approot::ReadFile;

}  // namespace vant_test
