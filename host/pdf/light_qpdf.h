// The light reader's values as qpdf objects: for a value read from a file,
// the very object qpdf makes when it reads the same bytes (references go
// through the document, so one to a missing object becomes null as qpdf's
// own parser makes it).
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "host/pdf/light_file.h"

namespace host::pdf::light {

QPDFObjectHandle toQpdf(QPDF& q, const Value& v);

}  // namespace host::pdf::light
