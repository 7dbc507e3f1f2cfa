// The menu bar, menus and items with hold counts, and choosing an item.
#include "host/core/menus.h"

#include <cstdint>

#include "host/core/callbacks.h"
#include "host/core/controls.h"
#include "host/core/entry_args.h"
#include "host/core/errors.h"
#include "host/core/host.h"
#include "host/core/misuse.h"
#include "host/core/entry_owners.h"

namespace host {

namespace {

// build() pushes the bar first, which gives it id 1.
constexpr int kBarId = 1;

// Handles carry an id in the pointer's value and are not addresses: id 5 is the pointer value 5.
// Null maps to 0, which no menu or item has.
template <class H>
int idOf(H handle) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(handle));
}
template <class H>
H handleOf(int id) {
  return reinterpret_cast<H>(static_cast<std::uintptr_t>(id));
}

// A top-level menu and its items, each item a pair of title and language-independent name.
struct DefaultMenu {
  const char* title;
  const char* name;
  std::vector<std::pair<const char*, const char*>> items;
};

// What the bar holds when the host starts, as a real host's would.
const std::vector<DefaultMenu>& defaultMenus() {
  static const std::vector<DefaultMenu> menus = {
      {"File",
       "File",
       {{"Open...", "Open"}, {"Close", "Close"}, {"Save", "Save"}, {"Print...", "Print"}, {"Exit", "Quit"}}},
      {"Edit", "Edit", {{"Undo", "Undo"}, {"Copy", "Copy"}, {"Paste", "Paste"}, {"Find", "Find"}}},
      {"View", "View", {{"Zoom In", "ZoomIn"}, {"Zoom Out", "ZoomOut"}}},
      {"Advanced",
       "Advanced",
       {{"Accessibility", "ADV:Accessibility"},
        {"Document Processing", "ADV:DocumentProcessing"},
        {"-", "endToolsGroup1"},
        {"Print Production", "ADV:PrintProduction"},
        {"Security", "ADV:Security"}}},
      {"Window", "Window", {{"Cascade", "Cascade"}, {"Tile", "Tile"}}},
      {"Help", "Help", {{"About...", "About"}}},
  };
  return menus;
}

}  // namespace

// Reads controls at once, so they must be set before the menus are constructed; later changes to
// withMenubar or extraSubmenus have no effect here.
Menus::Menus(const Controls& controls, const Callbacks& callbacks, Misuse& misuse)
    : callbacks_(callbacks), misuse_(misuse) {
  build(controls);
}

void Menus::build(const Controls& controls) {
  menus_.clear();
  items_.clear();
  // An empty menus_ is how the other methods recognise a host without a menu bar.
  if (!controls.withMenubar) return;
  menus_.push_back(std::make_unique<MenuObj>(MenuObj{"Menu bar", "", {}, 0}));
  // Makes a menu together with the item that opens it, both with the same title and name. Ids are
  // the sizes after the push: "File" becomes menu 2, opened by item 1, its five entries are items
  // 2 to 6, and "Edit" is menu 3, opened by item 7.
  auto addMenu = [this](int parent, const std::string& title, const std::string& name) {
    menus_.push_back(std::make_unique<MenuObj>(MenuObj{title, name, {}, 0}));
    int menuId = static_cast<int>(menus_.size());
    items_.push_back(std::make_unique<ItemObj>(ItemObj{title, name, menuId, parent, nullptr, nullptr, 0}));
    menus_[parent - 1]->items.push_back(static_cast<int>(items_.size()));
    return menuId;
  };
  auto addItem = [this](int parent, const std::string& title, const std::string& name) {
    items_.push_back(std::make_unique<ItemObj>(ItemObj{title, name, 0, parent, nullptr, nullptr, 0}));
    menus_[parent - 1]->items.push_back(static_cast<int>(items_.size()));
  };
  for (const DefaultMenu& m : defaultMenus()) {
    int id = addMenu(kBarId, m.title, m.name);
    for (auto& [title, name] : m.items) addItem(id, title, name);
    // Extra submenus start empty and land after "Security", the last default entry.
    if (std::string(m.name) == "Advanced")
      for (auto& [title, name] : controls.extraSubmenus) addMenu(id, title, name);
  }
}

hostapi::Menubar Menus::menubar() const { return menus_.empty() ? nullptr : handleOf<hostapi::Menubar>(kBarId); }

// Rejects null and the bar itself as well as ids out of range, so the bar cannot be held, released
// or given items through a menu handle. Entries are not erased after build(), so an id stays valid
// for the host's life.
Menus::MenuObj* Menus::menuOf(hostapi::Menu menu) const {
  int id = idOf(menu);
  if (id <= kBarId || id > static_cast<int>(menus_.size())) throw HostError(kErrBadHandle, "unknown menu");
  return menus_[id - 1].get();
}

Menus::ItemObj* Menus::itemOf(hostapi::MenuItem item) const {
  int id = idOf(item);
  if (id <= 0 || id > static_cast<int>(items_.size())) throw HostError(kErrBadHandle, "unknown menu item");
  return items_[id - 1].get();
}

