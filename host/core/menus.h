// The menu bar, menus and items with the plug-in's hold counts. The bar
// starts as a real host's would, with an "Advanced" menu holding the marker
// item "endToolsGroup1". Handles are 1-based numbers; menu 1 is the bar.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostapi/types.h"

namespace host {

struct Controls;
class Callbacks;
class Misuse;

class Menus {
 public:
  Menus(const Controls& controls, const Callbacks& callbacks, Misuse& misuse);

  hostapi::Menubar menubar() const;
  // By language-independent name anywhere in the bar; null when none. With
  // `hold` the plug-in holds what it found.
  hostapi::Menu findMenu(const std::string& name, bool hold);
  hostapi::MenuItem findItem(const std::string& name, bool hold);
  hostapi::Menu newMenu(const std::string& title, const std::string& name);  // held
  hostapi::MenuItem newMenuItem(const std::string& title, const std::string& name,
                                hostapi::Menu submenu);  // held
  void releaseMenu(hostapi::Menu menu);
  void releaseMenuItem(hostapi::MenuItem item);
  void addItem(hostapi::Menu menu, hostapi::MenuItem item, std::int32_t position);
  std::int32_t itemIndex(hostapi::Menu menu, hostapi::MenuItem item) const;
  void removeItem(hostapi::MenuItem item);
  void setExecute(hostapi::MenuItem item, hostapi::Callback proc, void* clientData);
  // The execute procedure of the item of that name in the bar; false when
  // there is no such item or it has none.
  bool executeOf(const std::string& name, hostapi::Callback& proc, void*& clientData) const;

  // The bar as an indented tree: one line per menu or item, "title  [name]".
  std::string tree() const;
  // Titles of a menu's items, by the menu's language-independent name.
  std::vector<std::string> itemTitles(const std::string& menuName) const;
  int heldMenus() const;
  int heldItems() const;

 private:
  struct MenuObj {
    std::string title;
    std::string name;
    std::vector<int> items;  // item ids in order
    int holds = 0;           // the plug-in's holds
  };
  struct ItemObj {
    std::string title;
    std::string name;
    int submenu = 0;  // menu id it opens, 0 for none
    int parent = 0;   // menu id it is in, 0 for none
    hostapi::Callback execute = nullptr;
    void* clientData = nullptr;
    int holds = 0;
  };

  void build(const Controls& controls);
  MenuObj* menuOf(hostapi::Menu menu) const;
  ItemObj* itemOf(hostapi::MenuItem item) const;
  void treeLines(std::string& out, int menuId, int depth) const;
  int findMenuId(int inMenu, const std::string& name) const;
  int findItemId(int inMenu, const std::string& name) const;

  const Callbacks& callbacks_;
  Misuse& misuse_;
  std::vector<std::unique_ptr<MenuObj>> menus_;  // id = index + 1; menu 1 is the bar
  std::vector<std::unique_ptr<ItemObj>> items_;  // id = index + 1
};

}  // namespace host
