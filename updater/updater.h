// The updater's entry: the option reader and the program itself (UPDTMain).
// The settings the options fill are in updater_settings.h.
#pragma once

#include "updater_settings.h"

enum UpdtParseResult : int {
    UPDT_PARSE_OK = 0,       // go on with the mode selection
    UPDT_PARSE_HELP = 1,     // -h: usage printed, exit 0
    UPDT_PARSE_REFUSED = -1  // refused option: logged; the caller writes progress and exits -1
};

// Reads the options in command-line order; "--" ends them, other words are skipped.
int UPDTParseOptions(int argc, char **argv, UpdtCommandLine *cmd);
// The whole program: start records, options, mode selection. Returns main's result.
int UPDTMain(int argc, char **argv);
