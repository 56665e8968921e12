// The general-I/O call log, one line per call, as the fake platform keeps it
// natively and the desk simulator writes it under Wine (QVSIM_LOG), so that one
// table of expected calls holds for both:
//   open -> 1                    QvGeneralIoOpen and its result
//   read 1 0x02e0 value 1 -> 1   QvGetGeneralIoVal(kind, address, value pointer or
//                                null, width) and its result
//   close                        QvGeneralIoClose
#pragma once

#include <cstdio>
#include <string>

namespace qvignition::general_io_log {

inline std::string OpenCall(int result) {
    return "open -> " + std::to_string(result);
}

inline std::string ReadCall(int kind, unsigned short address, bool hasValue, unsigned width,
                            int result) {
    char line[64];
    std::snprintf(line, sizeof line, "read %d 0x%04x %s %u -> %d", kind, address,
                  hasValue ? "value" : "null", width, result);
    return line;
}

inline std::string CloseCall() {
    return "close";
}

}  // namespace qvignition::general_io_log
