// Stamps and pages the host holds as records give what they give as qpdf
// objects (QM_RECORDS=off): every way to a stamp or its page after the stamp
// was made (the annotation entries, a low-level object, a removal, a page
// deletion, a listing, a second save) and both save modes, compared byte
// for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "host/pdf/page_annots.h"
#include "tests/support/entry_call.h"
#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using hostapi::Annot;
using hostapi::CosObj;
using hostapi::Document;
using hostapi::EntryId;
using hostapi::FixedRect;
using hostapi::Page;
using qmtest::entry;
using qmtest::raisedCode;

// What a case did: what the entries answered, in order, and the files it saved.
struct Seen {
  std::vector<std::string> answers;
  std::vector<std::string> files;
};

// One run of a case. The steps act through it and append to seen; a later comparison goes element
// by element, so both ways have to answer in the same order. It refers to the host without owning
// it, so the host has to outlive it.
struct Run {
  host::Host& h;
  Document doc;
  std::string dir;
  Seen seen;

  // Records the code instead of expecting 0: a step may raise an error, as long as it raises the
  // same one whether records or qpdf objects are held.
  void note(const std::string& what, std::int32_t code) {
    seen.answers.push_back(what + " -> " + std::to_string(code));
  }
  // A stamp on page `index`, numbered as the numbering does it.
  Annot stamp(std::int32_t index, const std::string& contents) {
    // Zeroed first, so that the handle noted below has a defined value even when an entry raises
    // before the annotation is made.
    Annot a{};
    note("stamp", raisedCode(h, [&] {
           Page page = entry<EntryId::PDModel_acquirePage>(h)(doc, index);
           FixedRect rect{hostapi::fixedFromInt(10), hostapi::fixedFromInt(782), hostapi::fixedFromInt(60) + 0x8000,
                          hostapi::fixedFromInt(757)};
           a = entry<EntryId::PDModel_addNewAnnot>(h)(page, -2, h.atoms().atom("FreeText"), &rect);
           entry<EntryId::PDModel_annotSetContents>(h)(a, contents.data(), static_cast<std::int32_t>(contents.size()));
           entry<EntryId::PDModel_annotSetTitle>(h)(a, "Numbering", 9);
           entry<EntryId::PDModel_annotSetFlags>(h)(a, 4);
           entry<EntryId::PDModel_releasePage>(h)(page);
         }));
    // The handle's numbers are compared too, so a stamp held as a record has to get the same id
    // and generation as one made as a qpdf object.
    seen.answers.push_back("handle " + std::to_string(a.id) + " " + std::to_string(a.gen));
    return a;
  }
  // The text is built from the returned length, not up to a terminator, so contents read this way
  // have to fit the 64 bytes. The longest a case reads here is "changed", 7 bytes. The rectangle
  // is noted as raw fixed-point numbers, which shows differences that rounding would hide.
  void read(Annot a) {
    char text[64] = {};
    FixedRect r{};
    std::int32_t length = 0;
    note("read", raisedCode(h, [&] {
           length = entry<EntryId::PDModel_annotGetContents>(h)(a, text, sizeof text);
           entry<EntryId::PDModel_annotGetRect>(h)(a, &r);
         }));
    seen.answers.push_back(std::string(text, static_cast<std::size_t>(std::max(length, 0))) + " " +
                           std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
                           std::to_string(r.bottom) + " " + std::to_string(entry<EntryId::PDModel_annotSubtype>(h)(a)));
  }
  void save(host::pdf::SaveMode mode) {
    host::pdf::SaveOptions options;
    options.mode = mode;
    // Numbered by the files saved so far, out0.pdf, then out1.pdf, so a second save in a run does
    // not write over the first one's output.
    std::string out = dir + "/out" + std::to_string(seen.files.size()) + ".pdf";
    note("save", raisedCode(h, [&] { host::pdf::saveDocument(h, doc, out, options); }));
    // The bytes are kept in memory, so the comparison still works after a later run has reused the
    // directory.
    seen.files.push_back(qmtest::readFile(out));
  }
  // What the number command counts stamps from: the created annotations their pages list.
  void created() {
    host::pdf::forEachCreatedAnnotation(h, doc, [&](const host::pdf::AnnotEntry& e) {
      seen.answers.push_back("created " + std::to_string(e.page) + ":" + std::to_string(e.index) + " " +
                             std::to_string(e.object) + " " + e.subtype + " " + e.title + " " + e.contents + " [" +
                             e.contentsBytes + "]" + (e.hasRect ? " a rectangle" : ""));
    });
  }
  // Listed with rich text and without (which reads what a page left in the
  // file from there).
  void list() {
    for (bool richText : {true, false})
      for (const host::pdf::AnnotEntry& e : host::pdf::listAnnotations(h, doc, richText))
        seen.answers.push_back("listed " + std::to_string(e.page) + ":" + std::to_string(e.index) + " " +
                               std::to_string(e.object) + " " + e.subtype + " " + e.title + " " + e.contents + " " +
                               std::to_string(e.rect[2]) + " " + e.richText);
  }
};

