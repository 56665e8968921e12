// The library's five functions as a tool loads them at run time, taken by
// name: a program that links the library cannot even start when it is
// missing; one that loads it can say what is wrong.
#pragma once

#include <memory>
#include <string>

#include "qvignition.h"

namespace qvignition::tools {

// The exports, typed as the public header declares them: a change of an
// export's signature breaks the tools' build.
struct QvignitionFunctions {
    qvignition_open_fn open;
    qvignition_GetIgnitionCount_fn getIgnitionCount;
    qvignition_GetIgnitionData_fn getIgnitionData;
    qvignition_close_fn close;
    qvignition_get_output_signal_fn getOutputSignal;
};

// The library loaded, with its functions; unloaded with this object.
class LoadedQvignition {
  public:
    virtual ~LoadedQvignition() = default;
    virtual const QvignitionFunctions& functions() const = 0;
};

// The library beside the running executable (qvignition.dll; on Linux
// libqvignition.so.1, else the one in the installed library folder). Null,
// with `failure` saying which file is missing or cannot be loaded, where, why
// and what to do. Each platform's tools/common/<platform>/ defines it.
std::unique_ptr<LoadedQvignition> LoadQvignitionBesideExecutable(std::string& failure);

}  // namespace qvignition::tools
