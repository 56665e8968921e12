// Arbitrary bytes as the profile of board "B" with serial "1", through the
// library's whole first query: load and parse the file, select the serial
// section, read the port table, publish it and answer the queries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_host.h"
#include "harness/native/native_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvignition;
    harness::ResetHost();
    harness::SetCachedIdentity(u"B", u"1");
    harness::PlaceProfile(u"B", std::string(reinterpret_cast<const char*>(data), size));
    fuzz::CheckQueries();
    return 0;
}
