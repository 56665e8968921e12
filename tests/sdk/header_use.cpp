// The public header in C++, on Windows after <windows.h>, as most Windows
// applications include it: the same checks as the C program. Linking proves
// the names are not mangled.
#include "tests/sdk/header_use.c"

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/sdk/header_alone.c"
