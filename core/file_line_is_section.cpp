// Whether a line is a [section] line.
#include "vant/core/file.h"

int VLIBCFileLineIsSection(const char *line, int length)
{
    if (!line || line[0] != '[')
        return 0;
    // The scan goes back over trailing whitespace to a ']' after index 0, so "[a] \n" counts and
    // "[a]x" or "[" does not.
    for (int i = length - 1; i >= 1; --i) {
        char c = line[i];
        if (c == ']')
            return 1;
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
            return 0;
    }
    return 0;
}
