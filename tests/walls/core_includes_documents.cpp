// Compiled as host core code: the document layer is behind its wall.
#include "host/core/host.h"
#include "host/pdf/documents.h"
