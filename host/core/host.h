// The stand-in host: tables with numbered entries, atoms, callbacks, error
// frames, memory, menus and notes, the start-up and shutdown of a plug-in, and
// the test controls. One host is active at a time; its entries reach it
// through one pointer (Host::active()).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/core/errors.h"
#include "hostapi/entries.h"
#include "hostapi/handshake.h"
#include "hostapi/types.h"

namespace host {

using hostapi::EntryId;
using hostapi::HostTable;
using hostapi::TableId;
using hostapi::VersionWord;

// How the host answers requests for one table.
struct TableOffer {
  bool present = true;
  // What the table-version query reports for it.
  VersionWord version = 0x00060000;
  // Which requested versions find the table; empty means every request at or
  // below `version` (compared unsigned).
  std::function<bool(VersionWord requested)> accepts;
};

// What a plug-in call is in the middle of; fault plans can be limited to one.
enum class Phase { kIdle, kEntry, kHandshake, kSetup, kExportImport, kInit, kCommand, kUnload };

// Makes host calls raise: the k-th matching call (1-based), and with
// `persistent` every matching call after it too.
struct FaultPlan {
  std::int64_t k = 0;            // 0: off
  std::optional<EntryId> entry;  // only calls of this entry count
  std::optional<Phase> phase;    // only calls made in this phase count
  std::int32_t code = kErrGeneral;
  bool persistent = false;
};

// The test controls: data, all of it on the host object.
struct Controls {
  std::map<std::string, TableOffer> offers;                   // by table name; missing name: default offer
  VersionWord handshakeVersion = hostapi::kHandshakeVersion;  // offered to the export
  VersionWord bootRecordVersion = hostapi::kBootRecordVersion;
  bool withMenubar = true;
  // Extra menus the bar starts with, each put into "Advanced": {title, name}.
  std::vector<std::pair<std::string, std::string>> extraSubmenus;
  bool callLog = false;
  FaultPlan fault;
  bool echoNotes = false;  // also write every note line to standard error
};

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

// The active document view and its page view. The handles are the view's
// serial number; every open gets a new one. Begin, end and draw calls are
// counted so tests can check that brackets close.
struct ViewState {
  std::uint32_t serial = 0;  // 0: no view is open
  hostapi::Document document = nullptr;
  std::int32_t pageCount = 0;
  std::int32_t page = -1;  // 0-based page shown, -1 for none
  int bracketDepth = 0;
  int begins = 0;
  int ends = 0;
  int draws = 0;
};

// Something the host owns on behalf of a layer the core does not know
// (the documents); destroyed with the host.
class Attachment {
 public:
  virtual ~Attachment() = default;
  virtual int heldPages() const { return 0; }
  // A command run by the host has ended: what was kept for its duration goes.
  virtual void commandEnded() {}
};

class Host {
 public:
  explicit Host(Controls controls = Controls());
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The active host; raises kErrGeneral through std::logic_error when none.
  static Host& active();
  static Host* activeOrNull();

  Controls controls;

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
  Phase phase() const { return phase_; }

  // --- tables ---
  HostTable table(TableId id) const { return tables_[static_cast<int>(id)].data(); }
  // Registers the implementation of an entry; the type is checked against the list.
  template <EntryId Id>
  void implement(typename hostapi::EntrySignature<Id>::type impl) {
    impls_[static_cast<int>(Id)] = reinterpret_cast<hostapi::Entry>(impl);
  }
  hostapi::Entry implementation(EntryId id) const { return impls_[static_cast<int>(id)]; }
  // The name of a table the host has, or null.
  const char* tableNameOf(HostTable table) const;

  // --- atoms ---
  hostapi::Atom atom(const std::string& text);
  const std::string* atomText(hostapi::Atom atom) const;

  // --- callbacks ---
  hostapi::Callback newCallback(hostapi::ExtensionId owner, hostapi::GenericProc proc);
  hostapi::GenericProc callbackProc(hostapi::Callback cb) const;  // throws kErrBadHandle
  std::size_t callbackCount() const { return callbacks_.size(); }

  // --- error frames ---
  void pushFrame(hostapi::ErrorFrame* frame);
  void popFrame();
  hostapi::ErrorFrame* topFrame() const { return top_; }
  int pushedFrames() const { return frameDepth_; }
  std::int32_t currentErrorCode() const { return currentError_; }
  void setCurrentError(std::int32_t code) { currentError_ = code; }
  const std::string& lastErrorDetail() const { return lastErrorDetail_; }
  void setLastErrorDetail(std::string detail) { lastErrorDetail_ = std::move(detail); }

  // --- memory ---
  void* alloc(std::uint32_t size);
  void free(void* block);
  std::size_t liveBlocks() const { return blocks_.size(); }

  // --- notes ---
  void showNote(const std::string& text);
  std::vector<std::string> notes;

