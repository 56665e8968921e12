// The board maker's general-I/O library QvGeneralIo.dll (exports in
// platform/windows/QvGeneralIo.def), and on Linux a provider libQvGeneralIo.so
// with the same three functions. The Windows library imports them
// (platform/windows/general_io.cpp), the desk simulator (sim/general_io_sim.cpp)
// and the Linux port provider export them; all compile against this one
// declaration, so a side that drifts from it no longer builds.
#pragma once

// The simulator and the providers define QVGENERALIO_EXPORTS; everyone else imports.
#if !defined(_WIN32)
#define QVGENERALIO_API __attribute__((visibility("default")))
#elif defined(QVGENERALIO_EXPORTS)
#define QVGENERALIO_API __declspec(dllexport)
#else
#define QVGENERALIO_API __declspec(dllimport)
#endif

extern "C" {
// Opens access to the I/O ports; nonzero on success.
QVGENERALIO_API int QvGeneralIoOpen(void);
// Reads port `address` into *value (`kind` 1: an I/O port, `width` 1: one byte);
// nonzero when *value was filled.
QVGENERALIO_API int QvGetGeneralIoVal(int kind, unsigned short address, unsigned int* value,
                                      unsigned char width);
// Closes access to the I/O ports.
QVGENERALIO_API int QvGeneralIoClose(void);
}
