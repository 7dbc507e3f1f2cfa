// Compiled as the memory documents' code: they build without the PDF layer.
#include "host/memdoc/memdoc.h"
#include "host/pdf/documents.h"
