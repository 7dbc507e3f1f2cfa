// Every host entry the plug-in may call, once: table, entry number, name,
// result, parameters, arguments, and the shape of its arguments
// (kTextAndLength: a text is followed by its length in bytes, and needs no
// terminating zero). Both sides derive their code from this list:
// the plug-in its typed calls, the host its type-checked registration, so the
// two cannot disagree about a number or a signature.
//
// Contract notes say what an entry does with bad input and whether it raises a
// host error (a jump to the top error frame; it never returns then).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostapi/handshake.h"
#include "hostapi/types.h"

namespace hostapi {
// A file system of the host; the file entries take the default one.
using FileSys = struct FileSys_*;
// Bits of a file open mode.
constexpr std::uint16_t kFileModeRead = 1;
constexpr std::uint16_t kFileModeWrite = 2;
constexpr std::uint16_t kFileModeCreate = 4;  // with write: make the file when it is missing
}  // namespace hostapi

namespace hostapi {
// A text object of the host (ASExtra), made and destroyed by its user.
using Text = struct Text_*;
// A text encoding as the host numbers it, and the script of 8-bit Roman text.
using HostEncoding = std::int32_t;
constexpr std::int32_t kScriptRoman = 0;

// The open dialog's records. The host reads them by layout: the offsets
// below are those of the 32-bit target. Unnamed fields are zero.
struct FileDescription {
  char extension[32];  // zero-terminated, without the dot
  std::uint32_t fileType;
  std::uint32_t fileCreator;
};
struct DialogFilter {
  Text description;
  FileDescription* descriptions;
  std::uint16_t descriptionCount;
  std::uint16_t zero;
};
struct OpenDialogParams {
  std::uint32_t size;  // of this record, in bytes
  std::uint8_t zero1[8];
  Text windowTitle;
  std::uint8_t zero2[20];
  DialogFilter** filters;
  std::uint16_t filterCount;
  std::uint8_t zero3[14];
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FileDescription) == 40 && offsetof(FileDescription, fileType) == 32);
static_assert(sizeof(DialogFilter) == 12 && offsetof(DialogFilter, descriptionCount) == 8);
static_assert(offsetof(OpenDialogParams, windowTitle) == 12 && offsetof(OpenDialogParams, filters) == 36);
static_assert(offsetof(OpenDialogParams, filterCount) == 40 && sizeof(OpenDialogParams) == 56);
#endif
}  // namespace hostapi

namespace hostapi {
// How an entry's arguments are read besides their types: kTextAndLength when
// a text argument (const char*) is followed by its length in bytes.
enum class ArgShape { kPlainArgs, kTextAndLength };
}  // namespace hostapi

