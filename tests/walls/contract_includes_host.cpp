// Compiled as the contract: it sees only itself.
#include "hostapi/entries.h"
#include "host/core/host.h"
