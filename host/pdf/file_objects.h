// The file's own objects read from its bytes for the low-level reads of a
// command (an annotation's validity, a value under one of its keys), so
// that qpdf's document, which keeps every object it reads for its whole
// life, never reads an annotation that is only looked at. Internal to
// host/pdf.
//
// An object is served this way only in a document opened for few
// annotations that left some in the file (HeldPage::annotationsInFile), and
// only while qpdf's object is certainly the same: the light reader read the
// document's pages (its view of the file is qpdf's), qpdf repaired nothing, the file is as it was at open, and no
// entry wrote to, freed or made the object. Anything else (a write, a
// doubt, a value that is an array, a dictionary or a reference the file
// does not hold) goes to qpdf, which then reads the object itself.
#pragma once

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>

namespace host::pdf {

struct Doc;
namespace light {
struct Value;
}

// The file's dictionary `og` as its bytes give it, or nullptr when qpdf must
// answer (see above; also for an object that is no dictionary). Valid until
// the next call for the document.
const light::Value* fileDictionary(Doc& d, QPDFObjGen og);
// Whether the reference names an object of the file, as qpdf's view has it.
bool fileHolds(Doc& d, QPDFObjGen og);
// The scalar under `key` (without its '/') of the file's dictionary `owner`
// as the file's bytes give it, whatever was written to the object since:
// what a handle of Registry::fileValueHandle stands for. Only for a value
// fileDictionary gave; throws HostError (kErrDamaged) when the file no
// longer reads.
QPDFObjectHandle fileValue(Doc& d, QPDFObjGen owner, const std::string& key);

}  // namespace host::pdf
