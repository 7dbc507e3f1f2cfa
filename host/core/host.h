// The stand-in host, made of subsystems: tables, atoms, callbacks, error
// frames, memory, notes, menus, views, files, dialogs, text objects, the
// call log and fault plan, and the document layer that host/pdf installs.
// One host is active at a time; its entries reach it through one pointer
// (Host::active()). The host itself starts and stops a plug-in and runs its
// code under frames of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/core/atoms.h"
#include "host/core/callbacks.h"
#include "host/core/calllog.h"
#include "host/core/controls.h"
#include "host/core/dialogs.h"
#include "host/core/errors.h"
#include "host/core/files.h"
#include "host/core/frames.h"
#include "host/core/memory.h"
#include "host/core/menus.h"
#include "host/core/misuse.h"
#include "host/core/notes.h"
#include "host/core/tables.h"
#include "host/core/texts.h"
#include "host/core/views.h"
#include "hostapi/entries.h"
#include "hostapi/handshake.h"
#include "hostapi/types.h"

namespace host {

// A module the host can start: a module file or the statically linked plug-in.
struct StaticModule {
  hostapi::PlugInMainProc plugInMain = nullptr;
  // Stands for mapping the module afresh: puts module-wide state back.
  void (*resetState)() = nullptr;
  // The DLL entry, called with process attach after the reset.
  int (*dllMain)(void* instance, std::uint32_t reason, void* reserved) = nullptr;
};

// Where start-up stopped, and what each step answered.
struct LoadResult {
  bool plugInMain = false;
  VersionWord pluginHandshakeVersion = 0;
  bool handshake = false;
  bool setup = false;
  bool exportImport = false;
  bool init = false;
  std::int32_t hostErrorCode = 0;  // a host error that reached the host's own frame
  bool ok() const { return init; }
};

class Module;  // a loaded module file

// The documents: a layer the core does not know (host/pdf), installed on the
// host and destroyed with it.
class DocumentLayer {
 public:
  virtual ~DocumentLayer() = default;
  virtual int heldPages() const { return 0; }
  // A command run by the host has ended: what was kept for its duration goes.
  virtual void commandEnded() {}
};

// What a test teardown checks: everything the plug-in may hold or leave open.
struct Counts {
  int pushedFrames = 0;
  int liveBlocks = 0;
  int heldMenus = 0;
  int heldItems = 0;
  int heldPages = 0;
  int openBrackets = 0;
  int openFiles = 0;
  int liveTexts = 0;
  int misuse = 0;
  bool operator==(const Counts&) const = default;
  // "frames 0, blocks 0, menus 0, ..."; for failure messages.
  std::string text() const;
};

class Host {
 public:
  explicit Host(Controls controls = Controls());
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The active host; throws std::logic_error when none (an entry turns that
  // into kErrGeneral).
  static Host& active();
  static Host* activeOrNull();

  Controls controls;

  // --- subsystems ---
  Tables& tables() { return tables_; }
  const Tables& tables() const { return tables_; }
  Atoms& atoms() { return atoms_; }
  const Atoms& atoms() const { return atoms_; }
  Callbacks& callbacks() { return callbacks_; }
  const Callbacks& callbacks() const { return callbacks_; }
  Frames& frames() { return frames_; }
  const Frames& frames() const { return frames_; }
  Memory& memory() { return memory_; }
  const Memory& memory() const { return memory_; }
  Notes& notes() { return notes_; }
  const Notes& notes() const { return notes_; }
  Menus& menus() { return menus_; }
  const Menus& menus() const { return menus_; }
  Views& views() { return views_; }
  const Views& views() const { return views_; }
  Files& files() { return files_; }
  const Files& files() const { return files_; }
  Dialogs& dialogs() { return dialogs_; }
  const Dialogs& dialogs() const { return dialogs_; }
  Texts& texts() { return texts_; }
  const Texts& texts() const { return texts_; }
  CallLog& log() { return log_; }
  const CallLog& log() const { return log_; }
  Faults& faults() { return faults_; }
  const Faults& faults() const { return faults_; }
  Misuse& misuse() { return misuse_; }
  const Misuse& misuse() const { return misuse_; }

  // The document layer, or null before one is installed.
  DocumentLayer* documentLayer() const { return documents_.get(); }
  void installDocuments(std::unique_ptr<DocumentLayer> layer) { documents_ = std::move(layer); }
  // Hands the layer over, for a program that ends without taking it apart.
  std::unique_ptr<DocumentLayer> releaseDocuments() { return std::move(documents_); }

  // Everything held or left open, from every subsystem.
  Counts counts() const;

  // --- start-up and shutdown ---
  // Loads a module file (a shared module exporting PlugInMain); throws
  // std::runtime_error naming the file when it cannot.
  LoadResult loadModuleFile(const std::string& path);
  LoadResult loadStatic(const StaticModule& module);
  // Calls the unload callback (once) and unmaps a module file.
  void shutdown();
  bool loaded() const { return module_ != nullptr || staticLoaded_; }
  // What the setup callback wrote.
  const hostapi::RegistrationRecord& registration() const { return registration_; }

  // --- running plug-in code under the host's own frame ---
  // Runs fn(context) under an error frame; returns 0, or the code of a host
  // error that reached the frame (after showing its message as a note when
  // `report` is set, as a real host does for a command without its own frame).
  std::int32_t runProtected(void (*fn)(void*), void* context, Phase phase, bool report);
  // The same for a callable that holds nothing with a destructor across a
  // host call (the jump skips its frame).
  template <class F>
  std::int32_t runProtected(Phase phase, bool report, F& f) {
    return runProtected([](void* c) { (*static_cast<F*>(c))(); }, &f, phase, report);
  }
  Phase phase() const { return phase_; }

  // Runs a command procedure as the host runs a menu item's: under the
  // host's frame, which reports an error the command did not catch.
  const CommandOutcome& runCommand(hostapi::ExecuteProc proc, void* clientData);
  // Chooses the item by its language-independent name, as a user would: runs
  // its execute procedure. False when there is no such item in the bar or it
  // has no procedure.
  bool chooseMenuItem(const std::string& name);
  // What the host errors of the last command came to.
  const CommandOutcome& lastCommand() const { return frames_.lastCommand(); }

  // Whether an entry's wrapper logs the call or counts it for the fault plan.
  bool controlsActive() const { return controls.callLog || controls.fault.k != 0; }

 private:
  void initialise();
  void finish();  // no host is active any more
  LoadResult start(hostapi::PlugInMainProc plugInMain, void* moduleHandle);

  Misuse misuse_;
  Tables tables_;
  Atoms atoms_;
  Callbacks callbacks_;
  Frames frames_{misuse_};
  Memory memory_{misuse_};
  Notes notes_{controls};
  Menus menus_;
  Views views_{misuse_};
  Files files_;
  Dialogs dialogs_;
  Texts texts_;
  CallLog log_;
  Faults faults_{controls};
  std::unique_ptr<DocumentLayer> documents_;

  Phase phase_ = Phase::kIdle;
  std::unique_ptr<Module> module_;
  bool staticLoaded_ = false;
  hostapi::RegistrationRecord registration_{};
  bool registered_ = false;
  bool unloaded_ = false;
};

// Installs the implementations of the core's entries into a host; the
// constructor calls it. Each subsystem's entries are in its own file.
void installCoreEntries(Host& host);
void installMenuEntries(Host& host);
void installViewEntries(Host& host);

}  // namespace host