  // --- menus ---
  hostapi::Menubar menubar() const;
  hostapi::Menu findMenu(const std::string& name, bool hold);
  hostapi::MenuItem findItem(const std::string& name, bool hold);
  hostapi::Menu newMenu(const std::string& title, const std::string& name);
  hostapi::MenuItem newMenuItem(const std::string& title, const std::string& name, hostapi::Menu submenu);
  void releaseMenu(hostapi::Menu menu);
  void releaseMenuItem(hostapi::MenuItem item);
  void addItem(hostapi::Menu menu, hostapi::MenuItem item, std::int32_t position);
  std::int32_t itemIndex(hostapi::Menu menu, hostapi::MenuItem item) const;
  void removeItem(hostapi::MenuItem item);
  void setExecute(hostapi::MenuItem item, hostapi::Callback proc, void* clientData);
  // The bar as an indented tree: one line per menu or item, "title  [name]".
  std::string menuTree() const;
  // Titles of a menu's items, by the menu's language-independent name.
  std::vector<std::string> itemTitles(const std::string& menuName) const;
  // Chooses the item by its language-independent name, as a user would: runs
  // its execute procedure. Returns false when there is no such item in the bar
  // or it has no procedure; a host error the procedure met is shown as a note.
  bool chooseMenuItem(const std::string& name);
  int heldMenus() const;
  int heldItems() const;

  // --- the active document view (views.cpp) ---
  // Opens the active view on a document, showing a page (0-based, -1 for
  // none); replaces a view that was open. Returns the view's handle.
  hostapi::DocView openView(hostapi::Document doc, std::int32_t pageCount, std::int32_t page);
  void closeView();
  // Keeps the view in step when the document's page count changes.
  void setViewPageCount(std::int32_t pageCount);
  const ViewState& view() const { return view_; }
  ViewState& viewState() { return view_; }

  // --- the document layer, hung on the host by whoever installs it ---
  std::unique_ptr<Attachment> documents;
  // Pages the plug-in holds, as the document layer counts them.
  int heldPages() const { return documents ? documents->heldPages() : 0; }
  // Code of the host error that ended the last chosen menu command, 0 for none.
  std::int32_t lastCommandError = 0;

  // --- call log and misuse ---
  std::vector<std::string> callLog;
  // Misuse the host noticed (releasing what is not held, popping no frame...).
  std::vector<std::string> misuse;
  void noteMisuse(std::string what) { misuse.push_back(std::move(what)); }

  // Called by every entry's wrapper before the implementation; logs the call
  // and applies the fault plan. Cheap when both are off.
  bool controlsActive() const { return controls.callLog || controls.fault.k != 0; }
  void countCall(EntryId id);  // throws HostError when the fault plan says so
  std::int64_t callCount() const { return callsSeen_; }

 private:
  friend class Module;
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

  void initialise();
  void releaseAll();
  LoadResult start(hostapi::PlugInMainProc plugInMain, void* moduleHandle);
  void buildTables();
  void buildMenubar();
  MenuObj* menuOf(hostapi::Menu menu) const;
  ItemObj* itemOf(hostapi::MenuItem item) const;
  void treeLines(std::string& out, int menuId, int depth) const;
  int findMenuId(int inMenu, const std::string& name) const;
  int findItemId(int inMenu, const std::string& name) const;

  std::vector<std::vector<hostapi::Entry>> tables_;
  std::vector<hostapi::Entry> impls_;

  std::unordered_map<std::string, hostapi::Atom> atoms_;
  std::vector<std::string> atomTexts_;

  struct CallbackObj {
    hostapi::ExtensionId owner;
    hostapi::GenericProc proc;
  };
  std::vector<CallbackObj> callbacks_;

  hostapi::ErrorFrame* top_ = nullptr;
  int frameDepth_ = 0;
  std::int32_t currentError_ = 0;
  std::string lastErrorDetail_;
  Phase phase_ = Phase::kIdle;

  std::unordered_map<void*, std::uint32_t> blocks_;

  std::vector<std::unique_ptr<MenuObj>> menus_;  // id = index + 1; menu 1 is the bar
  std::vector<std::unique_ptr<ItemObj>> items_;  // id = index + 1

  std::int64_t callsSeen_ = 0;
  std::int64_t faultMatches_ = 0;

  std::unique_ptr<Module> module_;
  bool staticLoaded_ = false;
  hostapi::RegistrationRecord registration_{};
  bool registered_ = false;
  bool unloaded_ = false;
  ViewState view_;
  std::uint32_t viewSerial_ = 0;
};

// Installs the implementations of the core's entries into a host; the
// constructor calls it.
void installCoreEntries(Host& host);
// The view entries (views.cpp); installCoreEntries calls it.
void installViewEntries(Host& host);

}  // namespace host
