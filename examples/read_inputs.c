/*
 * read_inputs: prints how many ignition inputs the board has and the state of
 * each one, as an application on the vehicle PC reads them.
 *
 * On Windows qvignition.dll is loaded at run time from this program's own
 * folder (never from the current folder or PATH) and its functions are taken
 * by name, so the program starts even when a DLL is missing and can say which
 * one, where it looked and why Windows refused it. On Linux libqvignition.so.1
 * is loaded the same way: from this program's folder, else as installed.
 *
 * The library finds its profile beside this program's executable, in
 * QvignitionProfile\QvignitionProfile[<board>].json (QvignitionProfile/ on
 * Linux). Exit code 0 when every input was read, 1 when a library cannot be
 * loaded or the library cannot be initialised, 2 when a read failed.
 */
/* readlink and dlopen are POSIX, beyond plain C99. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdio.h>

#include "qvignition.h"

/* The functions this program calls, taken from the library by name. */
struct library {
    qvignition_GetIgnitionCount_fn get_ignition_count;
    qvignition_GetIgnitionData_fn get_ignition_data;
};

#ifdef _WIN32
#include <wchar.h>
#include <windows.h>

/* The longest path Windows has, in UTF-16 units; and room for a folder of
 * that length with a DLL's name after it. */
#define LONGEST_PATH 32768
#define DLL_PATH_ROOM (LONGEST_PATH + 16)

/* Prints a path in the ANSI code page, as the library prints its own paths. */
static void print_path(const wchar_t* path) {
    char narrow[DLL_PATH_ROOM * 2];
    if (WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, (int)sizeof narrow, NULL, NULL) == 0) {
        fputs("(a path that cannot be shown)", stderr);
    } else {
        fputs(narrow, stderr);
    }
}

/* Ends a message with the Windows error in words and its number. */
static void print_error(DWORD error) {
    char words[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  error, 0, words, (DWORD)sizeof words, NULL);
    while (length > 0 && (words[length - 1] == '\r' || words[length - 1] == '\n' ||
                          words[length - 1] == ' ' || words[length - 1] == '.')) {
        --length;
    }
    words[length] = '\0';
    fprintf(stderr, ": %s (Windows error %lu)\n", length > 0 ? words : "no description",
            (unsigned long)error);
}

