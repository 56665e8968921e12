// Whether a line of the service's log also goes to the event log, and as what.
#pragma once

namespace qvignition::service {

enum class Notice { None, Information, Warning, Error };

}  // namespace qvignition::service
