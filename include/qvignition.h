/*
 * qvignition: ignition-sense inputs of an in-vehicle computer.
 *
 * The library learns which inputs the board has from a JSON profile beside the
 * host executable (QvignitionProfile\QvignitionProfile[<board>].json) and reads
 * each input as one bit of an I/O port through the board maker's QvGeneralIo.dll.
 * On Linux the library is libqvignition.so.1 and reads through the provider
 * libQvGeneralIo.so, with the same functions, results and lines.
 * Every function runs on the caller's thread and reports only through its result
 * and a few fixed lines on standard output.
 */
#ifndef QVIGNITION_H
#define QVIGNITION_H

#include <stdint.h>

/* dllexport while building the DLL (its own build defines QVIGNITION_BUILDING),
 * dllimport when using it; while building the shared library on Linux, the
 * default visibility that its other symbols lack; empty when the library is
 * linked statically (QVIGNITION_STATIC) or used on Linux. */
#if defined(QVIGNITION_STATIC)
#define QVIGNITION_API
#elif !defined(_WIN32) && defined(QVIGNITION_BUILDING)
#define QVIGNITION_API __attribute__((visibility("default")))
#elif !defined(_WIN32)
#define QVIGNITION_API
#elif defined(QVIGNITION_BUILDING)
#define QVIGNITION_API __declspec(dllexport)
#else
#define QVIGNITION_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The value qvignition_open returns: 0 when access was opened, -1 when it failed. */
typedef int64_t qvignition_handle;

/* Results of the queries. A state or a count is 0 or more. */
#define QVIGNITION_ACTIVE 1          /* the input is on */
#define QVIGNITION_INACTIVE 0        /* the input is off, or its method is not "gpio" */
#define QVIGNITION_FAILED (-1)       /* initialisation failed, or the port read failed */
#define QVIGNITION_OUT_OF_RANGE (-2) /* the port index is not below the count */
#define QVIGNITION_OPEN_FAILED ((qvignition_handle)-1)

/* Opens general-I/O access and leaves it open until qvignition_close.
 * Returns 0 on success. On failure prints "InitializeWinIo fail" and returns -1. */
QVIGNITION_API qvignition_handle qvignition_open(void);

/* Closes the access that qvignition_open opened. A handle of -1 does nothing;
 * any other value closes. Never fails. */
QVIGNITION_API void qvignition_close(qvignition_handle handle);

/* Returns the number of ignition inputs the profile gives for this board (0 or more).
 * Returns -1 and prints "Library initializes fail!" when the library cannot be
 * initialised; a failed initialisation is tried again on the next query. */
QVIGNITION_API int32_t GetIgnitionCount(void);

/* Reads input `index` (0 to count - 1). Returns 1 (on) or 0 (off, or a method
 * other than "gpio"); -1 when initialisation fails ("Library initializes fail!")
 * or the port read fails; -2 when the index is out of range ("Relay port out of
 * index!"). */
QVIGNITION_API int32_t GetIgnitionData(int32_t index);

/* The same as GetIgnitionData(index); the handle is ignored. */
QVIGNITION_API int32_t qvignition_get_output_signal(qvignition_handle handle, int32_t index);

/* Pointer types of the five functions, for a program that loads qvignition.dll
 * at run time (LoadLibraryExW) and takes each function by its name
 * (GetProcAddress), so that it starts, and can say what is wrong, when a DLL
 * is missing; on Linux libqvignition.so.1 with dlopen and dlsym. Each has the exact type of the
 * function of the same name. */
typedef qvignition_handle (*qvignition_open_fn)(void);
typedef void (*qvignition_close_fn)(qvignition_handle handle);
typedef int32_t (*qvignition_GetIgnitionCount_fn)(void);
typedef int32_t (*qvignition_GetIgnitionData_fn)(int32_t index);
typedef int32_t (*qvignition_get_output_signal_fn)(qvignition_handle handle, int32_t index);

#ifdef __cplusplus
}
#endif

#endif /* QVIGNITION_H */
