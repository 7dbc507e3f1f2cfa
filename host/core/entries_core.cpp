// Implementations of the core's entries: Core, the memory and table parts of
// AcroSupport, and notes. Each is a plain function that reaches the active
// host and throws HostError; the wrapper raises. The menu and view entries
// are in menus.cpp and views.cpp.
#include <cstring>
#include <string>

#include "host/core/dialogs.h"
#include "host/core/entry_args.h"
#include "host/core/files.h"
#include "host/core/host.h"
#include "host/core/texts.h"
#include "host/core/entry_owners.h"

namespace host {

namespace {

using namespace hostapi;

// --- AcroSupport ---
void* AcroSupport_alloc(std::uint32_t size) { return Host::active().memory().alloc(size); }
void AcroSupport_free(void* block) { Host::active().memory().free(block); }

char* AcroSupport_errorString(std::int32_t code, char* buffer, std::int32_t size) {
  // Also keeps size - 1 below from going negative, which the cast would turn into a huge length.
  if (buffer == nullptr || size <= 0) return buffer;
  const char* message = errorMessage(code);
  std::size_t n = std::strlen(message);
  // With size 5, a longer message is cut to 4 bytes and buffer[4] takes the zero.
  if (n > static_cast<std::size_t>(size - 1)) n = static_cast<std::size_t>(size - 1);
  std::memcpy(buffer, message, n);
  buffer[n] = '\0';
  return buffer;
}

// Reports the offer's version without asking its `accepts`, so the answer can differ from what
// Core_findTable lets through. An unknown table and one not present both give kNoVersion.
VersionWord AcroSupport_tableVersion(HostTable table) {
  Host& h = Host::active();
  const char* name = h.tables().nameOf(table);
  if (name == nullptr) return kNoVersion;
  const TableOffer& offer = h.tables().offerFor(h.controls, name);
  return offer.present ? offer.version : kNoVersion;
}

// --- Core ---
void Core_pushErrorFrame(ErrorFrame* frame) { Host::active().frames().push(frame); }
void Core_popErrorFrame() { Host::active().frames().pop(); }
std::int32_t Core_currentErrorCode() { return Host::active().frames().currentError(); }
Atom Core_atomFromString(const char* text) { return Host::active().atoms().atom(textArg(text, "atom text")); }

Callback Core_newCallback(ExtensionId owner, GenericProc proc) { return Host::active().callbacks().make(owner, proc); }

// Each refusal is a null return, not a raised error: an unknown atom, a name not in the list, a
// table not present or a version not accepted.
HostTable Core_findTable(Atom name, VersionWord version) {
  Host& h = Host::active();
  const std::string* text = h.atoms().text(name);
  if (text == nullptr) return nullptr;
  for (int t = 0; t < kTableCount; ++t) {
    if (*text != kTableNames[t]) continue;
    const TableOffer& offer = h.tables().offerFor(h.controls, kTableNames[t]);
    if (!offer.present) return nullptr;
    // A set `accepts` replaces the comparison altogether. Without one, an offer of 0x00060000
    // accepts a request for 0x00050000 and refuses 0x00060001.
    bool accepted = offer.accepts ? offer.accepts(version) : version <= offer.version;
    // The position in kTableNames is used as the TableId, so both must keep the same order.
    return accepted ? h.tables().table(static_cast<TableId>(t)) : nullptr;
  }
  return nullptr;
}

// --- AcroView: notes ---
void AcroView_showNote(const char* text) { Host::active().notes().show(textArg(text, "note text")); }
}  // namespace

// Registers this file's functions for the entries owned by Core, then lets the other subsystems
// register theirs in the same host. An entry left without an implementation raises kErrGeneral
// when dispatch reaches it.
void installCoreEntries(Host& h) {
#define HOST_OWNS_Core(table, name) HOST_IMPLEMENTS(table, name)
#include "host/core/register_entries.h"
  installMenuEntries(h);
  installViewEntries(h);
  installFileEntries(h);
  installTextEntries(h);
  installDialogEntries(h);
}

}  // namespace host
