// Page commands: what the frame and the tool may call.
#pragma once

#include <cstdint>

extern "C" {
// Execute procedure of "set": stamps every page of the active document with a
// FreeText annotation reading page/count. The client data is not used.
void Add_page_numbering(void* clientData);
// Size of the contents buffer for a document of count pages: room for
// "count/count" and the terminator, and never below the usual 15 bytes.
std::int32_t Numbering_contents_size(std::int32_t count);
}
