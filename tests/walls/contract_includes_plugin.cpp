// Compiled as the contract: it sees only itself.
#include "hostapi/entries.h"
#include "plugin/frame/frame.h"
