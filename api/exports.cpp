// The five exported functions. No C++ exception ever leaves them.
#include "api/io_access.h"
#include "api/port_queries.h"
#include "qvignition.h"

extern "C" {

QVIGNITION_API qvignition_handle qvignition_open(void) {
    try {
        return qvignition::OpenIoAccess();
    } catch (...) {
        return qvignition::kIoAccessFailed;
    }
}

QVIGNITION_API void qvignition_close(qvignition_handle handle) {
    try {
        qvignition::CloseIoAccess(handle);
    } catch (...) {
        // Closing has no failure result.
    }
}

QVIGNITION_API int32_t GetIgnitionCount(void) {
    return qvignition::QueryIgnitionCount();
}

QVIGNITION_API int32_t GetIgnitionData(int32_t index) {
    return qvignition::QueryIgnitionData(index);
}

QVIGNITION_API int32_t qvignition_get_output_signal(qvignition_handle /*handle*/, int32_t index) {
    return qvignition::QueryIgnitionData(index);
}

}  // extern "C"
