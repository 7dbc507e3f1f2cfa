// What the host keeps in step when an annotation changes, as a real host
// does: a FreeText annotation's rich text follows its contents, and an
// annotation whose rich text, contents or rectangle changed gets a new
// appearance when the document is saved. Internal to host/pdf.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>
#include <string>

namespace host::pdf {

struct Doc;

// The rich text `richText` with its text replaced by `contents`, by the
// rule written in richtext_sync.cpp. False, and `out` untouched, when the
// rich text has neither a <p nor a <body start tag: it is then left as it is.
bool richTextForContents(const std::string& richText, const std::string& contents, std::string& out);

// After an annotation's contents were set: a FreeText annotation whose /RC
// is a string gets the rich text for its new contents.
void syncRichText(QPDFObjectHandle annot, const std::string& contents);

// Records that an annotation's /RC, /Contents, /Rect or /DA changed: it gets
// a new appearance stream when the document is saved (appearance.cpp).
void noteAppearanceInput(Doc& d, QPDFObjectHandle annot);

}  // namespace host::pdf
