// The statically linked plug-in as the host's loader takes it.
#pragma once

#include "host/core/host.h"
#include "plugin/frame/frame.h"

namespace tool {

inline host::StaticModule linkedPlugin() {
  host::StaticModule m;
  m.plugInMain = &PlugInMain;
  m.resetState = &Quillmark_reset_module_state;
  m.dllMain = [](void* instance, std::uint32_t reason, void* reserved) -> int {
    return DllMain(static_cast<HINSTANCE>(instance), reason, reserved);
  };
  return m;
}

}  // namespace tool
