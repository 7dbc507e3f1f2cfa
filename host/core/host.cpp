// The host object and its small subsystems: atoms, callbacks, memory and
// notes; the counts a teardown reads; running plug-in code and commands
// under the host's own frame.
#include "host/core/host.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace host {

namespace {
// Entries are plain functions with no host argument, so they find their host here. At most one is
// active at a time.
Host* gActive = nullptr;
}  // namespace

// --- atoms ---
hostapi::Atom Atoms::atom(const std::string& text) {
  // Equal texts share one atom, so atoms can be compared in place of their texts.
  auto it = atoms_.find(text);
  if (it != atoms_.end()) return it->second;
  // The highest atom is 65535: with 65535 slots used the next text still gets it, with 65536 this
  // throws before either container changes.
  if (texts_.size() > 0xFFFF) throw HostError(kErrNoMemory, "no atoms left");
  auto a = static_cast<hostapi::Atom>(texts_.size());
  texts_.push_back(text);
  atoms_.emplace(text, a);
  return a;
}

const std::string* Atoms::text(hostapi::Atom a) const {
  // Atom 0 stands for no text, even though the vector has a slot for it.
  if (a == 0 || a >= texts_.size()) return nullptr;
  return &texts_[a];
}

// --- callbacks ---
hostapi::Callback Callbacks::make(hostapi::ExtensionId owner, hostapi::GenericProc proc) {
  if (proc == nullptr) throw HostError(kErrBadParameter, "null callback procedure");
  callbacks_.push_back({owner, proc});
  // The size after the push is the index plus one, so the first callback gets 1 and null names
  // none; proc subtracts the one again.
  return reinterpret_cast<hostapi::Callback>(static_cast<std::uintptr_t>(callbacks_.size()));
}

hostapi::GenericProc Callbacks::proc(hostapi::Callback cb) const {
  auto id = reinterpret_cast<std::uintptr_t>(cb);
  if (id == 0 || id > callbacks_.size()) throw HostError(kErrBadHandle, "unknown callback");
  return callbacks_[id - 1].proc;
}

// --- memory ---
Memory::~Memory() {
  // Blocks still held when the host goes are released here.
  for (auto& [block, size] : blocks_) std::free(block);
}

void* Memory::alloc(std::uint32_t size) {
  // malloc(0) may return null, which would look like a failed allocation, so one byte is asked
  // for; the recorded size stays 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw HostError(kErrNoMemory);
  blocks_.emplace(block, size);
  return block;
}

void Memory::free(void* block) {
  if (block == nullptr) return;
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    // An unknown pointer, or one freed before, is noted and left alone, because passing it to
    // std::free would be undefined.
    misuse_.note("AcroSupport.free of a block the host did not give out");
    return;
  }
  blocks_.erase(it);
  std::free(block);
}

// --- notes ---
void Notes::show(const std::string& text) {
  shown_.push_back(text);
  if (controls_.echoNotes) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
  }
}

// --- the host ---
void Host::initialise() {
  if (gActive != nullptr) throw std::logic_error("another host is active");
  // Runs before gActive is set, so if installing throws, no half-made host is left active.
  installCoreEntries(*this);
  gActive = this;
}

void Host::finish() {
  // Finishing a host that is not the active one leaves the active one in place.
  if (gActive == this) gActive = nullptr;
}

Host& Host::active() {
  if (gActive == nullptr) throw std::logic_error("no host is active");
  return *gActive;
}

// For error handling, which must cope with no host: translateCurrentException and raiseHostError
// use it where active would throw.
Host* Host::activeOrNull() { return gActive; }

Counts Host::counts() const {
  Counts c;
  c.pushedFrames = frames_.depth();
  c.liveBlocks = static_cast<int>(memory_.liveBlocks());
  c.heldMenus = menus_.heldMenus();
  c.heldItems = menus_.heldItems();
  c.heldPages = documents_ ? documents_->heldPages() : 0;
  c.openBrackets = views_.openBrackets();
  c.openFiles = files_.openFiles();
  c.liveTexts = texts_.live();
  c.misuse = misuse_.count();
  return c;
}

std::string Counts::text() const {
  return "frames " + std::to_string(pushedFrames) + ", blocks " + std::to_string(liveBlocks) + ", menus " +
         std::to_string(heldMenus) + ", items " + std::to_string(heldItems) + ", pages " + std::to_string(heldPages) +
         ", brackets " + std::to_string(openBrackets) + ", files " + std::to_string(openFiles) + ", texts " +
         std::to_string(liveTexts) + ", misuse " + std::to_string(misuse);
}

// Written C-style: after the jump nothing with a destructor may be skipped.
std::int32_t Host::runProtected(void (*fn)(void*), void* context, Phase phase, bool report) {
  // Not changed after setjmp, so its value still holds after a longjmp, and a nested run restores
  // the phase of the run around it.
  Phase previousPhase = phase_;
  phase_ = phase;
  hostapi::ErrorFrame frame;
  frame.previous = nullptr;
  // Captures nothing, so it converts to the plain function pointer the frame holds.
  frame.restore = [](void* jumpBuffer) { std::longjmp(*static_cast<std::jmp_buf*>(jumpBuffer), 1); };
  frames_.pushHost(&frame);
  // Taken after the push, so the host's own frame is level 0 and the command's first frame level 1
  // when noteRaise subtracts it.
  int depth = frames_.depth();
  bool command = phase == Phase::kCommand;
  if (command) frames_.beginCommand(depth);
  // Zero on the direct call; a raise that jumps to this frame comes back here with 1 and goes on
  // below the block.
  if (setjmp(frame.jumpBuffer) == 0) {
    fn(context);
    // Has to be checked before popHost, which unlinks such leftover frames.
    if (frames_.top() != &frame) misuse_.note("a plug-in call returned with its own error frames still pushed");
    frames_.popHost(&frame);
    phase_ = previousPhase;
    if (command) {
      // Ends the counting first, so an error raised in the clean-up below is not added to the
      // command's outcome.
      frames_.endCommand();
      views_.commandEnded();
      if (documents_) documents_->commandEnded();
    }
    return 0;
  }
  // A host error reached our frame: frames pushed above it were skipped.
  frames_.popHost(&frame);
  phase_ = previousPhase;
  if (command) {
    frames_.endCommand();
    views_.commandEnded();
    if (documents_) documents_->commandEnded();
  }
  // noteRaise stored this code just before the jump.
  std::int32_t code = frames_.currentError();
  if (report) notes_.show(frames_.lastDetail().empty() ? errorMessage(code) : frames_.lastDetail());
  return code;
}

const CommandOutcome& Host::runCommand(hostapi::ExecuteProc proc, void* clientData) {
  struct Call {
    hostapi::ExecuteProc proc;
    void* clientData;
  } call{proc, clientData};
  // Holds just a reference to plain pointers, so a jump out of the procedure skips no destructor
  // here.
  auto run = [&call] { call.proc(call.clientData); };
  runProtected(Phase::kCommand, true, run);
  // The code from runProtected is dropped because the outcome carries the stop code. The reference
  // shows the latest run, and the next beginCommand resets it.
  return frames_.lastCommand();
}

bool Host::chooseMenuItem(const std::string& name) {
  hostapi::Callback execute = nullptr;
  void* clientData = nullptr;
  if (!menus_.executeOf(name, execute, clientData)) return false;
  // The outcome is not returned: true means the item was run, not that it succeeded.
  runCommand(reinterpret_cast<hostapi::ExecuteProc>(callbacks_.proc(execute)), clientData);
  return true;
}

}  // namespace host
