/*
 * read_inputs: prints how many ignition inputs the board has and the state of
 * each one, as an application on the vehicle PC reads them.
 *
 * The library finds its profile beside this program's executable, in
 * QvignitionProfile\QvignitionProfile[<board>].json. Exit code 0 when every
 * input was read, 1 when the library cannot be initialised, 2 when a read failed.
 */
#include <stdio.h>

#include "qvignition.h"

int main(void) {
    int32_t count;
    int32_t index;
    int failed = 0;

    count = GetIgnitionCount();
    if (count == QVIGNITION_FAILED) {
        /* The library has printed its own line: "Library initializes fail!" */
        fprintf(stderr, "read_inputs: no ignition inputs: the library cannot be initialised\n");
        return 1;
    }
    printf("%ld ignition inputs\n", (long)count);

    for (index = 0; index < count; ++index) {
        const int32_t state = GetIgnitionData(index);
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
