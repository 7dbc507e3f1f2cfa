// The host object: tables, atoms, callbacks, frames, memory, notes and the
// call counting of the test controls.
#include "host/core/host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/core/dispatch.h"

namespace host {

namespace {

Host* gActive = nullptr;

const char* const kMessages[kErrLast] = {
    "No error.",
    "An internal error occurred.",
    "Out of memory.",
    "Bad parameter.",
    "Bad handle.",
    "Bad page number.",
    "Wrong object type.",
    "The document is damaged.",
    "The file could not be written.",
    "The file could not be opened.",
    "Incorrect password.",
    "The file is not a PDF document.",
    "The annotation is not valid.",
    "No error frame to pop.",
};

// The generated wrapper of each entry: what goes into the table slot.
#define HOST_WRAPPER(table, number, name, result, params, args) \
  result wrap_##table##_##name params { return dispatch<hostapi::EntryId::table##_##name, result> args; }
HOSTAPI_ENTRIES(HOST_WRAPPER)
#undef HOST_WRAPPER

}  // namespace

const char* errorMessage(std::int32_t code) {
  if (code >= 0 && code < kErrLast) return kMessages[code];
  return "Unknown error.";
}

std::int32_t translateCurrentException() {
  std::int32_t code = kErrGeneral;
  std::string detail;
  try {
    throw;
  } catch (const HostError& e) {
    code = e.code();
    detail = e.what();
  } catch (const std::bad_alloc&) {
    code = kErrNoMemory;
    detail = errorMessage(kErrNoMemory);
  } catch (const std::exception& e) {
    detail = e.what();
  } catch (...) {
    detail = errorMessage(kErrGeneral);
  }
  if (Host* h = Host::activeOrNull()) h->setLastErrorDetail(detail);
  return code;
}

void raiseHostError(std::int32_t code) {
  Host* h = Host::activeOrNull();
  hostapi::ErrorFrame* frame = h ? h->topFrame() : nullptr;
  if (frame == nullptr) {
    // A real host has a frame around every call into a plug-in; reaching here
    // means the host itself called an entry outside one.
    std::fprintf(stderr, "host error %d raised with no error frame\n", static_cast<int>(code));
    std::abort();
  }
  h->setCurrentError(code);
  frame->restore(&frame->jumpBuffer);
  std::abort();  // a restore procedure never returns
}

void Host::initialise() {
  if (gActive != nullptr) throw std::logic_error("another host is active");
  impls_.assign(hostapi::kEntryCount, nullptr);
  atomTexts_.emplace_back();  // atom 0 is no atom
  buildTables();
  buildMenubar();
  installCoreEntries(*this);
  gActive = this;
}

void Host::releaseAll() {
  for (auto& [block, size] : blocks_) std::free(block);
  blocks_.clear();
  gActive = nullptr;
}

Host& Host::active() {
  if (gActive == nullptr) throw std::logic_error("no host is active");
  return *gActive;
}

Host* Host::activeOrNull() { return gActive; }

void Host::buildTables() {
  tables_.resize(hostapi::kTableCount);
  for (int t = 0; t < hostapi::kTableCount; ++t)
    tables_[t].assign(hostapi::tableSlots(static_cast<TableId>(t)), nullptr);
#define HOST_FILL(table, number, name, result, params, args) \
  tables_[static_cast<int>(TableId::table)][number] = reinterpret_cast<hostapi::Entry>(&wrap_##table##_##name);
  HOSTAPI_ENTRIES(HOST_FILL)
#undef HOST_FILL
}

const char* Host::tableNameOf(HostTable t) const {
  for (int i = 0; i < hostapi::kTableCount; ++i)
    if (tables_[i].data() == t) return hostapi::kTableNames[i];
  return nullptr;
}

hostapi::Atom Host::atom(const std::string& text) {
  auto it = atoms_.find(text);
  if (it != atoms_.end()) return it->second;
  if (atomTexts_.size() > 0xFFFF) throw HostError(kErrNoMemory, "no atoms left");
  auto a = static_cast<hostapi::Atom>(atomTexts_.size());
  atomTexts_.push_back(text);
  atoms_.emplace(text, a);
  return a;
}

const std::string* Host::atomText(hostapi::Atom a) const {
  if (a == 0 || a >= atomTexts_.size()) return nullptr;
  return &atomTexts_[a];
}

hostapi::Callback Host::newCallback(hostapi::ExtensionId owner, hostapi::GenericProc proc) {
  if (proc == nullptr) throw HostError(kErrBadParameter, "null callback procedure");
  callbacks_.push_back({owner, proc});
  return reinterpret_cast<hostapi::Callback>(static_cast<std::uintptr_t>(callbacks_.size()));
}

hostapi::GenericProc Host::callbackProc(hostapi::Callback cb) const {
  auto id = reinterpret_cast<std::uintptr_t>(cb);
  if (id == 0 || id > callbacks_.size()) throw HostError(kErrBadHandle, "unknown callback");
  return callbacks_[id - 1].proc;
}

void Host::pushFrame(hostapi::ErrorFrame* frame) {
  if (frame == nullptr) throw HostError(kErrBadParameter, "null error frame");
  frame->previous = top_;
  top_ = frame;
  ++frameDepth_;
}

void Host::popFrame() {
  if (top_ == nullptr) {
    noteMisuse("Core.popErrorFrame with no frame pushed");
    return;
  }
  top_ = top_->previous;
  --frameDepth_;
}

void* Host::alloc(std::uint32_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw HostError(kErrNoMemory);
  blocks_.emplace(block, size);
  return block;
}

void Host::free(void* block) {
  if (block == nullptr) return;
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    noteMisuse("AcroSupport.free of a block the host did not give out");
    return;
  }
  blocks_.erase(it);
  std::free(block);
}

void Host::showNote(const std::string& text) {
  notes.push_back(text);
  if (controls.echoNotes) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
  }
}

