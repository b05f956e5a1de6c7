// The pre-check (-p): why the update cannot proceed, or what the user should
// know before it does, written to the reason file in the user's language.
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char *UPDT_REASON_FILE = "/tmp/customized_reason";

// Runs the check for the program path and language the command line stored.
// Returns UPDT_OK (nothing to show) or UPDT_PRECHECK_REASON.
int UPDTPreCheck();

// A patch text used as a format with one text argument: the first "%s" takes
// arg, "%%" gives "%", any other '%' sequence is copied as it stands; the
// result is cut to size - 1 bytes before a whole UTF-8 character.
std::string UPDTFillText(const char *text, const char *arg, size_t size);
// text cut to at most size - 1 bytes, never inside a UTF-8 character.
std::string UPDTCutText(std::string text, size_t size);
