// The board maker's general-I/O library QvGeneralIo.dll (exports in
// QvGeneralIo.def). The library imports these functions (general_io.cpp) and the
// desk simulator exports them (sim/general_io_sim.cpp); both compile against this
// one declaration, so a side that drifts from it no longer builds.
#pragma once

// The simulator defines QVGENERALIO_EXPORTS; everyone else imports.
#ifdef QVGENERALIO_EXPORTS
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
