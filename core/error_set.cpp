// Per-thread error state. Zeroed when a thread starts; only VLIBCErrSet changes it.
#include "vant/core/error.h"

namespace {
thread_local ErrState t_err_state{};
}

void VLIBCErrSet(int code, const char *file, int line)
{
    t_err_state.code = code;
    t_err_state.file = file;
    t_err_state.line = line;
}

int VLIBCErrGet() { return t_err_state.code; }

const char *VLIBCErrGetFile() { return t_err_state.file; }

int VLIBCErrGetLine() { return t_err_state.line; }
