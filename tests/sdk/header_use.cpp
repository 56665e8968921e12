// The public header in C++ after <windows.h>, as most Windows applications
// include it: the same checks as the C program. Linking proves the names are
// not mangled.
#include "tests/sdk/header_use.c"

#include <windows.h>

#include "tests/sdk/header_alone.c"
