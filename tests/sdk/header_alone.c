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
