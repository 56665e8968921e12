// The native build's board query: appends what the test put in the fake.
#include <new>

#include "platform/fake/fake_platform.h"
#include "platform/platform.h"

namespace qvignition::platform {

void QueryConfigOptions(std::vector<std::string>& list, console::LineSink& /*lines*/) {
    auto lock = fake::Lock();
    auto& board = fake::Get().board;
    ++board.calls;
    if (board.outOfMemory) throw std::bad_alloc();
    list.insert(list.end(), board.strings.begin(), board.strings.end());
}

}  // namespace qvignition::platform
