#include "identity/config_query.h"

namespace qvignition {

void QueryConfigOptions(std::vector<std::string>& /*list*/) {}

}  // namespace qvignition
