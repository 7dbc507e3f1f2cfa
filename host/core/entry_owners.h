// Which part of the host implements each entry of the contract, each entry
// once. Core subsystems implement theirs; a document layer (host/pdf,
// host/memdoc) implements every Documents* entry; NotProvided entries stay
// empty slots. The list is checked against hostapi/entries.h at compile
// time, so an entry added to the contract and listed nowhere fails the build.
//
// A subsystem registers its entries from this list: inside its install
// function, with `h` its host, it defines HOST_OWNS_<Owner>(table, name) as
// HOST_IMPLEMENTS(table, name) for each owner it stands for and includes
// "host/core/register_entries.h". Every entry of those owners is then
// registered with the function Table_name of that file: one the file lacks
// is a compile error.
#pragma once

#include "hostapi/entries.h"

// clang-format off
#define HOST_ENTRY_OWNERS(X)                   \
  X(AcroSupport, alloc, Core)                  \
  X(AcroSupport, free, Core)                   \
  X(AcroSupport, errorString, Core)            \
  X(AcroSupport, defaultFileSys, Files)        \
  X(AcroSupport, pathText, Files)              \
  X(AcroSupport, releasePath, Files)           \
  X(AcroSupport, fileOpen, Files)              \
  X(AcroSupport, fileClose, Files)             \
  X(AcroSupport, fileWrite, Files)             \
  X(AcroSupport, fileAcquirePath, Files)       \
  X(AcroSupport, createPath, Files)            \
  X(AcroSupport, tableVersion, Core)           \
  X(Core, pushErrorFrame, Core)                \
  X(Core, popErrorFrame, Core)                 \
  X(Core, currentErrorCode, Core)              \
  X(Core, atomFromString, Core)                \
  X(Core, newCallback, Core)                   \
  X(Core, findTable, Core)                     \
  X(Cos, objType, Documents)                   \
  X(Cos, newString, Documents)                 \
  X(Cos, stringValue, Documents)               \
  X(Cos, dictGet, Documents)                   \
  X(Cos, dictPut, Documents)                   \
  X(Cos, streamRead, DocumentStreams)          \
  X(PDModel, annotIsValid, Documents)          \
  X(PDModel, annotSubtype, Documents)          \
  X(PDModel, annotGetRect, Documents)          \
  X(PDModel, annotSetRect, Documents)          \
  X(PDModel, annotGetTitle, Documents)         \
  X(PDModel, annotSetTitle, Documents)         \
  X(PDModel, annotObject, Documents)           \
  X(PDModel, annotGetContents, Documents)      \
  X(PDModel, annotSetContents, Documents)      \
  X(PDModel, annotSetFlags, Documents)         \
  X(PDModel, docCosDoc, Documents)             \
  X(PDModel, docFile, DocumentFiles)           \
  X(PDModel, pageCount, Documents)             \
  X(PDModel, acquirePage, Documents)           \
  X(PDModel, deletePages, DocumentEdits)       \
  X(PDModel, docIsProtected, Documents)        \
  X(PDModel, releasePage, Documents)           \
  X(PDModel, pageDocument, Documents)          \
  X(PDModel, pageBox, Documents)               \
  X(PDModel, annotAt, Documents)               \
  X(PDModel, addNewAnnot, Documents)           \
  X(PDModel, removeAnnot, DocumentEdits)       \
  X(PDModel, annotCount, Documents)            \
  X(AcroView, showNote, Core)                  \
  X(AcroView, activeDocView, Views)            \
  X(AcroView, appMenubar, Menus)               \
  X(AcroView, docViewDocument, Views)          \
  X(AcroView, docViewPageView, Views)          \
  X(AcroView, menubarMenuByName, Menus)        \
  X(AcroView, menubarItemByName, Menus)        \
  X(AcroView, newMenu, Menus)                  \
  X(AcroView, releaseMenu, Menus)              \
  X(AcroView, menuItemIndex, Menus)            \
  X(AcroView, menuAddItem, Menus)              \
  X(AcroView, newMenuItem, Menus)              \
  X(AcroView, releaseMenuItem, Menus)          \
  X(AcroView, removeMenuItem, Menus)           \
  X(AcroView, menuItemSetExecute, Menus)       \
  X(AcroView, pageViewPageNumber, Views)       \
  X(AcroView, pageViewBeginUpdate, Views)      \
  X(AcroView, pageViewEndUpdate, Views)        \
  X(AcroView, pageViewGoTo, Views)             \
  X(AcroView, pageViewDrawNow, Views)          \
  X(AcroView, openDialog, Dialogs)             \
  X(ASExtra, scriptEncoding, Texts)            \
  X(ASExtra, textNew, Texts)                   \
  X(ASExtra, textDestroy, Texts)               \
  X(ASExtra, textSetEncoded, Texts)
// clang-format on

namespace host::entry_owners {

constexpr hostapi::EntryId kListed[] = {
#define HOST_OWNED_ID(table, name, owner) hostapi::EntryId::table##_##name,
    HOST_ENTRY_OWNERS(HOST_OWNED_ID)
#undef HOST_OWNED_ID
};

constexpr bool everyEntryListedOnce() {
  for (int id = 0; id < hostapi::kEntryCount; ++id) {
    int seen = 0;
    for (hostapi::EntryId listed : kListed) seen += static_cast<int>(listed) == id ? 1 : 0;
    if (seen != 1) return false;
  }
  return true;
}
static_assert(everyEntryListedOnce(), "every entry of hostapi/entries.h is listed once in HOST_ENTRY_OWNERS");

}  // namespace host::entry_owners

// Registers Table_name as the entry's implementation in the host `h`.
#define HOST_IMPLEMENTS(table, name) h.tables().implement<hostapi::EntryId::table##_##name>(&table##_##name);
