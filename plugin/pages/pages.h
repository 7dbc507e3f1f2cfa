// Page commands: what the frame and the tool may call.
#pragma once

#include <cstdint>
#include <type_traits>

#include "hostapi/types.h"

// The stamp the numbering writes on every page: a FreeText annotation with
// this title whose contents are the page's number and the page count in
// this format ("3/12"). Others (the tool) know a stamp by them.
constexpr char kNumberingTitle[] = "Numbering";
constexpr char kNumberingContentsFormat[] = "%d/%d";

// The plug-in's legal notice, shown first by the removal and deletion commands.
constexpr char kLegalNotice[] = "Quillmark plug-in. All rights reserved.";

// How the removal and the deletion start: the legal notice, then the active
// view, the page it shows and the document, each refused with its alert
// ("Not Active document", "Not page", "Not pages" when the last page index
// is below lowestLastPage). The document, with *lastPage its last page
// index; null after an alert. No error frame: a host error goes to the host.
hostapi::Document Start_page_command(std::int32_t lowestLastPage, std::int32_t* lastPage);

extern "C" {
// Execute procedure of "set": stamps every page of the active document with a
// FreeText annotation reading page/count. The client data is not used.
void HOSTAPI_CDECL Add_page_numbering(void* clientData);
// Size of the contents buffer for a document of count pages: room for
// "count/count" and the terminator, and never below the usual 15 bytes.
std::int32_t Numbering_contents_size(std::int32_t count);

// Command procedure: removes from every page of the active document the
// FreeText annotations titled exactly "aPage". No menu item runs it; the
// client data is not used. Opens no error frame: a host error ends it.
void HOSTAPI_CDECL Delete_apage_freetext(void* clientData);

// Command procedure: deletes every page that holds no annotation other than
// links and widgets, once some page is known to hold one. No menu item runs
// it; the client data is not used. Opens no error frame: a host error ends it.
void HOSTAPI_CDECL Delete_no_annot_pages(void* clientData);

// Shows the host's file-open dialog for one PDF file. Returns the chosen
// file's path (the host's; the caller does not release it), or null when the
// user cancelled or a host error occurred (its message is shown).
hostapi::Path Open_pdf_dialog();
}
// The host runs the command procedures as execute procedures.
static_assert(std::is_same_v<decltype(&Add_page_numbering), hostapi::ExecuteProc> &&
              std::is_same_v<decltype(&Delete_apage_freetext), hostapi::ExecuteProc> &&
              std::is_same_v<decltype(&Delete_no_annot_pages), hostapi::ExecuteProc>);