// Searches depth first: a submenu is compared, then searched, before its next sibling. The
// starting menu's own name is not compared, and 0 means not found.
int Menus::findMenuId(int inMenu, const std::string& name) const {
  for (int itemId : menus_[inMenu - 1]->items) {
    int sub = items_[itemId - 1]->submenu;
    if (sub == 0) continue;
    if (menus_[sub - 1]->name == name) return sub;
    if (int found = findMenuId(sub, name)) return found;
  }
  return 0;
}

// Compares item names, including those of items that open a menu. For "Copy" it passes item 1
// ("File") and its submenu, then item 7 ("Edit"), and finds item 9 inside. With duplicate names
// the first in this order wins.
int Menus::findItemId(int inMenu, const std::string& name) const {
  for (int itemId : menus_[inMenu - 1]->items) {
    const ItemObj& item = *items_[itemId - 1];
    if (item.name == name) return itemId;
    if (item.submenu != 0)
      if (int found = findItemId(item.submenu, name)) return found;
  }
  return 0;
}

// Each successful call with `hold` adds one hold, so finding a menu twice takes two releases.
hostapi::Menu Menus::findMenu(const std::string& name, bool hold) {
  if (menus_.empty()) return nullptr;
  int id = findMenuId(kBarId, name);
  if (id == 0) return nullptr;
  if (hold) ++menus_[id - 1]->holds;
  return handleOf<hostapi::Menu>(id);
}

hostapi::MenuItem Menus::findItem(const std::string& name, bool hold) {
  if (menus_.empty()) return nullptr;
  int id = findItemId(kBarId, name);
  if (id == 0) return nullptr;
  if (hold) ++items_[id - 1]->holds;
  return handleOf<hostapi::MenuItem>(id);
}

// The new menu has one hold and is in no menu yet. findMenu() cannot see it until an item that
// opens it is placed under the bar.
hostapi::Menu Menus::newMenu(const std::string& title, const std::string& name) {
  if (menus_.empty()) throw HostError(kErrGeneral, "the host has no menu bar");
  menus_.push_back(std::make_unique<MenuObj>(MenuObj{title, name, {}, 1}));
  return handleOf<hostapi::Menu>(static_cast<int>(menus_.size()));
}

hostapi::MenuItem Menus::newMenuItem(const std::string& title, const std::string& name, hostapi::Menu submenu) {
  // The comma expression calls menuOf() for its check alone, so an unknown submenu throws before
  // an item is made; 0 stands for no submenu.
  int sub = submenu == nullptr ? 0 : (menuOf(submenu), idOf(submenu));
  items_.push_back(std::make_unique<ItemObj>(ItemObj{title, name, sub, 0, nullptr, nullptr, 1}));
  return handleOf<hostapi::MenuItem>(static_cast<int>(items_.size()));
}

// An unknown handle throws, while a known menu without holds is noted as misuse and its count
// stays at 0. Releasing changes the count alone; the menu stays where it is.
void Menus::releaseMenu(hostapi::Menu menu) {
  MenuObj* m = menuOf(menu);
  if (m->holds <= 0) {
    misuse_.note("AcroView.releaseMenu of a menu not held: " + m->name);
    return;
  }
  --m->holds;
}

void Menus::releaseMenuItem(hostapi::MenuItem item) {
  ItemObj* i = itemOf(item);
  if (i->holds <= 0) {
    misuse_.note("AcroView.releaseMenuItem of an item not held: " + i->name);
    return;
  }
  --i->holds;
}

void Menus::addItem(hostapi::Menu menu, hostapi::MenuItem item, std::int32_t position) {
  if (menu == nullptr || item == nullptr) throw HostError(kErrBadParameter, "menuAddItem needs a menu and an item");
  MenuObj* m = menuOf(menu);
  ItemObj* i = itemOf(item);
  // An item has one parent at a time, and removeItem() relies on that to find the list it is in.
  if (i->parent != 0) throw HostError(kErrBadParameter, "the item is already in a menu: " + i->name);
  auto& list = m->items;
  // A negative position or one past the end appends. In a list of three, position 1 inserts before
  // the second item, while -1, 3 and 7 all go last.
  std::size_t at = position < 0 || static_cast<std::size_t>(position) > list.size()
                       ? list.size()
                       : static_cast<std::size_t>(position);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), idOf(item));
  i->parent = idOf(menu);
}

std::int32_t Menus::itemIndex(hostapi::Menu menu, hostapi::MenuItem item) const {
  if (menu == nullptr || item == nullptr) throw HostError(kErrBadParameter, "menuItemIndex needs a menu and an item");
  const MenuObj* m = menuOf(menu);
  // Called for its check: an unknown item throws, whereas a known item that is not in this menu
  // gives -1.
  itemOf(item);
  for (std::size_t k = 0; k < m->items.size(); ++k)
    if (m->items[k] == idOf(item)) return static_cast<std::int32_t>(k);
  return -1;
}