void Host::countCall(EntryId id) {
  ++callsSeen_;
  const FaultPlan& plan = controls.fault;
  if (plan.k == 0) return;
  // These never fail on a real host: the frame machinery itself.
  if (id == EntryId::Core_pushErrorFrame || id == EntryId::Core_popErrorFrame || id == EntryId::Core_currentErrorCode ||
      id == EntryId::AcroSupport_errorString)
    return;
  if (plan.entry && *plan.entry != id) return;
  if (plan.phase && *plan.phase != phase_) return;
  ++faultMatches_;
  if (faultMatches_ == plan.k || (plan.persistent && faultMatches_ > plan.k)) {
    if (controls.callLog && !callLog.empty()) callLog.back() += " !! fault";
    throw HostError(plan.code, std::string("injected fault in ") + hostapi::entryInfo(id).name);
  }
}

namespace {
struct ProtectedCall {
  void (*fn)(void*);
  void* context;
};
}  // namespace

// Written C-style: after the jump nothing with a destructor may be skipped.
std::int32_t Host::runProtected(void (*fn)(void*), void* context, Phase phase, bool report) {
  Phase previousPhase = phase_;
  phase_ = phase;
  hostapi::ErrorFrame frame;
  frame.previous = nullptr;
  frame.restore = [](void* jumpBuffer) { std::longjmp(*static_cast<std::jmp_buf*>(jumpBuffer), 1); };
  pushFrame(&frame);
  int depth = frameDepth_;
  if (setjmp(frame.jumpBuffer) == 0) {
    fn(context);
    if (top_ != &frame) noteMisuse("a plug-in call returned with its own error frames still pushed");
    // Unlink our frame and whatever the plug-in left above it.
    while (frameDepth_ >= depth) popFrame();
    phase_ = previousPhase;
    if (phase == Phase::kCommand && documents) documents->commandEnded();
    return 0;
  }
  // A host error reached our frame: frames pushed above it were skipped.
  while (frameDepth_ >= depth) popFrame();
  phase_ = previousPhase;
  if (phase == Phase::kCommand && documents) documents->commandEnded();
  std::int32_t code = currentError_;
  if (report) showNote(lastErrorDetail_.empty() ? errorMessage(code) : lastErrorDetail_);
  return code;
}

}  // namespace host
