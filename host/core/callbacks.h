// Callbacks: plug-in functions the host wraps so it can store and call them.
// A callback's handle is its 1-based number.
#pragma once

#include <cstddef>
#include <vector>

#include "hostapi/types.h"

namespace host {

class Callbacks {
 public:
  // Throws HostError(kErrBadParameter) for a null procedure.
  hostapi::Callback make(hostapi::ExtensionId owner, hostapi::GenericProc proc);
  // Throws HostError(kErrBadHandle) for a handle the host never gave out.
  hostapi::GenericProc proc(hostapi::Callback cb) const;
  std::size_t count() const { return callbacks_.size(); }

 private:
  struct Entry {
    hostapi::ExtensionId owner;
    hostapi::GenericProc proc;
  };
  std::vector<Entry> callbacks_;
};

}  // namespace host
