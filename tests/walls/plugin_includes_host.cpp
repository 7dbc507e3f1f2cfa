// Compiled as plug-in code: the host's headers are behind its wall.
#include "plugin/frame/frame.h"
#include "host/core/errors.h"
