// The general-I/O call log, one line per call, as the fake platform keeps it
// natively and the desk simulator writes it under Wine (QVSIM_LOG), so that one
// table of expected calls holds for both:
//   open -> 1                                QvGeneralIoOpen and its result
//   read 1 0x02e0 value 1 -> 1 *value=0x01   QvGetGeneralIoVal(kind, address, value
//                                            pointer or null, width), its result and,
//                                            when it succeeded, the value it wrote
//   read 1 0x02e0 value 1 -> 0               a failed read writes no value
//   close                                    QvGeneralIoClose
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvignition::general_io_log {

inline std::string OpenCall(int result) {
    return "open -> " + std::to_string(result);
}

// `value`: the caller's pointer, read only when the call succeeded.
inline std::string ReadCall(int kind, unsigned short address, const uint32_t* value, unsigned width,
                            int result) {
    char line[80];
    const int length = std::snprintf(line, sizeof line, "read %d 0x%04x %s %u -> %d", kind, address,
                                     value ? "value" : "null", width, result);
    if (result != 0 && value) {
        std::snprintf(line + length, sizeof line - length, " *value=0x%02x",
                      static_cast<unsigned>(*value));
    }
    return line;
}

inline std::string CloseCall() {
    return "close";
}

}  // namespace qvignition::general_io_log
