// Entry point of the `updater` program. The exit status is the low eight bits
// of the result, so -1 is seen as 255.
#include "updater.h"

int main(int argc, char **argv) { return UPDTMain(argc, argv); }