static int file_exists(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

/* Loads a DLL by its full path. Its own dependencies are looked for in its
 * folder and in the system folder only. */
static HMODULE load_beside(const wchar_t* path) {
    return LoadLibraryExW(path, NULL,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

/* Says which DLL kept qvignition.dll from loading, and why. `folder` ends in a
 * backslash; `error` is what loading qvignition.dll failed with. */
static void report_load_failure(const wchar_t* folder, DWORD error) {
    wchar_t path[DLL_PATH_ROOM];
    HMODULE general_io;

    swprintf(path, DLL_PATH_ROOM, L"%lsqvignition.dll", folder);
    if (!file_exists(path)) {
        fputs("read_inputs: qvignition.dll is missing: looked for ", stderr);
        print_path(path);
        print_error(error);
        fputs("read_inputs: put qvignition.dll from the SDK's bin folder beside this program\n",
              stderr);
        return;
    }
    swprintf(path, DLL_PATH_ROOM, L"%lsQvGeneralIo.dll", folder);
    if (!file_exists(path)) {
        fputs("read_inputs: QvGeneralIo.dll, which qvignition.dll needs, is missing: looked for ",
              stderr);
        print_path(path);
        print_error(error);
        fputs(
            "read_inputs: put the board maker's QvGeneralIo.dll beside this program "
            "(on a desk: the SDK's sim\\QvGeneralIo.dll)\n",
            stderr);
        return;
    }
    general_io = load_beside(path);
    if (general_io == NULL) {
        error = GetLastError();
        fputs("read_inputs: QvGeneralIo.dll, which qvignition.dll needs, cannot be loaded: ",
              stderr);
    } else {
        FreeLibrary(general_io);
        swprintf(path, DLL_PATH_ROOM, L"%lsqvignition.dll", folder);
        fputs("read_inputs: qvignition.dll cannot be loaded: ", stderr);
    }
    print_path(path);
    print_error(error);
}

/* A function of qvignition.dll by name, as the generic pointer type that any
 * function pointer type can be cast from and to. */
static void (*find_function(HMODULE module, const char* name))(void) {
    void (*function)(void) = (void (*)(void))GetProcAddress(module, name);
    if (function == NULL) {
        const DWORD error = GetLastError();
        fprintf(stderr, "read_inputs: qvignition.dll has no function %s", name);
        print_error(error);
    }
    return function;
}

/* Loads qvignition.dll from this program's folder. 0 when it cannot, with the
 * reason printed. */
static int load_library(struct library* library) {
    wchar_t folder[LONGEST_PATH];
    wchar_t path[DLL_PATH_ROOM];
    wchar_t* last_separator;
    HMODULE module;
    const DWORD length = GetModuleFileNameW(NULL, folder, LONGEST_PATH);

    if (length == 0 || length == LONGEST_PATH) {
        fputs("read_inputs: cannot find this program's own folder", stderr);
        print_error(GetLastError());
        return 0;
    }
    last_separator = wcsrchr(folder, L'\\');
    if (last_separator != NULL) last_separator[1] = L'\0';
    swprintf(path, DLL_PATH_ROOM, L"%lsqvignition.dll", folder);

    module = load_beside(path);
    if (module == NULL) {
        report_load_failure(folder, GetLastError());
        return 0;
    }
    library->get_ignition_count =
        (qvignition_GetIgnitionCount_fn)find_function(module, "GetIgnitionCount");
    library->get_ignition_data =
        (qvignition_GetIgnitionData_fn)find_function(module, "GetIgnitionData");
    /* The library stays loaded until the program ends. */
    return library->get_ignition_count != NULL && library->get_ignition_data != NULL;
}

#else
#include <dlfcn.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

/* A function of libqvignition.so.1 by name; null, with the reason printed,
 * when it has none. */
static void* find_function(void* module, const char* name) {
    void* function = dlsym(module, name);
    if (function == NULL) {
        fprintf(stderr, "read_inputs: libqvignition.so.1 has no function %s\n", name);
    }
    return function;
}

/* Loads libqvignition.so.1 from this program's folder, else as installed. 0
 * when it cannot, with the reason printed. */
static int load_library(struct library* library) {
    char path[PATH_MAX + 32];
    void* module = NULL;
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    char* last_separator;

    if (length > 0) {
        path[length] = '\0';
        last_separator = strrchr(path, '/');
        if (last_separator != NULL) {
            strcpy(last_separator + 1, "libqvignition.so.1");
            if (access(path, F_OK) == 0) module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        }
    }
    if (module == NULL) module = dlopen("libqvignition.so.1", RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr,
                "read_inputs: libqvignition.so.1 cannot be loaded: %s\n"
                "read_inputs: install the qvignition package, or put the library beside this "
                "program\n",
                dlerror());
        return 0;
    }
    /* Function pointers from dlsym, as POSIX has them converted. */
    *(void**)&library->get_ignition_count = find_function(module, "GetIgnitionCount");
    *(void**)&library->get_ignition_data = find_function(module, "GetIgnitionData");
    /* The library stays loaded until the program ends. */
    return library->get_ignition_count != NULL && library->get_ignition_data != NULL;
}
#endif

int main(void) {
    struct library library;
    int32_t count;
    int32_t index;
    int failed = 0;

    if (!load_library(&library)) return 1;

    count = library.get_ignition_count();
    if (count == QVIGNITION_FAILED) {
        /* The library has printed its own line: "Library initializes fail!" */
        fprintf(stderr, "read_inputs: no ignition inputs: the library cannot be initialised\n");
        return 1;
    }
    printf("%ld ignition inputs\n", (long)count);

    for (index = 0; index < count; ++index) {
        const int32_t state = library.get_ignition_data(index);
        if (state == QVIGNITION_ACTIVE) {
            printf("input %ld: on\n", (long)index);
        } else if (state == QVIGNITION_INACTIVE) {
            printf("input %ld: off\n", (long)index);
        } else {
            printf("input %ld: read failed (%ld)\n", (long)index, (long)state);
            failed = 1;
        }
    }
    return failed ? 2 : 0;
}
