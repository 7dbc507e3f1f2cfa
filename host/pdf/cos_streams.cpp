// Cos.streamRead: the decoded data of a stream object, as a filter chain
// qpdf can decode gives it. Like every entry of the document layer it
// catches qpdf's exceptions itself and throws HostError, which the entry's
// wrapper raises once everything here has died.
#include "host/pdf/cos_streams.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <qpdf/Buffer.hh>

#include "host/pdf/failures.h"
#include "host/pdf/registry.h"
#include "host/core/entry_owners.h"

namespace host::pdf {

namespace {

using namespace hostapi;

std::int32_t Cos_streamRead(CosObj stream, char* buffer, std::int32_t size) {
  if (size < 0) throw HostError(kErrBadParameter, "negative buffer size");
  Host& h = Host::active();
  Registry& r = registry(h);
  try {
    QPDFObjectHandle o = r.object(h, stream);
    if (!o.isStream()) throw HostError(kErrWrongType, "not a stream object");
    // Every filter qpdf knows is undone; data it cannot decode is damage.
    std::shared_ptr<Buffer> data = o.getStreamData(qpdf_dl_all);
    const std::size_t length = data->getSize();
    if (length > static_cast<std::size_t>(INT32_MAX)) throw HostError(kErrDamaged, "stream data too long");
    if (buffer != nullptr && size > 0)
      std::memcpy(buffer, data->getBuffer(), std::min(length, static_cast<std::size_t>(size)));
    return static_cast<std::int32_t>(length);
  } catch (...) {
    rethrowAsHostError("reading a stream");
  }
}

}  // namespace

void installCosStreamEntries(Host& h) {
#define HOST_OWNS_DocumentStreams(table, name) HOST_IMPLEMENTS(table, name)
#include "host/core/register_entries.h"
}

}  // namespace host::pdf
