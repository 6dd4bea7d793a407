// onefile's entry on Linux: the arguments are UTF-8 already.
#include "tools/platform/platform.h"

int main(int argc, char** argv) { return onefile_main(argc, argv); }
