// Loading a module and the start-up and shutdown sequence.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/core/host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

namespace {
// Value of the platform record's first word; the plug-in keeps it and nothing else.
constexpr std::uint32_t kHostWord = 0x51484F53;  // "SOHQ"
// The owner value the boot record hands over.
constexpr hostapi::ExtensionId kExtensionId = 0x00000E11;
}  // namespace

// A module file mapped into the process.
class Module {
 public:
  explicit Module(const std::string& path) : path_(path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
      throw std::runtime_error("cannot load module " + path + ": " + std::strerror(errno));
#if defined(_WIN32)
    handle_ = ::LoadLibraryA(path.c_str());
    if (handle_ == nullptr) throw std::runtime_error("cannot load module " + path + ": not a loadable module");
    plugInMain_ = reinterpret_cast<hostapi::PlugInMainProc>(
        reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), hostapi::kPlugInMainName)));
#else
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = ::dlerror();
      throw std::runtime_error("cannot load module " + path + ": not a loadable module (" + (why ? why : "?") + ")");
    }
    plugInMain_ = reinterpret_cast<hostapi::PlugInMainProc>(::dlsym(handle_, hostapi::kPlugInMainName));
#endif
    if (plugInMain_ == nullptr) {
      unmap();
      throw std::runtime_error("cannot load module " + path + ": it has no PlugInMain");
    }
  }
  ~Module() { unmap(); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  hostapi::PlugInMainProc plugInMain() const { return plugInMain_; }
  void* handle() const { return handle_; }

 private:
  void unmap() {
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    ::FreeLibrary(static_cast<HMODULE>(handle_));
#else
    ::dlclose(handle_);
#endif
    handle_ = nullptr;
  }

  std::string path_;
  void* handle_ = nullptr;
  hostapi::PlugInMainProc plugInMain_ = nullptr;
};

// Here, where a module is a complete type.
Host::Host(Controls c) : controls(std::move(c)) { initialise(); }

Host::~Host() {
  if (loaded() && !unloaded_) shutdown();
  module_.reset();
  releaseAll();
}

LoadResult Host::loadModuleFile(const std::string& path) {
  if (loaded()) throw std::logic_error("a plug-in is already loaded");
  module_ = std::make_unique<Module>(path);
  return start(module_->plugInMain(), module_->handle());
}

LoadResult Host::loadStatic(const StaticModule& module) {
  if (loaded()) throw std::logic_error("a plug-in is already loaded");
  if (module.plugInMain == nullptr) throw std::invalid_argument("static module without PlugInMain");
  if (module.resetState) module.resetState();
  // Any address inside the program stands for the statically linked module's handle.
  void* instance = reinterpret_cast<void*>(module.plugInMain);
  if (module.dllMain) module.dllMain(instance, 1, nullptr);
  staticLoaded_ = true;
  return start(module.plugInMain, instance);
}

LoadResult Host::start(hostapi::PlugInMainProc plugInMain, void* moduleHandle) {
  LoadResult r;
  unloaded_ = false;
  registered_ = false;

  struct MainCall {
    hostapi::PlugInMainProc proc;
    VersionWord offered;
    VersionWord answered;
    hostapi::HandshakeProc handshake;
    hostapi::PlatformRecord platform;
    hostapi::Bool16 result;
  } main{plugInMain, controls.handshakeVersion, 0, nullptr, {kHostWord, moduleHandle}, 0};
  r.hostErrorCode = runProtected(
      [](void* c) {
        auto* m = static_cast<MainCall*>(c);
        m->result = m->proc(m->offered, &m->answered, &m->handshake, &m->platform);
      },
      &main, Phase::kEntry, false);
  r.plugInMain = main.result != 0 && r.hostErrorCode == 0;
  r.pluginHandshakeVersion = main.answered;
  if (!r.plugInMain || main.handshake == nullptr) return r;

  struct HandshakeCall {
    hostapi::HandshakeProc proc;
    VersionWord version;
    hostapi::BootRecord boot;
    hostapi::Bool16 result;
  } hs{main.handshake, main.answered, {controls.bootRecordVersion, kExtensionId, table(TableId::Core), nullptr}, 0};
  r.hostErrorCode = runProtected(
      [](void* c) {
        auto* h = static_cast<HandshakeCall*>(c);
        h->result = h->proc(h->version, &h->boot);
      },
      &hs, Phase::kHandshake, false);
  r.handshake = hs.result != 0 && r.hostErrorCode == 0;
  if (!r.handshake) return r;

  struct SetupCall {
    hostapi::SetupProc proc;
    VersionWord version;
    hostapi::RegistrationRecord* registration;
    hostapi::Bool16 result;
  } setup{nullptr, main.answered, &registration_, 0};
  try {
    setup.proc = reinterpret_cast<hostapi::SetupProc>(callbackProc(hs.boot.setupCallback));
  } catch (const HostError&) {
    return r;
  }
  registration_ = hostapi::RegistrationRecord{};
  r.hostErrorCode = runProtected(
      [](void* c) {
        auto* s = static_cast<SetupCall*>(c);
        s->result = s->proc(s->version, s->registration);
      },
      &setup, Phase::kSetup, false);
  r.setup = setup.result != 0 && r.hostErrorCode == 0;
  if (!r.setup) return r;
  registered_ = true;

  struct LifetimeCall {
    hostapi::LifetimeProc proc;
    hostapi::Bool16 result;
  };
  auto callLifetime = [this, &r](hostapi::Callback cb, Phase phase) {
    LifetimeCall call{nullptr, 0};
    try {
      call.proc = reinterpret_cast<hostapi::LifetimeProc>(callbackProc(cb));
    } catch (const HostError&) {
      return false;
    }
    r.hostErrorCode = runProtected(
        [](void* c) {
          auto* l = static_cast<LifetimeCall*>(c);
          l->result = l->proc();
        },
        &call, phase, false);
    return call.result != 0 && r.hostErrorCode == 0;
  };
  bool exported = callLifetime(registration_.exportCallback, Phase::kExportImport);
  bool imported = callLifetime(registration_.importCallback, Phase::kExportImport);
  r.exportImport = exported && imported;
  if (!r.exportImport) return r;
  r.init = callLifetime(registration_.initCallback, Phase::kInit);
  return r;
}

void Host::shutdown() {
  if (registered_ && !unloaded_) {
    struct LifetimeCall {
      hostapi::LifetimeProc proc;
    } call{nullptr};
    try {
      call.proc = reinterpret_cast<hostapi::LifetimeProc>(callbackProc(registration_.unloadCallback));
    } catch (const HostError&) {
      call.proc = nullptr;
    }
    if (call.proc != nullptr)
      runProtected([](void* c) { static_cast<LifetimeCall*>(c)->proc(); }, &call, Phase::kUnload, false);
  }
  unloaded_ = true;
  registered_ = false;
  module_.reset();
  staticLoaded_ = false;
}

}  // namespace host
