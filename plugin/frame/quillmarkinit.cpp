// Registration with the host and the menu: the setup callback, the lifetime
// callbacks, and the "Numbering" submenu with its "set" item.
#include "plugin/frame/frame.h"
#include "plugin/pages/pages.h"

// SetupCallback fills the registration record with wrapped callbacks, among them InitCallback,
// which builds the menu, and UnloadCallback, which removes the item again. InitCallback reuses a
// submenu that already carries the extension's name, and otherwise creates one and places it in
// the Advanced menu. gSetMenuItem links the two: it keeps the item's handle after InitCallback has
// released its own hold, for UnloadCallback to use.
MenuItem gSetMenuItem = nullptr;

namespace {

constexpr const char kExtensionName[] = "ADBE:Numbering";
constexpr const char kSubmenuTitle[] = "Numbering";
constexpr const char kSetTitle[] = "set";
constexpr const char kAdvancedMenuName[] = "Advanced";
constexpr const char kMarkerItemName[] = "endToolsGroup1";
// Position past every existing item of the submenu.
constexpr std::int32_t kAppendPosition = 9999;

// Reads gExtensionId and calls through Core, so HandshakeCallback must have run first.
Callback Wrap(hostapi::GenericProc proc) { return Core::newCallback(gExtensionId, proc); }

}  // namespace

Atom ExtensionNameAtom() { return Core::atomFromString(kExtensionName); }

extern "C" Bool16 ExportCallback() { return hostapi::kTrue; }

extern "C" Bool16 ImportCallback() { return hostapi::kTrue; }

extern "C" Bool16 SetupCallback(VersionWord handshakeVersion, hostapi::RegistrationRecord* registration) {
  if (handshakeVersion != hostapi::kHandshakeVersion) return hostapi::kFalse;
  registration->extensionName = ExtensionNameAtom();
  registration->exportCallback = Wrap(reinterpret_cast<hostapi::GenericProc>(&ExportCallback));
  registration->importCallback = Wrap(reinterpret_cast<hostapi::GenericProc>(&ImportCallback));
  registration->initCallback = Wrap(reinterpret_cast<hostapi::GenericProc>(&InitCallback));
  registration->unloadCallback = Wrap(reinterpret_cast<hostapi::GenericProc>(&UnloadCallback));
  return hostapi::kTrue;
}

extern "C" Bool16 InitCallback() {
  Menubar menubar = AcroView::appMenubar();
  if (menubar == nullptr) return hostapi::kFalse;

  // Read in the handler after a jump: volatile.
  Menu volatile submenu = nullptr;
  Menu volatile advanced = nullptr;
  MenuItem volatile marker = nullptr;
  MenuItem volatile submenuItem = nullptr;
  volatile bool submenuIsNew = false;
  // gSetMenuItem stays set after its release, so a null test could not tell the handler whether a
  // hold remains; this flag does.
  volatile bool setItemHeld = false;

  QM_DURING
    submenu = AcroView::menubarMenuByName(menubar, kExtensionName);
    // The submenu and its item are created only when the name is not found; submenuIsNew keeps a
    // found submenu from being placed a second time.
    if (submenu == nullptr) {
      submenu = AcroView::newMenu(kSubmenuTitle, kExtensionName, gExtensionId);
      submenuItem = AcroView::newMenuItem(kSubmenuTitle, kExtensionName, submenu, 0, 0, 0, nullptr, gExtensionId);
      submenuIsNew = true;
    }

    gSetMenuItem = AcroView::newMenuItem(kSetTitle, kSetItemName, nullptr, 1, 0, 0, nullptr, gExtensionId);
    setItemHeld = true;
    AcroView::menuItemSetExecute(gSetMenuItem, Wrap(reinterpret_cast<hostapi::GenericProc>(&Add_page_numbering)),
                                 nullptr);
    AcroView::menuAddItem(submenu, gSetMenuItem, kAppendPosition);
    AcroView::releaseMenuItem(gSetMenuItem);
    setItemHeld = false;

    if (submenuIsNew) {
      advanced = AcroView::menubarMenuByName(menubar, kAdvancedMenuName);
      marker = AcroView::menubarItemByName(menubar, kMarkerItemName);
      // The submenu's item is added at the marker's index, not at the end of Advanced.
      std::int32_t position = AcroView::menuItemIndex(advanced, marker);
      AcroView::menuAddItem(advanced, submenuItem, position);
      AcroView::releaseMenu(advanced);
      // Cleared right after the release, so that an error in a later call does not make the
      // handler release it twice.
      advanced = nullptr;
      AcroView::releaseMenuItem(marker);
      marker = nullptr;
      // The menu now holds the submenu's item; the plug-in's own hold ends here.
      AcroView::releaseMenuItem(submenuItem);
      submenuItem = nullptr;
    }

    AcroView::releaseMenu(submenu);
    submenu = nullptr;
    QM_HANDLER
    if (marker != nullptr) AcroView::releaseMenuItem(marker);
    if (advanced != nullptr) AcroView::releaseMenu(advanced);
    if (submenu != nullptr) AcroView::releaseMenu(submenu);
    // Holds the plug-in took beyond those three: the items it created.
    if (setItemHeld) AcroView::releaseMenuItem(gSetMenuItem);
    if (submenuItem != nullptr) AcroView::releaseMenuItem(submenuItem);
    // QM_HANDLER has already popped the frame, so a plain return works here, unlike inside the
    // protected block.
    return hostapi::kFalse;
  QM_END_HANDLER
  return hostapi::kTrue;
}

extern "C" Bool16 UnloadCallback() {
  // Null when InitCallback stopped before the item was created, for instance without a menubar.
  if (gSetMenuItem != nullptr) AcroView::removeMenuItem(gSetMenuItem);
  return hostapi::kTrue;
}
