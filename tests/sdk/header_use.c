/*
 * The public header as a C program sees it: every function through a pointer
 * of the header's type for it (a type that differs from the function's is an
 * error under -Werror) and one call of each, linked against an import library
 * and run without a profile, so each query reports a failed initialisation.
 */
#include <stdio.h>

#include "qvignition.h"

static int failures = 0;

static void expect(const char* what, long long got, long long expected) {
    if (got != expected) {
        printf("%s: %lld, expected %lld\n", what, got, expected);
        ++failures;
    }
}

int main(void) {
    qvignition_open_fn open_access = qvignition_open;
    qvignition_close_fn close_access = qvignition_close;
    qvignition_GetIgnitionCount_fn count_inputs = GetIgnitionCount;
    qvignition_GetIgnitionData_fn read_input = GetIgnitionData;
    qvignition_get_output_signal_fn read_signal = qvignition_get_output_signal;
    qvignition_handle handle;

    /* The simulator opens; closing the failure value does nothing. */
    handle = open_access();
    expect("qvignition_open", handle, 0);
    close_access(handle);
    close_access(QVIGNITION_OPEN_FAILED);

    expect("GetIgnitionCount", count_inputs(), QVIGNITION_FAILED);
    expect("GetIgnitionData", read_input(0), QVIGNITION_FAILED);
    expect("qvignition_get_output_signal", read_signal(handle, 0), QVIGNITION_FAILED);

    if (failures == 0) printf("header: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
