// The FileDescription of the desk simulator's version resource (on Linux its
// exported QvGeneralIoDescription), by which the
// tools tell it from the board maker's QvGeneralIo.dll. A macro, as the
// resource compiler reads this file too.
#pragma once

#define QVSIM_FILE_DESCRIPTION "qvignition desk simulator of QvGeneralIo.dll: touches no hardware"