using host::pdf::SaveMode;

struct Case {
  const char* name;
  // Runs several times, for each input and each way of holding, so it has to keep its state in the
  // Run or in locals and not between calls.
  std::function<void(Run&)> steps;
};

// The indexes below count from 0 in a document of three pages: page 0 has no annotation, page 1 a
// Text note, page 2 a Square.
const Case kCases[] = {
    {"update",
     [](Run& r) {
       Annot a = r.stamp(0, "1/3");
       r.stamp(1, "2/3");
       r.read(a);
       r.created();
       r.save(SaveMode::kIncremental);
     }},
    {"full save",
     [](Run& r) {
       r.stamp(0, "1/3");
       // The escape \xE9 ends at the t, which is no hex digit; a digit or a letter from a to f in
       // its place would be taken into the escape.
       r.stamp(2, "3/3 \xE9t\xE9");  // a text beyond ASCII
       r.save(SaveMode::kFull);
     }},
    {"a low-level object of a stamp",
     [](Run& r) {
       Annot a = r.stamp(0, "1/3");
       Annot b = r.stamp(1, "2/3");
       std::int32_t length = 0;
       const char* bytes = nullptr;
       // Reads the second stamp's contents through its dictionary and then changes its title
       // there, so the saves below have to carry a change that no annotation entry made.
       r.note("cos", raisedCode(r.h, [&] {
                CosObj dict = entry<EntryId::PDModel_annotObject>(r.h)(b);
                CosObj contents = entry<EntryId::Cos_dictGet>(r.h)(dict, r.h.atoms().atom("Contents"));
                bytes = entry<EntryId::Cos_stringValue>(r.h)(contents, &length);
                CosObj title =
                    entry<EntryId::Cos_newString>(r.h)(entry<EntryId::PDModel_docCosDoc>(r.h)(r.doc), 0, "Other", 5);
                entry<EntryId::Cos_dictPut>(r.h)(dict, r.h.atoms().atom("T"), title);
              }));
       r.seen.answers.push_back(std::string(bytes != nullptr ? bytes : "", static_cast<std::size_t>(length)));
       // Reads the first stamp, which was not touched: turning the other one into an object must
       // leave this one's answers alone.
       r.read(a);
       r.save(SaveMode::kIncremental);
       r.save(SaveMode::kFull);
     }},
    {"one stamp made an object among held ones",
     [](Run& r) {
       Annot a = r.stamp(0, "1/3");
       Annot b = r.stamp(1, "2/3");
       // The returned object is dropped, since asking for it is the whole step. After it, a has
       // been given out as an object and b has not, and both are read.
       r.note("object", raisedCode(r.h, [&] { entry<EntryId::PDModel_annotObject>(r.h)(a); }));
       r.read(a);
       r.read(b);
       r.created();
       r.save(SaveMode::kIncremental);
     }},
    {"a removal",
     [](Run& r) {
       r.stamp(0, "1/3");
       r.stamp(0, "again");
       // Page 0 starts empty, so its annotations are "1/3" at index 0 and "again" at index 1.
       // Removing index 0 has to leave "again" as the only one.
       r.note("remove", raisedCode(r.h, [&] {
                Page page = entry<EntryId::PDModel_acquirePage>(r.h)(r.doc, 0);
                entry<EntryId::PDModel_removeAnnot>(r.h)(page, 0);
                entry<EntryId::PDModel_releasePage>(r.h)(page);
              }));
       r.list();
       r.save(SaveMode::kIncremental);
     }},
    {"a removal on a page not stamped",
     [](Run& r) {
       // Page 2 holds the note: removed, counted, then stamped.
       std::int32_t count = -1;
       // The -1 stays if an entry raises before the count is taken; otherwise the page's only
       // annotation is gone and the count is that of an emptied page.
       r.note("remove", raisedCode(r.h, [&] {
                Page page = entry<EntryId::PDModel_acquirePage>(r.h)(r.doc, 1);
                entry<EntryId::PDModel_removeAnnot>(r.h)(page, 0);
                count = entry<EntryId::PDModel_annotCount>(r.h)(page);
                entry<EntryId::PDModel_releasePage>(r.h)(page);
              }));
       r.seen.answers.push_back(std::to_string(count));
       r.stamp(1, "2/3");
       r.save(SaveMode::kIncremental);
     }},
    {"a write to a page not stamped",
     [](Run& r) {
       // Page 3's /Annots becomes a string through its Square's /P; then the
       // page is counted and stamped.
       std::int32_t count = -1;
       r.note("write", raisedCode(r.h, [&] {
                Page page = entry<EntryId::PDModel_acquirePage>(r.h)(r.doc, 2);
                CosObj square = entry<EntryId::PDModel_annotObject>(r.h)(entry<EntryId::PDModel_annotAt>(r.h)(page, 0));
                // The /P the test adds to its inputs leads from the annotation to the page's
                // dictionary, so the page changes without a page or annotation entry being told.
                CosObj owner = entry<EntryId::Cos_dictGet>(r.h)(square, r.h.atoms().atom("P"));
                CosObj text =
                    entry<EntryId::Cos_newString>(r.h)(entry<EntryId::PDModel_docCosDoc>(r.h)(r.doc), 0, "x", 1);
                entry<EntryId::Cos_dictPut>(r.h)(owner, r.h.atoms().atom("Annots"), text);
                // Counted while /Annots is no array. The test sets no number for this; it asks
                // only that both ways give the same one.
                count = entry<EntryId::PDModel_annotCount>(r.h)(page);
                entry<EntryId::PDModel_releasePage>(r.h)(page);
              }));
       r.seen.answers.push_back(std::to_string(count));
       r.stamp(2, "3/3");
       r.save(SaveMode::kIncremental);
     }},
    {"a page deletion",
     [](Run& r) {
       r.stamp(0, "1/3");
       r.note("delete",
              raisedCode(r.h, [&] { entry<EntryId::PDModel_deletePages>(r.h)(r.doc, 1, 1, nullptr, nullptr); }));
       // With the page at index 1 deleted, index 1 is the former third page, so this stamp joins
       // the Square there.
       r.stamp(1, "after");
       r.save(SaveMode::kIncremental);
     }},
    {"the stamps the number command counts",
     [](Run& r) {
       Annot a = r.stamp(0, "1/3");
       r.stamp(2, "3/3 \xE9t\xE9");
       // Changes text and rectangle after the stamp was made, so the listing below has to show the
       // present values and not those it was created with.
       r.note("change", raisedCode(r.h, [&] {
                entry<EntryId::PDModel_annotSetContents>(r.h)(a, "changed", 7);
                FixedRect wide{0, hostapi::fixedFromInt(700), hostapi::fixedFromInt(300) + 0x4000,
                               hostapi::fixedFromInt(600)};
                entry<EntryId::PDModel_annotSetRect>(r.h)(a, &wide);
              }));
       r.created();
       r.note("delete",
              raisedCode(r.h, [&] { entry<EntryId::PDModel_deletePages>(r.h)(r.doc, 0, 0, nullptr, nullptr); }));
       // The deleted page took the changed stamp with it, and the page of the other one moved from
       // index 2 to 1; the listing has to follow both.
       r.created();
       r.save(SaveMode::kIncremental);
     }},
    {"a listing and two saves",
     [](Run& r) {
       Annot a = r.stamp(1, "2/3");
       r.list();
       r.save(SaveMode::kIncremental);
       // The change comes after a save, so the next update has to write the stamp again although
       // the first update already holds it.
       r.note("change", raisedCode(r.h, [&] {
                entry<EntryId::PDModel_annotSetContents>(r.h)(a, "changed", 7);
                FixedRect wide{0, hostapi::fixedFromInt(700), hostapi::fixedFromInt(300), hostapi::fixedFromInt(600)};
                entry<EntryId::PDModel_annotSetRect>(r.h)(a, &wide);
              }));
       r.read(a);
       r.save(SaveMode::kIncremental);
       r.save(SaveMode::kFull);
     }},
    {"what a full save leaves",
     [](Run& r) {
       // The writer's stamps are held again after it: read, listed, drawn
       // by the save and saved once more, both ways.
       Annot a = r.stamp(0, "1/3");
       r.stamp(2, "3/3");
       r.save(SaveMode::kFull);
       r.read(a);
       r.created();
       char data[256] = {};
       std::int32_t length = 0;
       // Follows the stamp's dictionary through /AP and /N to its appearance stream and reads up
       // to 256 bytes of it, so what the save drew is compared and not only that something was
       // drawn.
       r.note("appearance", raisedCode(r.h, [&] {
                CosObj dict = entry<EntryId::PDModel_annotObject>(r.h)(a);
                CosObj ap = entry<EntryId::Cos_dictGet>(r.h)(dict, r.h.atoms().atom("AP"));
                CosObj n = entry<EntryId::Cos_dictGet>(r.h)(ap, r.h.atoms().atom("N"));
                length = entry<EntryId::Cos_streamRead>(r.h)(n, data, sizeof data);
              }));
       r.seen.answers.push_back(std::string(data, static_cast<std::size_t>(std::max(length, 0))));
       r.list();
       r.save(SaveMode::kIncremental);
       r.save(SaveMode::kFull);
     }},
};

