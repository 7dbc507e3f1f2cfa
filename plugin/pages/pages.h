// Page commands: what the frame and the tool may call.
#pragma once

extern "C" {
// Execute procedure of "set": stamps every page of the active document with a
// FreeText annotation reading page/count. The client data is not used.
void Add_page_numbering(void* clientData);
}