// clang-format off
#define HOSTAPI_ENTRIES(X)                                                                         \
  /* Block of `size` bytes, owned by the caller until given back; raises on no memory. */          \
  X(AcroSupport, 1, alloc, void*, (std::uint32_t size), (size), kPlainArgs)                        \
  /* Gives back a block from alloc; null does nothing. */                                          \
  X(AcroSupport, 2, free, void, (void* block), (block), kPlainArgs)                                \
  /* Writes the message of an error code into buffer (zero-terminated, cut to size); returns it. */ \
  X(AcroSupport, 4, errorString, char*, (std::int32_t code, char* buffer, std::int32_t size),      \
    (code, buffer, size), kPlainArgs)                                                              \
  /* The default file system; never null. */                                                       \
  X(AcroSupport, 21, defaultFileSys, hostapi::FileSys, (), (), kPlainArgs)                         \
  /* The path's device-independent text ("/C/Docs/plan.pdf": drive letter first, '/' between      \
     parts) in a block from alloc that the caller gives back with free; null when the path lies   \
     on no drive. A base path is not supported (raises). Raises for an unknown path. */          \
  X(AcroSupport, 22, pathText, char*, (hostapi::FileSys fs, hostapi::Path path, hostapi::Path base), \
    (fs, path, base), kPlainArgs)                                                                  \
  /* Gives a path object back; raises for one never made or already given back. */               \
  X(AcroSupport, 25, releasePath, void, (hostapi::FileSys fs, hostapi::Path path), (fs, path), kPlainArgs) \
  /* Opens the file at path with a kFileMode... mode into *file; 0 on success, else an error code \
     and *file null. Writing starts the file empty; kFileModeCreate makes a missing file. Raises \
     only for bad arguments. An open file is held until fileClose. */                            \
  X(AcroSupport, 26, fileOpen, std::int32_t,                                                       \
    (hostapi::FileSys fs, hostapi::Path path, std::uint16_t mode, hostapi::File* file),            \
    (fs, path, mode, file), kPlainArgs)                                                            \
  /* Closes a file; null does nothing. Raises when buffered data cannot be written. */            \
  X(AcroSupport, 29, fileClose, void, (hostapi::File file), (file), kPlainArgs)                    \
  /* Appends count bytes after what this handle wrote before; returns count. Raises when they    \
     cannot be written, and for a file not open for writing. */                                  \
  X(AcroSupport, 35, fileWrite, std::int32_t, (hostapi::File file, const char* bytes, std::int32_t count), \
    (file, bytes, count), kTextAndLength)                                                          \
  /* A new path object for the file, which the caller releases; raises for an unknown file. */    \
  X(AcroSupport, 37, fileAcquirePath, hostapi::Path, (hostapi::File file), (file), kPlainArgs)     \
  /* A new path object, which the caller releases, from a spec of a path type: for "Cstring" a   \
     zero-terminated text, device-independent ("/C/Docs/a.txt") or with a drive letter            \
     ("C:\\Docs\\a.txt"). fs null is the default. Raises for another type, a text that names no  \
     mapped drive, or a non-null last argument. */                                                \
  X(AcroSupport, 52, createPath, hostapi::Path,                                                    \
    (hostapi::FileSys fs, hostapi::Atom type, const char* spec, const void* mustBeNull),           \
    (fs, type, spec, mustBeNull), kPlainArgs)                                                      \
  /* The table's actual version word; kNoVersion for an unknown table or one without. */          \
  X(AcroSupport, 103, tableVersion, hostapi::VersionWord, (hostapi::HostTable table), (table), kPlainArgs) \
                                                                                                   \
  /* Links a plug-in frame into the host's chain of error frames. */                               \
  X(Core, 2, pushErrorFrame, void, (hostapi::ErrorFrame* frame), (frame), kPlainArgs)              \
  /* Unlinks the top error frame. */                                                               \
  X(Core, 3, popErrorFrame, void, (), (), kPlainArgs)                                              \
  /* Code of the error most recently raised. */                                                    \
  X(Core, 4, currentErrorCode, std::int32_t, (), (), kPlainArgs)                                   \
  /* The atom of a zero-terminated text; the same text always gives the same atom. */              \
  X(Core, 5, atomFromString, hostapi::Atom, (const char* text), (text), kPlainArgs)                \
  /* Wraps a plug-in function as a callback value the host can store and call. */                  \
  X(Core, 8, newCallback, hostapi::Callback, (hostapi::ExtensionId owner, hostapi::GenericProc proc), \
    (owner, proc), kPlainArgs)                                                                     \
  /* The table of that name at a version the host accepts for the request, or null. */             \
  X(Core, 10, findTable, hostapi::HostTable, (hostapi::Atom name, hostapi::VersionWord version),  \
    (name, version), kPlainArgs)                                                                   \
                                                                                                   \
  /* Type code of an object, kCosNull for the null object; raises kErrBadHandle for an unknown one. */ \
  X(Cos, 2, objType, std::int32_t, (hostapi::CosObj obj), (obj), kPlainArgs)                       \
  /* New string of length bytes; direct unless indirect is true. Bytes may be null when length is 0. */ \
  X(Cos, 11, newString, hostapi::CosObj,                                                           \
    (hostapi::CosDoc store, hostapi::Bool16 indirect, const char* bytes, std::int32_t length),     \
    (store, indirect, bytes, length), kTextAndLength)                                              \
  /* Bytes of a string object (the host's) and their count; raises for another type. */            \
  X(Cos, 20, stringValue, const char*, (hostapi::CosObj obj, std::int32_t* length), (obj, length), kPlainArgs) \
  /* Value under a key of a dictionary, the null object when absent; raises for a non-dictionary. */ \
  X(Cos, 21, dictGet, hostapi::CosObj, (hostapi::CosObj dict, hostapi::Atom key), (dict, key), kPlainArgs) \
  /* Stores value under a key, replacing the old one; raises for a non-dictionary. */              \
  X(Cos, 22, dictPut, void, (hostapi::CosObj dict, hostapi::Atom key, hostapi::CosObj value), (dict, key, value), kPlainArgs) \
  /* Copies at most size bytes of a stream's decoded data into buffer (no zero is added) and returns \
     the whole decoded length; with a null buffer only the length. Raises kErrWrongType for another \
     type, kErrDamaged when the data cannot be decoded. */                                         \
  X(Cos, 40, streamRead, std::int32_t, (hostapi::CosObj stream, char* buffer, std::int32_t size),  \
    (stream, buffer, size), kPlainArgs)                                                            \
                                                                                                   \
  /* True when the annotation refers to an annotation dictionary of the document. */               \
  X(PDModel, 15, annotIsValid, hostapi::Bool16, (hostapi::Annot annot), (annot), kPlainArgs)       \
  /* Subtype atom of a valid annotation; raises for an invalid one. */                             \
  X(PDModel, 16, annotSubtype, hostapi::Atom, (hostapi::Annot annot), (annot), kPlainArgs)         \
  /* Fills rect with the annotation's rectangle (normalised); raises for an invalid annotation or a \
     missing or malformed /Rect. */                                                                \
  X(PDModel, 17, annotGetRect, void, (hostapi::Annot annot, hostapi::FixedRect* rect), (annot, rect), kPlainArgs) \
  /* Sets the rectangle (/Rect); raises for an invalid annotation. */                              \
  X(PDModel, 18, annotSetRect, void, (hostapi::Annot annot, const hostapi::FixedRect* rect), (annot, rect), kPlainArgs) \
  /* Copies the title (/T) into buffer (cut to size - 1, zero-terminated) and returns its length;  \
     with a null buffer only the length; 0 when there is none. */                                  \
  X(PDModel, 22, annotGetTitle, std::int32_t, (hostapi::Annot annot, char* buffer, std::int32_t size), \
    (annot, buffer, size), kPlainArgs)                                                             \
  /* Sets the title (/T); raises for an invalid annotation. */                                     \
  X(PDModel, 23, annotSetTitle, void, (hostapi::Annot annot, const char* text, std::int32_t length), \
    (annot, text, length), kTextAndLength)                                                         \
  /* The annotation's dictionary object. */                                                        \
  X(PDModel, 26, annotObject, hostapi::CosObj, (hostapi::Annot annot), (annot), kPlainArgs)        \
  /* Copies the contents into buffer (cut to size - 1, zero-terminated) and returns their length;  \
     with a null buffer only the length. */                                                        \
  X(PDModel, 28, annotGetContents, std::int32_t, (hostapi::Annot annot, char* buffer, std::int32_t size), \
    (annot, buffer, size), kPlainArgs)                                                             \
  /* Sets the contents (/Contents) from length bytes. */                                           \
  X(PDModel, 29, annotSetContents, void, (hostapi::Annot annot, const char* text, std::int32_t length), \
    (annot, text, length), kTextAndLength)                                                         \
  /* Sets the flags word (/F). */                                                                  \
  X(PDModel, 37, annotSetFlags, void, (hostapi::Annot annot, std::uint32_t flags), (annot, flags), kPlainArgs) \
  /* The document's store of low-level objects. */                                                 \
  X(PDModel, 78, docCosDoc, hostapi::CosDoc, (hostapi::Document doc), (doc), kPlainArgs)           \
  /* The file the document was opened from (not held: never closed by the caller). */             \
  X(PDModel, 79, docFile, hostapi::File, (hostapi::Document doc), (doc), kPlainArgs)               \
  /* Number of pages. */                                                                           \
  X(PDModel, 83, pageCount, std::int32_t, (hostapi::Document doc), (doc), kPlainArgs)              \
  /* Page by 0-based index, held until released; raises on a bad index. */                         \
  X(PDModel, 84, acquirePage, hostapi::Page, (hostapi::Document doc, std::int32_t index), (doc, index), kPlainArgs) \
  /* Deletes the pages first to last (0-based, both included); later pages move forward. Raises \
     kErrBadPageIndex for a bad range, kErrBadParameter when it would leave the document without \
     a page. The progress monitor and its data may be null; this host calls no monitor. */       \
  X(PDModel, 86, deletePages, void,                                                                \
    (hostapi::Document doc, std::int32_t first, std::int32_t last, const void* monitor, void* monitorData), \
    (doc, first, last, monitor, monitorData), kPlainArgs)                                          \
  /* Non-zero when the document carries security. */                                               \
  X(PDModel, 106, docIsProtected, std::uint32_t, (hostapi::Document doc), (doc), kPlainArgs)       \
  /* Ends one hold on a page. */                                                                   \
  X(PDModel, 138, releasePage, void, (hostapi::Page page), (page), kPlainArgs)                     \
  /* The document a held page belongs to. */                                                       \
  X(PDModel, 139, pageDocument, hostapi::Document, (hostapi::Page page), (page), kPlainArgs)       \
  /* Fills box with the page's crop box. */                                                        \
  X(PDModel, 146, pageBox, void, (hostapi::Page page, hostapi::FixedRect* box), (page, box), kPlainArgs) \
  /* Annotation at an index; an entry that is not an annotation dictionary gives one that is not valid. */ \
  X(PDModel, 152, annotAt, hostapi::Annot, (hostapi::Page page, std::int32_t index), (page, index), kPlainArgs) \
  /* New annotation of a subtype and rectangle, placed after the annotation at index (-1: first,   \
     -2: after all existing ones); raises on another index. */                                     \
  X(PDModel, 153, addNewAnnot, hostapi::Annot,                                                     \
    (hostapi::Page page, std::int32_t index, hostapi::Atom subtype, const hostapi::FixedRect* rect), \
    (page, index, subtype, rect), kPlainArgs)                                                      \
  /* Takes the annotation at index off the page, with the pop-up whose /Parent it is; the others \
     keep their order. Raises kErrBadParameter for an index the page does not have. */            \
  X(PDModel, 155, removeAnnot, void, (hostapi::Page page, std::int32_t index), (page, index), kPlainArgs) \
  /* Number of entries of the page's annotation array. */                                          \
  X(PDModel, 157, annotCount, std::int32_t, (hostapi::Page page), (page), kPlainArgs)              \
                                                                                                   \
  /* A modal note alert with the text. */                                                          \
  X(AcroView, 5, showNote, void, (const char* text), (text), kPlainArgs)                           \
  /* The active document view, or null. */                                                         \
  X(AcroView, 12, activeDocView, hostapi::DocView, (), (), kPlainArgs)                             \
  /* The host's menu bar, or null. */                                                              \
  X(AcroView, 16, appMenubar, hostapi::Menubar, (), (), kPlainArgs)                                \
  /* The document a view shows. */                                                                 \
  X(AcroView, 48, docViewDocument, hostapi::Document, (hostapi::DocView view), (view), kPlainArgs) \
  /* The page view of a document view. */                                                          \
  X(AcroView, 49, docViewPageView, hostapi::PageView, (hostapi::DocView view), (view), kPlainArgs) \
  /* Menu of that language-independent name, held; null when there is none. */                    \
  X(AcroView, 71, menubarMenuByName, hostapi::Menu, (hostapi::Menubar bar, const char* name), (bar, name), kPlainArgs) \
  /* Menu item of that language-independent name anywhere in the bar, held; null when none. */     \
  X(AcroView, 74, menubarItemByName, hostapi::MenuItem, (hostapi::Menubar bar, const char* name), (bar, name), kPlainArgs) \
  /* New empty menu, held. */                                                                      \
  X(AcroView, 78, newMenu, hostapi::Menu,                                                          \
    (const char* title, const char* name, hostapi::ExtensionId owner), (title, name, owner), kPlainArgs) \
  /* Ends one hold on a menu. */                                                                   \
  X(AcroView, 80, releaseMenu, void, (hostapi::Menu menu), (menu), kPlainArgs)                     \
  /* Position of an item in a menu, -1 when it is not there. */                                    \
  X(AcroView, 86, menuItemIndex, std::int32_t, (hostapi::Menu menu, hostapi::MenuItem item), (menu, item), kPlainArgs) \
  /* Inserts an item at a position (past the end appends); raises for a null menu or item. */       \
  X(AcroView, 89, menuAddItem, void, (hostapi::Menu menu, hostapi::MenuItem item, std::int32_t position), \
    (menu, item, position), kPlainArgs)                                                            \
  /* New menu item, held; with a submenu it opens that submenu. */                                 \
  X(AcroView, 90, newMenuItem, hostapi::MenuItem,                                                  \
    (const char* title, const char* name, hostapi::Menu submenu, std::int32_t option1,             \
     std::int32_t option2, std::int32_t option3, const void* option4, hostapi::ExtensionId owner), \
    (title, name, submenu, option1, option2, option3, option4, owner), kPlainArgs)                 \
  /* Ends one hold on an item; an item in a menu stays there. */                                   \
  X(AcroView, 92, releaseMenuItem, void, (hostapi::MenuItem item), (item), kPlainArgs)             \
  /* Takes an item out of its menu. */                                                             \
  X(AcroView, 93, removeMenuItem, void, (hostapi::MenuItem item), (item), kPlainArgs)              \
  /* The host calls the callback (an ExecuteProc) with clientData whenever the item is chosen. */  \
  X(AcroView, 99, menuItemSetExecute, void,                                                        \
    (hostapi::MenuItem item, hostapi::Callback proc, void* clientData), (item, proc, clientData), kPlainArgs) \
  /* 0-based number of the page the view shows, -1 when it shows none. */                          \
  X(AcroView, 112, pageViewPageNumber, std::int32_t, (hostapi::PageView view), (view), kPlainArgs) \
  /* Opens an update bracket. */                                                                   \
  X(AcroView, 115, pageViewBeginUpdate, void, (hostapi::PageView view), (view), kPlainArgs)        \
  /* Closes an update bracket; with none open it does nothing. */                                        \
  X(AcroView, 116, pageViewEndUpdate, void, (hostapi::PageView view), (view), kPlainArgs)          \
  /* Shows a page; raises on a bad index. */                                                       \
  X(AcroView, 117, pageViewGoTo, void, (hostapi::PageView view, std::int32_t page), (view, page), kPlainArgs) \
  /* Redraws the view at once. */                                                                  \
  X(AcroView, 127, pageViewDrawNow, void, (hostapi::PageView view), (view), kPlainArgs)            \
  /* Shows the file-open dialog the record describes. Non-zero when the user chose a file: then   \
     *paths points to the host's list of chosen paths (the host's, never released by the caller) \
     and *pathCount, when not null, holds their number. 0 when the user cancelled. The file      \
     system and filter index outputs may be null. Raises for a malformed record. */               \
  X(AcroView, 489, openDialog, hostapi::Bool16,                                                    \
    (const hostapi::OpenDialogParams* params, void* fileSysOut, hostapi::Path** paths,            \
     std::int32_t* pathCount, std::int32_t* filterIndex),                                          \
    (params, fileSysOut, paths, pathCount, filterIndex), kPlainArgs)                               \
                                                                                                   \
  /* The host encoding of a script's 8-bit text; raises kErrBadParameter for an unknown script. */ \
  X(ASExtra, 1, scriptEncoding, hostapi::HostEncoding, (std::int32_t script), (script), kPlainArgs) \
  /* A new, empty text object, which the caller destroys. */                                      \
  X(ASExtra, 3, textNew, hostapi::Text, (), (), kPlainArgs)                                        \
  /* Destroys a text object; null does nothing; raises kErrBadHandle for an unknown one. */       \
  X(ASExtra, 12, textDestroy, void, (hostapi::Text text), (text), kPlainArgs)                      \
  /* Sets the text from zero-terminated bytes in an encoding; raises for an unknown text or        \
     encoding, or null bytes. */                                                                   \
  X(ASExtra, 15, textSetEncoded, void, (hostapi::Text text, const char* bytes, hostapi::HostEncoding encoding), \
    (text, bytes, encoding), kPlainArgs)
