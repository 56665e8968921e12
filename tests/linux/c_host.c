/*
 * A C host of libqvignition.so.1: the five functions called as an integrator
 * calls them, through a library loaded with dlopen from beside this program
 * (QV_LOAD_AT_RUN_TIME) or linked. Prints each result on its own line.
 */
#include <stdio.h>

#include "qvignition.h"

#ifdef QV_LOAD_AT_RUN_TIME
#include <dlfcn.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

struct functions {
    qvignition_open_fn open;
    qvignition_close_fn close;
    qvignition_GetIgnitionCount_fn count;
    qvignition_GetIgnitionData_fn data;
    qvignition_get_output_signal_fn signal;
};

/* libqvignition.so.1 from this program's own folder. */
static void* load_library(void) {
    char path[PATH_MAX + 32];
    ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    char* slash;
    if (length <= 0) return NULL;
    path[length] = '\0';
    slash = strrchr(path, '/');
    if (slash == NULL) return NULL;
    strcpy(slash + 1, "libqvignition.so.1");
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
#endif

int main(void) {
    int32_t count;
    int32_t index;
    qvignition_handle handle;
#ifdef QV_LOAD_AT_RUN_TIME
    struct functions library;
    void* loaded = load_library();
    if (loaded == NULL) {
        fprintf(stderr, "cannot load libqvignition.so.1: %s\n", dlerror());
        return 1;
    }
    *(void**)&library.open = dlsym(loaded, "qvignition_open");
    *(void**)&library.close = dlsym(loaded, "qvignition_close");
    *(void**)&library.count = dlsym(loaded, "GetIgnitionCount");
    *(void**)&library.data = dlsym(loaded, "GetIgnitionData");
    *(void**)&library.signal = dlsym(loaded, "qvignition_get_output_signal");
    if (!library.open || !library.close || !library.count || !library.data || !library.signal) {
        fprintf(stderr, "a function is missing\n");
        return 1;
    }
#define CALL(function) library.function
#else
#define CALL(function) function##_linked
#define open_linked qvignition_open
#define close_linked qvignition_close
#define count_linked GetIgnitionCount
#define data_linked GetIgnitionData
#define signal_linked qvignition_get_output_signal
#endif
    handle = CALL(open)();
    printf("open %lld\n", (long long)handle);
    fflush(stdout);
    count = CALL(count)();
    printf("count %d\n", (int)count);
    fflush(stdout);
    for (index = -1; index <= count; ++index) {
        int32_t data = CALL(data)(index);
        printf("input %d: %d\n", (int)index, (int)data);
        fflush(stdout);
        printf("signal %d: %d\n", (int)index, (int)CALL(signal)(handle, index));
        fflush(stdout);
    }
    CALL(close)(handle);
    /* The library stays loaded to the end, as with the DLL: it keeps its port
     * table for the process's life. */
    return 0;
}
