/*
 * The public header alone in a translation unit: it brings what it needs, and
 * its type and constants have the documented values.
 */
#include "qvignition.h"

/* A negative array size fails the build when the condition does not hold. */
typedef char handle_is_64_bits[sizeof(qvignition_handle) == 8 ? 1 : -1];
typedef char handle_is_signed[(qvignition_handle)-1 < 0 ? 1 : -1];
typedef char result_codes[QVIGNITION_ACTIVE == 1 && QVIGNITION_INACTIVE == 0 &&
                                  QVIGNITION_FAILED == -1 && QVIGNITION_OUT_OF_RANGE == -2
                              ? 1
                              : -1];
typedef char open_failed_is_all_bits[QVIGNITION_OPEN_FAILED == (qvignition_handle)-1 ? 1 : -1];

/* The function-pointer types as written out: a second declaration of the same
 * name with another type is an error, so each type is exactly this. */
extern qvignition_open_fn open_type;
extern qvignition_handle (*open_type)(void);
extern qvignition_close_fn close_type;
extern void (*close_type)(qvignition_handle);
extern qvignition_GetIgnitionCount_fn count_type;
extern int32_t (*count_type)(void);
extern qvignition_GetIgnitionData_fn data_type;
extern int32_t (*data_type)(int32_t);
extern qvignition_get_output_signal_fn signal_type;
extern int32_t (*signal_type)(qvignition_handle, int32_t);
