// Implementations of the core's entries: Core, the memory and table parts of
// AcroSupport, notes and menus of AcroView. Each is a plain function that
// reaches the active host and throws HostError; the wrapper raises. The
// view entries are in views.cpp.
#include <cstring>
#include <string>

#include "host/core/host.h"

namespace host {

namespace {

using namespace hostapi;

std::string textArg(const char* text, const char* what) {
  if (text == nullptr) throw HostError(kErrBadParameter, std::string("null ") + what);
  return text;
}

// --- AcroSupport ---
void* AcroSupport_alloc(std::uint32_t size) { return Host::active().alloc(size); }
void AcroSupport_free(void* block) { Host::active().free(block); }

char* AcroSupport_errorString(std::int32_t code, char* buffer, std::int32_t size) {
  if (buffer == nullptr || size <= 0) return buffer;
  const char* message = errorMessage(code);
  std::size_t n = std::strlen(message);
  if (n > static_cast<std::size_t>(size - 1)) n = static_cast<std::size_t>(size - 1);
  std::memcpy(buffer, message, n);
  buffer[n] = '\0';
  return buffer;
}

const TableOffer& offerFor(const Host& h, const char* name, const TableOffer& fallback) {
  auto it = h.controls.offers.find(name);
  return it == h.controls.offers.end() ? fallback : it->second;
}

VersionWord AcroSupport_tableVersion(HostTable table) {
  Host& h = Host::active();
  const char* name = h.tableNameOf(table);
  if (name == nullptr) return kNoVersion;
  static const TableOffer kDefault;
  const TableOffer& offer = offerFor(h, name, kDefault);
  return offer.present ? offer.version : kNoVersion;
}

// --- Core ---
void Core_pushErrorFrame(ErrorFrame* frame) { Host::active().pushFrame(frame); }
void Core_popErrorFrame() { Host::active().popFrame(); }
std::int32_t Core_currentErrorCode() { return Host::active().currentErrorCode(); }
Atom Core_atomFromString(const char* text) { return Host::active().atom(textArg(text, "atom text")); }

Callback Core_newCallback(ExtensionId owner, GenericProc proc) { return Host::active().newCallback(owner, proc); }

HostTable Core_findTable(Atom name, VersionWord version) {
  Host& h = Host::active();
  const std::string* text = h.atomText(name);
  if (text == nullptr) return nullptr;
  for (int t = 0; t < kTableCount; ++t) {
    if (*text != kTableNames[t]) continue;
    static const TableOffer kDefault;
    const TableOffer& offer = offerFor(h, kTableNames[t], kDefault);
    if (!offer.present) return nullptr;
    bool accepted = offer.accepts ? offer.accepts(version) : version <= offer.version;
    return accepted ? h.table(static_cast<TableId>(t)) : nullptr;
  }
  return nullptr;
}

// --- AcroView: notes, menus, the active view ---
void AcroView_showNote(const char* text) { Host::active().showNote(textArg(text, "note text")); }
Menubar AcroView_appMenubar() { return Host::active().menubar(); }

void checkBar(Host& h, Menubar bar) {
  if (bar == nullptr || bar != h.menubar()) throw HostError(kErrBadHandle, "not the host's menu bar");
}

Menu AcroView_menubarMenuByName(Menubar bar, const char* name) {
  Host& h = Host::active();
  checkBar(h, bar);
  return h.findMenu(textArg(name, "menu name"), true);
}

MenuItem AcroView_menubarItemByName(Menubar bar, const char* name) {
  Host& h = Host::active();
  checkBar(h, bar);
  return h.findItem(textArg(name, "item name"), true);
}

Menu AcroView_newMenu(const char* title, const char* name, ExtensionId) {
  return Host::active().newMenu(textArg(title, "menu title"), textArg(name, "menu name"));
}

void AcroView_releaseMenu(Menu menu) { Host::active().releaseMenu(menu); }

std::int32_t AcroView_menuItemIndex(Menu menu, MenuItem item) { return Host::active().itemIndex(menu, item); }

void AcroView_menuAddItem(Menu menu, MenuItem item, std::int32_t position) {
  Host::active().addItem(menu, item, position);
}

MenuItem AcroView_newMenuItem(const char* title, const char* name, Menu submenu, std::int32_t, std::int32_t,
                              std::int32_t, const void*, ExtensionId) {
  return Host::active().newMenuItem(textArg(title, "item title"), textArg(name, "item name"), submenu);
}

void AcroView_releaseMenuItem(MenuItem item) { Host::active().releaseMenuItem(item); }
void AcroView_removeMenuItem(MenuItem item) { Host::active().removeItem(item); }

void AcroView_menuItemSetExecute(MenuItem item, Callback proc, void* clientData) {
  Host::active().setExecute(item, proc, clientData);
}

}  // namespace

void installCoreEntries(Host& h) {
#define HOST_IMPLEMENT(table, name) h.implement<EntryId::table##_##name>(&table##_##name);
  HOST_IMPLEMENT(AcroSupport, alloc)
  HOST_IMPLEMENT(AcroSupport, free)
  HOST_IMPLEMENT(AcroSupport, errorString)
  HOST_IMPLEMENT(AcroSupport, tableVersion)
  HOST_IMPLEMENT(Core, pushErrorFrame)
  HOST_IMPLEMENT(Core, popErrorFrame)
  HOST_IMPLEMENT(Core, currentErrorCode)
  HOST_IMPLEMENT(Core, atomFromString)
  HOST_IMPLEMENT(Core, newCallback)
  HOST_IMPLEMENT(Core, findTable)
  HOST_IMPLEMENT(AcroView, showNote)
  HOST_IMPLEMENT(AcroView, appMenubar)
  HOST_IMPLEMENT(AcroView, menubarMenuByName)
  HOST_IMPLEMENT(AcroView, menubarItemByName)
  HOST_IMPLEMENT(AcroView, newMenu)
  HOST_IMPLEMENT(AcroView, releaseMenu)
  HOST_IMPLEMENT(AcroView, menuItemIndex)
  HOST_IMPLEMENT(AcroView, menuAddItem)
  HOST_IMPLEMENT(AcroView, newMenuItem)
  HOST_IMPLEMENT(AcroView, releaseMenuItem)
  HOST_IMPLEMENT(AcroView, removeMenuItem)
  HOST_IMPLEMENT(AcroView, menuItemSetExecute)
#undef HOST_IMPLEMENT
  installViewEntries(h);
}

}  // namespace host