// clang-format on

namespace hostapi {

// One identifier per entry, named Table_name.
enum class EntryId : int {
#define HOSTAPI_ENTRY_ID(table, number, name, result, params, args, shape) table##_##name,
  HOSTAPI_ENTRIES(HOSTAPI_ENTRY_ID)
#undef HOSTAPI_ENTRY_ID
      kCount
};
constexpr int kEntryCount = static_cast<int>(EntryId::kCount);

struct EntryInfo {
  TableId table;
  int number;
  const char* name;  // "Table.name"
  // A text argument is followed by its length (the call log reads the text by it).
  bool textWithLength;
};

constexpr EntryInfo kEntryInfo[kEntryCount] = {
#define HOSTAPI_ENTRY_INFO(table, number, name, result, params, args, shape) {TableId::table, number, #table "." #name, ArgShape::shape == ArgShape::kTextAndLength},
    HOSTAPI_ENTRIES(HOSTAPI_ENTRY_INFO)
#undef HOSTAPI_ENTRY_INFO
};

constexpr const EntryInfo& entryInfo(EntryId id) { return kEntryInfo[static_cast<int>(id)]; }

// The function type of each entry: EntrySignature<EntryId::Core_atomFromString>::type.
template <EntryId Id>
struct EntrySignature;
#define HOSTAPI_ENTRY_SIG(table, number, name, result, params, args, shape) \
  template <>                                                        \
  struct EntrySignature<EntryId::table##_##name> {                   \
    using type = result(HOSTAPI_CDECL*) params;                      \
  };
HOSTAPI_ENTRIES(HOSTAPI_ENTRY_SIG)
#undef HOSTAPI_ENTRY_SIG

#if UINTPTR_MAX == 0xFFFFFFFFu && (defined(__i386__) || defined(_M_IX86))
#define HOSTAPI_ENTRY_CDECL(table, number, name, result, params, args, shape)                  \
  static_assert(abi::IsCdecl<EntrySignature<EntryId::table##_##name>::type>::value, \
                #table "." #name " is not a cdecl function type");
HOSTAPI_ENTRIES(HOSTAPI_ENTRY_CDECL)
#undef HOSTAPI_ENTRY_CDECL
#endif

// Size a table must have to hold its highest entry number.
constexpr int tableSlots(TableId t) {
  int highest = 0;
  for (const EntryInfo& e : kEntryInfo)
    if (e.table == t && e.number > highest) highest = e.number;
  return highest + 1;
}

}  // namespace hostapi
