// The stream entries of Cos: reading a stream's decoded data.
#pragma once

#include "host/core/host.h"

namespace host::pdf {

// Registers Cos.streamRead.
void installCosStreamEntries(Host& host);

}  // namespace host::pdf
