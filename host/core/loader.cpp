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
  // Throws std::runtime_error for a path it cannot stat, a file it cannot load or a module lacking
  // the export, so a Module that exists has a non-null handle and entry point.
  explicit Module(const std::string& path) : path_(path) {
    struct stat info;
    // Checked first so that a missing path is reported with the system's own reason, apart from a
    // file that exists but will not load.
    if (::stat(path.c_str(), &info) != 0)
      throw std::runtime_error("cannot load module " + path + ": " + std::strerror(errno));
#if defined(_WIN32)
    handle_ = ::LoadLibraryA(path.c_str());
    if (handle_ == nullptr) throw std::runtime_error("cannot load module " + path + ": not a loadable module");
    plugInMain_ = reinterpret_cast<hostapi::PlugInMainProc>(
        reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), hostapi::kPlugInMainName)));
#else
    // RTLD_NOW resolves the module's symbols here, so an unresolved one fails the load and not a
    // later call. RTLD_LOCAL keeps its symbols from satisfying those of other modules.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      // dlerror clears its message when read and may return null, so it is called once and tested.
      const char* why = ::dlerror();
      throw std::runtime_error("cannot load module " + path + ": not a loadable module (" + (why ? why : "?") + ")");
    }
    plugInMain_ = reinterpret_cast<hostapi::PlugInMainProc>(::dlsym(handle_, hostapi::kPlugInMainName));
#endif
    if (plugInMain_ == nullptr) {
      // A constructor that throws gets no destructor call, so the mapping has to be released by
      // hand.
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
Host::Host(Controls c) : controls(std::move(c)), menus_(controls, callbacks_, misuse_) { initialise(); }

// The unload callback runs while the host is still active and its subsystems exist. Misuse is
// looked at last, so what the callback caused is reported too.
Host::~Host() {
  if (loaded() && !unloaded_) shutdown();
  module_.reset();
  finish();
  if (misuse_.unread() && Misuse::unreadHandler() != nullptr) Misuse::unreadHandler()(misuse_.seen());
}

// When Module throws, module_ stays null and another load may follow. When start-up is merely
// refused, the module stays loaded and a further load throws until shutdown().
LoadResult Host::loadModuleFile(const std::string& path) {
  if (loaded()) throw std::logic_error("a plug-in is already loaded");
  module_ = std::make_unique<Module>(path);
  return start(module_->plugInMain(), module_->handle());
}

LoadResult Host::loadStatic(const StaticModule& module) {
  if (loaded()) throw std::logic_error("a plug-in is already loaded");
  if (module.plugInMain == nullptr) throw std::invalid_argument("static module without PlugInMain");
  // The reset must come before dllMain, or it would wipe what dllMain had set up.
  if (module.resetState) module.resetState();
  // Any address inside the program stands for the statically linked module's handle.
  void* instance = reinterpret_cast<void*>(module.plugInMain);
  if (module.dllMain) module.dllMain(instance, 1, nullptr);
  staticLoaded_ = true;
  return start(module.plugInMain, instance);
}

// Each step of start-up and shutdown calls into the plug-in under the host's
// frame; the lambdas hold nothing with a destructor across the call.
LoadResult Host::start(hostapi::PlugInMainProc plugInMain, void* moduleHandle) {
  LoadResult r;
  // Cleared for each load, so a host that was shut down can start a plug-in again and unload it
  // once more.
  unloaded_ = false;
  registered_ = false;

  VersionWord answered = 0;
  hostapi::HandshakeProc handshake = nullptr;
  hostapi::PlatformRecord platform{kHostWord, moduleHandle};
  VersionWord offered = controls.handshakeVersion;
  hostapi::Bool16 result = 0;
  auto callMain = [&] { result = plugInMain(offered, &answered, &handshake, &platform); };
  r.hostErrorCode = runProtected(Phase::kEntry, false, callMain);
  // A step passes when the plug-in answered non-zero and no host error reached the frame.
  r.plugInMain = result != 0 && r.hostErrorCode == 0;
  r.pluginHandshakeVersion = answered;
  if (!r.plugInMain || handshake == nullptr) return r;

  hostapi::BootRecord boot{controls.bootRecordVersion, kExtensionId, tables_.table(TableId::Core), nullptr};
  // Cleared before each step, because a jump out of the call skips the assignment and would leave
  // the previous step's success behind.
  result = 0;
  // Passes the version the plug-in answered, not the one offered. The plug-in leaves its setup
  // callback in the boot record.
  auto callHandshake = [&] { result = handshake(answered, &boot); };
  r.hostErrorCode = runProtected(Phase::kHandshake, false, callHandshake);
  r.handshake = result != 0 && r.hostErrorCode == 0;
  if (!r.handshake) return r;

  hostapi::SetupProc setup = nullptr;
  try {
    setup = reinterpret_cast<hostapi::SetupProc>(callbacks_.proc(boot.setupCallback));
  } catch (const HostError&) {
    // A rejected callback handle ends start-up with handshake true, setup false and hostErrorCode
    // still 0.
    return r;
  }
  registration_ = hostapi::RegistrationRecord{};
  result = 0;
  auto callSetup = [&] { result = setup(answered, &registration_); };
  r.hostErrorCode = runProtected(Phase::kSetup, false, callSetup);
  r.setup = result != 0 && r.hostErrorCode == 0;
  if (!r.setup) return r;
  // From here on shutdown() calls the unload callback, even if a later step fails. A plug-in
  // refused before this point gets no such call.
  registered_ = true;

  // Resolves and runs one callback from the registration record. A handle that callbacks_ rejects
  // counts as a refusal, like an answer of 0.
  auto callLifetime = [this, &r](hostapi::Callback cb, Phase phase) {
    hostapi::LifetimeProc proc = nullptr;
    try {
      proc = reinterpret_cast<hostapi::LifetimeProc>(callbacks_.proc(cb));
    } catch (const HostError&) {
      return false;
    }
    hostapi::Bool16 answer = 0;
    auto call = [&] { answer = proc(); };
    r.hostErrorCode = runProtected(phase, false, call);
    return answer != 0 && r.hostErrorCode == 0;
  };
  // Import runs even when export was refused; the two answers are combined afterwards.
  bool exported = callLifetime(registration_.exportCallback, Phase::kExportImport);
  bool imported = callLifetime(registration_.importCallback, Phase::kExportImport);
  r.exportImport = exported && imported;
  if (!r.exportImport) return r;
  r.init = callLifetime(registration_.initCallback, Phase::kInit);
  return r;
}

// A second call finds registered_ false and does not repeat the callback.
void Host::shutdown() {
  if (registered_ && !unloaded_) {
    hostapi::LifetimeProc proc = nullptr;
    try {
      proc = reinterpret_cast<hostapi::LifetimeProc>(callbacks_.proc(registration_.unloadCallback));
    } catch (const HostError&) {
      proc = nullptr;
    }
    auto call = [&] { proc(); };
    // The result is dropped: an error during unload does not keep the module from being unmapped.
    if (proc != nullptr) runProtected(Phase::kUnload, false, call);
  }
  unloaded_ = true;
  registered_ = false;
  // Must follow the unload callback, whose code lies in the mapping.
  module_.reset();
  staticLoaded_ = false;
}

}  // namespace host
