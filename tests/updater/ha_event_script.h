// The HA event script /tmp/ha/handle_ais.sh as the HA pre-hook finds it: the
// case label "STRUCT  " (two blanks) twice, where the update's branch goes.
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char *kHaEventScript = "#!/bin/sh\n"
                                              "HA_PREFIX=/usr/vant/vantha\n"
                                              "log() { echo \"$*\" >>/tmp/ha/handle_ais.log; }\n"
                                              "case \"$1\" in\n"
                                              "\"STRUCT  \")\n"
                                              "\tlog \"[STRUCT]\"\n"
                                              "\t;;\n"
                                              "*)\n"
                                              "\tlog \"unknown $1\"\n"
                                              "\t;;\n"
                                              "esac\n"
                                              "case \"$2\" in\n"
                                              "\"STRUCT  \")\n"
                                              "\tlog \"[STRUCT 2]\"\n"
                                              "\t;;\n"
                                              "esac\n";

// How often what occurs in text (overlaps counted).
inline size_t CountOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}