// Runs one case in a new host. The variable is set before the host is made and removed after the
// document is closed, so a run does not mix the two ways. The saved files come back as bytes
// inside the result.
Seen runCase(const Case& c, const std::string& input, const std::string& dir, bool records, bool fewAnnotations) {
  qmtest::setEnvironment("QM_RECORDS", records ? nullptr : "off");
  host::Host h;
  host::pdf::installPdfEntries(h);
  fs::create_directories(dir);
  Run r{h, host::pdf::openDocument(h, input, "", fewAnnotations), dir, {}};
  c.steps(r);
  host::pdf::closeDocument(h, r.doc);
  // Checked after the close: each page the steps acquired has to have been released by then.
  EXPECT_EQ(h.counts().heldPages, 0);
  ::unsetenv("QM_RECORDS");
  return r.seen;
}

TEST(HeldRecords, GiveWhatQpdfObjectsGive) {
  qmtest::SavedEnvironment ways({"QM_RECORDS"});
  const std::string dir = qmtest::makeTempDir("held-stamps");
  std::vector<qmtest::FixturePage> pages(3);
  pages[1].annots = {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (note) >>"};
  pages[2].annots = {"<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] >>"};
  // A table file, and one with a cross-reference stream (an update packs
  // its dictionaries into object streams). Each annotation names its page
  // (/P), the way to a page's object for a low-level entry.
  const std::string table = dir + "/table.pdf", stream = dir + "/stream.pdf";
  qmtest::makePdf(dir + "/plain.pdf", pages);
  {
    QPDF q;
    q.processFile((dir + "/plain.pdf").c_str());
    // Each page here is an indirect object, so /P becomes a reference to it and not a copy, and a
    // write through /P reaches the page itself. A page without an /Annots array is passed over by
    // the isArray test.
    for (QPDFObjectHandle page : q.getAllPages()) {
      QPDFObjectHandle annots = page.getKey("/Annots");
      for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i)
        annots.getArrayItem(i).replaceKey("/P", page);
    }
    QPDFWriter w(q, table.c_str());
    w.setStaticID(true);
    w.write();
  }
  // Runs after the block above has ended, when its reader and writer are destroyed and no longer
  // hold table.pdf.
  qmtest::rewriteAs(table, stream, qmtest::XrefForm::kStream);
  for (const std::string& input : {table, stream})
    for (const Case& c : kCases) {
      SCOPED_TRACE(input + ": " + c.name);
      // The run with qpdf objects is the measure: it is made once for each input and case, and
      // both runs with records are compared with it.
      Seen objects = runCase(c, input, dir + "/objects", false, false);
      // Opened for few annotations, the file's are left in it too.
      for (bool few : {false, true}) {
        SCOPED_TRACE(few ? "opened for few annotations" : "opened for all");
        Seen held = runCase(c, input, dir + "/held", true, few);
        EXPECT_EQ(held.answers, objects.answers);
        // Ends the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(held.files.size(), objects.files.size());
        for (std::size_t i = 0; i < held.files.size(); ++i) {
          // Two empty files would compare equal, so each has to have content as well.
          EXPECT_FALSE(held.files[i].empty());
          EXPECT_TRUE(held.files[i] == objects.files[i]) << "saved file " << i << " differs";
        }
      }
    }
  fs::remove_all(dir);
}

}  // namespace
