// The one wrapper every table entry passes: it logs the call when the log is
// on, applies the fault plan, calls the registered implementation, and turns
// any C++ exception into a host error raised after every object has died:
// translate inside the try block, raise outside it.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/core/errors.h"
#include "host/core/host.h"

namespace host {

// --- formatting of values for the call log ---
void formatValue(std::string& out, const char* text);
void formatValue(std::string& out, const void* pointer);
void formatValue(std::string& out, std::int32_t v);
void formatValue(std::string& out, std::uint32_t v);
void formatValue(std::string& out, std::uint16_t v);
void formatValue(std::string& out, hostapi::Annot a);
void formatValue(std::string& out, hostapi::CosObj o);
void formatValue(std::string& out, const hostapi::FixedRect* r);
void formatValue(std::string& out, hostapi::FixedRect* r);
void formatValue(std::string& out, hostapi::DocView h);
void formatValue(std::string& out, hostapi::PageView h);
void formatValue(std::string& out, hostapi::Document h);
void formatValue(std::string& out, hostapi::Page h);
void formatValue(std::string& out, hostapi::Menubar h);
void formatValue(std::string& out, hostapi::Menu h);
void formatValue(std::string& out, hostapi::MenuItem h);
void formatValue(std::string& out, hostapi::File h);
void formatValue(std::string& out, hostapi::Path h);
void formatValue(std::string& out, hostapi::Callback h);
void formatValue(std::string& out, hostapi::CosDoc h);
void formatValue(std::string& out, hostapi::HostTable t);
void formatValue(std::string& out, hostapi::GenericProc p);
void formatValue(std::string& out, hostapi::ErrorFrame* f);
void formatValue(std::string& out, std::int32_t* p);
void formatValue(std::string& out, char* buffer);

// Bytes with a count: a text argument followed by its length is logged by
// that length, never read past it (the bytes need no terminating zero).
void formatBytes(std::string& out, const char* bytes, std::int32_t length);

// Whether the 32-bit integer after an entry's text is the text's length, as
// the entry list says (another entry may take a zero-terminated text and then
// a number of the same type: read as a length, the log would read past it).
constexpr bool textLengthFollows(hostapi::EntryId id) { return hostapi::entryInfo(id).textWithLength; }

template <std::size_t I, class Tuple>
void formatArg(std::string& out, const Tuple& args, bool lengthFollows) {
  using T = std::tuple_element_t<I, Tuple>;
  if constexpr (std::is_same_v<T, const char*> && I + 1 < std::tuple_size_v<Tuple>) {
    if constexpr (std::is_same_v<std::tuple_element_t<I + 1, Tuple>, std::int32_t>) {
      if (lengthFollows) {
        formatBytes(out, std::get<I>(args), std::get<I + 1>(args));
        return;
      }
    }
  }
  formatValue(out, std::get<I>(args));
}

template <class Tuple, std::size_t... I>
void formatArgs(std::vector<std::string>& out, const Tuple& args, [[maybe_unused]] bool lengthFollows,
                std::index_sequence<I...>) {
  ((out.emplace_back(), formatArg<I>(out.back(), args, lengthFollows)), ...);
}

template <class... A>
CallRecord recordOf(hostapi::EntryId id, A... args) {
  CallRecord record{id, {}, {}, false};
  record.args.reserve(sizeof...(A));
  formatArgs(record.args, std::tuple<A...>(args...), textLengthFollows(id), std::index_sequence_for<A...>());
  return record;
}

template <hostapi::EntryId Id, class R, class... A>
R dispatch(A... args) {
  std::int32_t code = 0;
  {
    try {
      Host& h = Host::active();
      std::size_t logIndex = 0;
      bool logged = false;
      if (h.controlsActive()) {
        if (h.controls.callLog) {
          logIndex = h.log().size();
          h.log().records().push_back(recordOf(Id, args...));
          logged = true;
        }
        try {
          h.faults().countCall(Id, h.phase());
        } catch (const HostError&) {
          if (logged) h.log().records()[logIndex].faulted = true;
          throw;
        }
      }
      auto impl = reinterpret_cast<R(HOSTAPI_CDECL*)(A...)>(h.tables().implementation(Id));
      if (impl == nullptr) throw HostError(kErrGeneral, std::string(hostapi::entryInfo(Id).name) + " is not provided");
      if constexpr (std::is_void_v<R>) {
        impl(args...);
        return;
      } else {
        R result = impl(args...);
        if (logged && logIndex < h.log().size()) formatValue(h.log().records()[logIndex].result, result);
        return result;
      }
    } catch (...) {
      code = translateCurrentException();
    }
  }
  raiseHostError(code);
}

}  // namespace host
