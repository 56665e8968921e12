#include "tools/cli/windows/service_config_check.h"

#include "tools/cli/windows/service_actions.h"

namespace qvignition::cli {
ConfigCheck CheckConfigFile(const std::u16string&, std::string&, std::ostream&) {
    return ConfigCheck::Unreadable;
}
int RunServiceCheckConfig(const std::optional<std::string>&) {
    return 2;
}
}  // namespace qvignition::cli
namespace qvignition::cli {
void PrintLastAction(const std::wstring&) {}
}  // namespace qvignition::cli