// Takes the item out of its menu but keeps the object, its id and its holds, so it can be added
// again. An item in no menu is left alone.
void Menus::removeItem(hostapi::MenuItem item) {
  ItemObj* i = itemOf(item);
  if (i->parent == 0) return;
  auto& list = menus_[i->parent - 1]->items;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (*it == idOf(item)) {
      list.erase(it);
      break;
    }
  i->parent = 0;
}

void Menus::setExecute(hostapi::MenuItem item, hostapi::Callback proc, void* clientData) {
  ItemObj* i = itemOf(item);
  // Runs before the item is changed, so a rejected handle leaves the earlier procedure and data in
  // place.
  callbacks_.proc(proc);  // checks the handle
  i->execute = proc;
  i->clientData = clientData;
}

// Writes a submenu's lines right after the item that opens it, two spaces deeper: "File  [File]"
// at depth 0, then "  Open...  [Open]" at depth 1.
void Menus::treeLines(std::string& out, int menuId, int depth) const {
  for (int itemId : menus_[menuId - 1]->items) {
    const ItemObj& item = *items_[itemId - 1];
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += item.title;
    if (!item.name.empty()) out += "  [" + item.name + "]";
    out += '\n';
    if (item.submenu != 0) treeLines(out, item.submenu, depth + 1);
  }
}

std::string Menus::tree() const {
  if (menus_.empty()) return "(no menu bar)\n";
  std::string out;
  treeLines(out, kBarId, 0);
  return out;
}

// Lists direct items without descending. An unknown menu and an empty one both give an empty list.
std::vector<std::string> Menus::itemTitles(const std::string& menuName) const {
  std::vector<std::string> titles;
  if (menus_.empty()) return titles;
  int id = findMenuId(kBarId, menuName);
  if (id == 0) return titles;
  for (int itemId : menus_[id - 1]->items) titles.push_back(items_[itemId - 1]->title);
  return titles;
}

// The two outputs are written only when it returns true. No hold is taken.
bool Menus::executeOf(const std::string& name, hostapi::Callback& proc, void*& clientData) const {
  if (menus_.empty()) return false;
  int id = findItemId(kBarId, name);
  if (id == 0 || items_[id - 1]->execute == nullptr) return false;
  proc = items_[id - 1]->execute;
  clientData = items_[id - 1]->clientData;
  return true;
}

// Adds up holds, not menus: one menu held twice counts as 2.
int Menus::heldMenus() const {
  int n = 0;
  for (auto& m : menus_) n += m->holds;
  return n;
}

int Menus::heldItems() const {
  int n = 0;
  for (auto& i : items_) n += i->holds;
  return n;
}

namespace {

using namespace hostapi;

Menubar AcroView_appMenubar() { return Host::active().menus().menubar(); }

// Null needs its own test, because a host without a bar has a null menubar() that a null argument
// would match.
void checkBar(Host& h, Menubar bar) {
  if (bar == nullptr || bar != h.menus().menubar()) throw HostError(kErrBadHandle, "not the host's menu bar");
}

Menu AcroView_menubarMenuByName(Menubar bar, const char* name) {
  Host& h = Host::active();
  checkBar(h, bar);
  // Looks up with a hold, so the plug-in owes a release for each menu returned; a null result
  // carries none.
  return h.menus().findMenu(textArg(name, "menu name"), true);
}

MenuItem AcroView_menubarItemByName(Menubar bar, const char* name) {
  Host& h = Host::active();
  checkBar(h, bar);
  return h.menus().findItem(textArg(name, "item name"), true);
}

Menu AcroView_newMenu(const char* title, const char* name, ExtensionId) {
  return Host::active().menus().newMenu(textArg(title, "menu title"), textArg(name, "menu name"));
}

void AcroView_releaseMenu(Menu menu) { Host::active().menus().releaseMenu(menu); }

std::int32_t AcroView_menuItemIndex(Menu menu, MenuItem item) { return Host::active().menus().itemIndex(menu, item); }

void AcroView_menuAddItem(Menu menu, MenuItem item, std::int32_t position) {
  Host::active().menus().addItem(menu, item, position);
}

// The unnamed arguments are accepted and dropped; title, name and submenu are what the item keeps.
MenuItem AcroView_newMenuItem(const char* title, const char* name, Menu submenu, std::int32_t, std::int32_t,
                              std::int32_t, const void*, ExtensionId) {
  return Host::active().menus().newMenuItem(textArg(title, "item title"), textArg(name, "item name"), submenu);
}

// Releasing gives back a hold and leaves the item in its menu; removing does the reverse.
void AcroView_releaseMenuItem(MenuItem item) { Host::active().menus().releaseMenuItem(item); }
void AcroView_removeMenuItem(MenuItem item) { Host::active().menus().removeItem(item); }

void AcroView_menuItemSetExecute(MenuItem item, Callback proc, void* clientData) {
  Host::active().menus().setExecute(item, proc, clientData);
}

}  // namespace

void installMenuEntries(Host& h) {
// Has to be defined before the include, whose text is expanded inside this function's body.
#define HOST_OWNS_Menus(table, name) HOST_IMPLEMENTS(table, name)
#include "host/core/register_entries.h"
}

}  // namespace host
