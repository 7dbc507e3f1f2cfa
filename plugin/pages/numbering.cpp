// The page numbering command.
#include "plugin/frame/frame.h"
#include "plugin/pages/pages.h"

extern "C" void Add_page_numbering(void*) {
  DocView view = AcroView::activeDocView();
  if (view == nullptr) return;
  // The rest of the command arrives with the document layer.
}
