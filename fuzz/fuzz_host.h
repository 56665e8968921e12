// What the library's two fuzz targets share: the answers every profile and
// identity must give. Each input starts from a freshly loaded library (test::ResetHost).
#pragma once

#include "fuzz/fuzz_checks.h"

namespace qvignition::fuzz {

// Runs the exported queries as a host would and aborts on an answer that no
// profile may give: a count below -1, a failure that does not repeat, a success
// that does not stick, an index outside the table that is not -2, or a read
// that disagrees with the port's method and bit.
void CheckQueries();

}  // namespace qvignition::fuzz
