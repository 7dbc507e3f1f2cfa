// Pages deleted by the empty-page deletion leave nothing behind: what pointed
// at them (outline, links, go-to actions, named destinations, the open
// action, the form, the structure tree and its parent tree, article threads)
// through a full save (none of their objects is written) and an incremental
// one (their objects are free entries and nothing of the newest revision
// refers to them), read back with qpdf and poppler.
#include <gtest/gtest.h>

#include <cstdio>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <sstream>

#include "host/pdf/page_edit.h"
#include "plugin/pages/pages.h"
#include "tests/pages/page_host.h"

namespace {

using qmtest::FixturePage;

QPDFObjectHandle parsed(const char* text) { return QPDFObjectHandle::parse(text); }

// Five pages; pages 2 and 4 (of 1 to 5) hold notes and stay, pages 1, 3 and 5
// go. What points at pages that go, and at pages that stay:
// - outline items with /Dest, with a go-to action, with a go-to action to a
//   named destination, and one linking a structure element;
// - links on page 2 with /Dest, with go-to actions, and by name (/Dests and
//   the /Names tree, an entry written as a dictionary), and one whose action
//   goes on to go-to actions (/Next);
// - /OpenAction, page 4's actions on opening (to page 3) and closing (to
//   page 2); a form field whose widget is on page 5, and a reply to it;
// - a structure tree: an element on page 1 only, one on page 2 only, one
//   with marked content on pages 3 and 4, one with an object reference to a
//   link of page 2, one on page 5 with an ID; the parent tree;
// - an article thread with beads on pages 1 to 4, another only on page 5;
// - page labels i, ii, 1, 2, 3; page 3 has a graphics state only it uses.
void makeLinkedDocument(const std::string& file) {
  const char kNote[] = "<< /Type /Annot /Subtype /Text /Rect [300 300 320 320] /Contents (a note) >>";
  std::vector<FixturePage> fixture(5);
  fixture[1].annots = fixture[3].annots = {kNote};
  fixture[4].annots = {"<< /Type /Annot /Subtype /Widget /Rect [72 100 200 120] /FT /Btn >>"};
  qmtest::makePdf(file, fixture);
  QPDF q;
  q.processFile(file.c_str());
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  auto dest = [&](int i) {
    return QPDFObjectHandle::newArray(
        std::vector<QPDFObjectHandle>{pages[static_cast<std::size_t>(i)], QPDFObjectHandle::newName("/Fit")});
  };
  auto goTo = [&](QPDFObjectHandle d) {
    QPDFObjectHandle a = parsed("<< /S /GoTo >>");
    a.replaceKey("/D", d);
    return a;
  };
  QPDFObjectHandle root = q.getRoot();

  // The structure tree.
  QPDFObjectHandle structRoot = q.makeIndirectObject(parsed("<< /Type /StructTreeRoot >>"));
  QPDFObjectHandle document = q.makeIndirectObject(parsed("<< /Type /StructElem /S /Document >>"));
  document.replaceKey("/P", structRoot);
  structRoot.replaceKey("/K", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{document}));
  auto element = [&](const char* title, int page) {
    QPDFObjectHandle e = q.makeIndirectObject(parsed("<< /Type /StructElem /S /P >>"));
    e.replaceKey("/T", QPDFObjectHandle::newString(title));
    e.replaceKey("/P", document);
    if (page >= 0) e.replaceKey("/Pg", pages[static_cast<std::size_t>(page)]);
    return e;
  };
  QPDFObjectHandle onFirst = element("on page 1", 0), onSecond = element("on page 2", 1),
                   acrossThirdAndFourth = element("on pages 3 and 4", 2), linkElement = element("link", -1),
                   onFifth = element("on page 5", 4);
  onFirst.replaceKey("/K", QPDFObjectHandle::newInteger(0));
  onSecond.replaceKey("/K", QPDFObjectHandle::newInteger(0));
  QPDFObjectHandle mcrOnFourth = parsed("<< /Type /MCR /MCID 0 >>");
  mcrOnFourth.replaceKey("/Pg", pages[3]);
  acrossThirdAndFourth.replaceKey(
      "/K", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{QPDFObjectHandle::newInteger(0), mcrOnFourth}));
  onFifth.replaceKey("/K", QPDFObjectHandle::newInteger(0));
  onFifth.replaceKey("/ID", QPDFObjectHandle::newString("fifth"));
  document.replaceKey("/K", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                onFirst, onSecond, acrossThirdAndFourth, linkElement, onFifth}));
  QPDFObjectHandle idNames = QPDFObjectHandle::newArray();
  idNames.appendItem(QPDFObjectHandle::newString("fifth"));
  idNames.appendItem(onFifth);
  QPDFObjectHandle idTree = QPDFObjectHandle::newDictionary();
  idTree.replaceKey("/Names", idNames);
  structRoot.replaceKey("/IDTree", idTree);
  QPDFObjectHandle nums = QPDFObjectHandle::newArray();
  const QPDFObjectHandle onPage[] = {onFirst, onSecond, acrossThirdAndFourth, acrossThirdAndFourth, onFifth};
  for (int i = 0; i < 5; ++i) {
    pages[static_cast<std::size_t>(i)].replaceKey("/StructParents", QPDFObjectHandle::newInteger(i));
    nums.appendItem(QPDFObjectHandle::newInteger(i));
    nums.appendItem(QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{onPage[i]}));
  }

  // Links on page 2.
  QPDFObjectHandle annots = pages[1].getKey("/Annots");
  auto link = [&](const char* key, QPDFObjectHandle value) {
    QPDFObjectHandle l = q.makeIndirectObject(parsed("<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] >>"));
    l.replaceKey(key, value);
    annots.appendItem(l);
    return l;
  };
  QPDFObjectHandle linkToFirst = link("/Dest", dest(0));
  link("/A", goTo(dest(3)));
  link("/A", goTo(dest(2)));
  link("/Dest", QPDFObjectHandle::newName("/old"));
  link("/Dest", QPDFObjectHandle::newString("new"));
  link("/Dest", QPDFObjectHandle::newName("/oldKept"));
  QPDFObjectHandle chain = parsed("<< /S /URI /URI (https://example.org/) >>");
  chain.replaceKey("/Next", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{goTo(dest(2)), goTo(dest(3))}));
  link("/A", chain);
  QPDFObjectHandle objr = parsed("<< /Type /OBJR >>");
  objr.replaceKey("/Obj", linkToFirst);
  objr.replaceKey("/Pg", pages[1]);
  linkElement.replaceKey("/K", objr);
  linkToFirst.replaceKey("/StructParent", QPDFObjectHandle::newInteger(5));
  nums.appendItem(QPDFObjectHandle::newInteger(5));
  nums.appendItem(linkElement);
  QPDFObjectHandle parentTree = QPDFObjectHandle::newDictionary();
  parentTree.replaceKey("/Nums", nums);
  structRoot.replaceKey("/ParentTree", q.makeIndirectObject(parentTree));
  root.replaceKey("/StructTreeRoot", structRoot);
  root.replaceKey("/MarkInfo", parsed("<< /Marked true >>"));

  // The outline.
  QPDFObjectHandle outlines = q.makeIndirectObject(parsed("<< /Type /Outlines >>"));
  std::vector<QPDFObjectHandle> items;
  auto item = [&](const char* title, const char* key, QPDFObjectHandle value) {
    QPDFObjectHandle i = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    i.replaceKey("/Title", QPDFObjectHandle::newString(title));
    i.replaceKey(key, value);
    i.replaceKey("/Parent", outlines);
    if (!items.empty()) {
      items.back().replaceKey("/Next", i);
      i.replaceKey("/Prev", items.back());
    }
    items.push_back(i);
  };
  item("kept", "/Dest", dest(1));
  item("gone", "/Dest", dest(2));
  item("action", "/A", goTo(dest(4)));
  item("named action", "/A", goTo(QPDFObjectHandle::newString("new")));
  item("element", "/SE", onFirst);
  items.back().replaceKey("/Dest", dest(3));
  outlines.replaceKey("/First", items.front());
  outlines.replaceKey("/Last", items.back());
  outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(items.size())));
  root.replaceKey("/Outlines", outlines);

  // Named destinations.
  QPDFObjectHandle dests = QPDFObjectHandle::newDictionary();
  dests.replaceKey("/old", dest(2));
  dests.replaceKey("/oldKept", dest(3));
  root.replaceKey("/Dests", dests);
  QPDFObjectHandle names = QPDFObjectHandle::newArray();
  names.appendItem(QPDFObjectHandle::newString("new"));
  QPDFObjectHandle dictDest = QPDFObjectHandle::newDictionary();
  dictDest.replaceKey("/D", dest(4));
  names.appendItem(dictDest);
  names.appendItem(QPDFObjectHandle::newString("newKept"));
  names.appendItem(dest(1));
  QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
  tree.replaceKey("/Names", names);
  QPDFObjectHandle nameDict = QPDFObjectHandle::newDictionary();
  nameDict.replaceKey("/Dests", q.makeIndirectObject(tree));
  root.replaceKey("/Names", nameDict);
  root.replaceKey("/OpenAction", dest(0));
  QPDFObjectHandle onOpen = QPDFObjectHandle::newDictionary();
  onOpen.replaceKey("/O", goTo(dest(2)));
  onOpen.replaceKey("/C", goTo(dest(1)));
  pages[3].replaceKey("/AA", onOpen);

  // Article threads: beads on pages 1 to 4, and one thread only on page 5.
  auto thread = [&](std::vector<int> onPages) {
    QPDFObjectHandle t = q.makeIndirectObject(parsed("<< /Type /Thread >>"));
    std::vector<QPDFObjectHandle> beads;
    for (int p : onPages) {
      QPDFObjectHandle b = q.makeIndirectObject(parsed("<< /Type /Bead /R [0 0 100 100] >>"));
      b.replaceKey("/T", t);
      b.replaceKey("/P", pages[static_cast<std::size_t>(p)]);
      pages[static_cast<std::size_t>(p)].replaceKey("/B", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{b}));
      beads.push_back(b);
    }
    for (std::size_t k = 0; k < beads.size(); ++k) {
      beads[k].replaceKey("/N", beads[(k + 1) % beads.size()]);
      beads[k].replaceKey("/V", beads[(k + beads.size() - 1) % beads.size()]);
    }
    t.replaceKey("/F", beads[0]);
    return t;
  };
  root.replaceKey("/Threads", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{thread({0, 1, 2, 3}),
                                                                                       thread({4})}));

  // The widget of page 5 is a field of the form, and a note of page 2
  // replies to it.
  QPDFObjectHandle widget = pages[4].getKey("/Annots").getArrayItem(0);
  link("/IRT", widget).replaceKey("/Subtype", QPDFObjectHandle::newName("/Text"));
  widget.replaceKey("/T", QPDFObjectHandle::newString("button"));
  widget.replaceKey("/P", pages[4]);
  QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
  form.replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{widget}));
  form.replaceKey("/CO", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{widget}));
  root.replaceKey("/AcroForm", form);
  root.replaceKey("/PageLabels", parsed("<< /Nums [0 << /S /r >> 2 << /S /D /P (p-) >>] >>"));
  // A graphics state that only page 3 uses.
  pages[2].getKey("/Resources").replaceKey(
      "/ExtGState", parsed("<< >>"));
  pages[2].getKey("/Resources").getKey("/ExtGState").replaceKey(
      "/G1", q.makeIndirectObject(parsed("<< /Type /ExtGState /CA 0.5 >>")));
  QPDFWriter w(q, file.c_str());
  w.setStaticID(true);
  w.write();
}

// A page's label as (style, prefix, number) text.
std::string labelOf(QPDF& q, long long index) {
  QPDFObjectHandle label = QPDFPageLabelDocumentHelper(q).getLabelForPage(index);
  if (!label.isDictionary()) return "none";
  auto text = [&](const char* key) {
    QPDFObjectHandle v = label.getKey(key);
    return v.isName()      ? v.getName()
           : v.isString()  ? v.getUTF8Value()
           : v.isInteger() ? std::to_string(v.getIntValue())
                           : std::string("-");
  };
  return text("/S") + " " + text("/P") + " " + text("/St");
}

// Every indirect object reachable from the trailer.
std::set<QPDFObjGen> reachable(QPDF& q) {
  std::set<QPDFObjGen> seen;
  std::vector<QPDFObjectHandle> todo{q.getTrailer()};
  while (!todo.empty()) {
    QPDFObjectHandle v = todo.back();
    todo.pop_back();
    if (v.isIndirect() && !seen.insert(v.getObjGen()).second) continue;
    if (v.isArray()) {
      for (QPDFObjectHandle item : v.getArrayAsVector()) todo.push_back(item);
    } else if (v.isDictionary() || v.isStream()) {
      for (auto& [key, value] : (v.isStream() ? v.getDict() : v).getDictAsMap()) todo.push_back(value);
    }
  }
  return seen;
}

// The objects of the pages that go, in the file as made: the pages, their
// contents, their annotations, the graphics state only page 3 uses, the
// beads on them, the thread only on page 5, and the structure elements only
// on them.
std::set<QPDFObjGen> objectsOfDeletedPages(const std::string& file) {
  QPDF q;
  q.processFile(file.c_str());
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  std::set<QPDFObjGen> out;
  for (int i : {0, 2, 4}) {
    QPDFObjectHandle p = pages[static_cast<std::size_t>(i)];
    out.insert(p.getObjGen());
    out.insert(p.getKey("/Contents").getObjGen());
    if (p.getKey("/Annots").isArray())
      for (QPDFObjectHandle a : p.getKey("/Annots").getArrayAsVector()) out.insert(a.getObjGen());
    for (QPDFObjectHandle b : p.getKey("/B").getArrayAsVector()) out.insert(b.getObjGen());
  }
  out.insert(pages[2].getKey("/Resources").getKey("/ExtGState").getKey("/G1").getObjGen());
  out.insert(q.getRoot().getKey("/Threads").getArrayItem(1).getObjGen());
  for (QPDFObjectHandle e : q.getRoot().getKey("/StructTreeRoot").getKey("/K").getArrayItem(0).getKey("/K").getArrayAsVector()) {
    std::string title = e.getKey("/T").getUTF8Value();
    if (title == "on page 1" || title == "on page 5") out.insert(e.getObjGen());
  }
  return out;
}

// The objects the newest cross-reference table of the file lists as free.
std::set<int> freeInNewestTable(const std::string& file) {
  std::string bytes = qmtest::readFile(file);
  std::size_t at = bytes.rfind("\nxref");
  std::set<int> out;
  if (at == std::string::npos) return out;
  std::istringstream in(bytes.substr(at + 5));
  std::string first, second;
  while (in >> first >> second && first != "trailer") {
    int start = std::stoi(first), count = std::stoi(second);
    for (int i = 0; i < count; ++i) {
      std::string offset, gen, kind;
      in >> offset >> gen >> kind;
      if (kind == "f") out.insert(start + i);
    }
  }
  return out;
}

// What poppler says on standard error when it renders the file and lists
// its destinations (empty when poppler is not installed).
std::string popplerComplaints(const std::string& file, const std::string& scratch) {
  std::string out;
  for (std::string command : {"pdftoppm -r 10 -png '" + file + "' '" + scratch + "'",
                              "pdfinfo -dests '" + file + "' >/dev/null"}) {
    std::FILE* p = ::popen((command + " 2>&1 >/dev/null").c_str(), "r");
    if (p == nullptr) continue;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    ::pclose(p);
  }
  return out;
}

class DeletedPages : public qmtest::PageHost {};

TEST_F(DeletedPages, LeaveNothingBehindInAFullOrAnIncrementalSave) {
  const std::string in = path("linked.pdf");
  makeLinkedDocument(in);
  ASSERT_EQ(qmtest::qpdfCheck(in), 0);
  const std::set<QPDFObjGen> deleted = objectsOfDeletedPages(in);
  std::vector<std::string> labelsBefore;
  {
    QPDF q;
    q.processFile(in.c_str());
    for (long long i : {1, 3}) labelsBefore.push_back(labelOf(q, i));
  }
  const bool poppler = std::system("command -v pdftoppm >/dev/null 2>&1 && command -v pdfinfo >/dev/null 2>&1") == 0;
  if (!poppler) std::printf("poppler (pdftoppm, pdfinfo) is not installed: its reading is not checked\n");

  for (bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental save" : "full save");
    open(in);
    ASSERT_FALSE(run(&Delete_no_annot_pages).stopped());
    const std::string out = path(incremental ? "update.pdf" : "full.pdf");
    host::pdf::SaveOptions options;
    options.mode = incremental ? host::pdf::SaveMode::kIncremental : host::pdf::SaveMode::kFull;
    host::pdf::saveDocument(*h, doc, out, options);
    EXPECT_EQ(qmtest::qpdfCheck(out), 0);
    EXPECT_EQ(qmtest::fixturePageNumbers(out), (std::vector<int>{2, 4}));
    EXPECT_EQ(host::pdf::editCounts(*h, doc).pagesInEarlierRevision, incremental ? 3 : 0);

    QPDF q;
    q.processFile(out.c_str());
    const std::set<QPDFObjGen> live = reachable(q);
    if (incremental) {
      // The newest revision neither holds nor refers to them.
      const std::set<int> freed = freeInNewestTable(out);
      for (const QPDFObjGen& og : deleted) {
        EXPECT_FALSE(live.count(og)) << "object " << og.getObj() << " is still referred to";
        EXPECT_TRUE(freed.count(og.getObj())) << "object " << og.getObj() << " is not a free entry";
      }
      // The font that pages that stay use too stays.
      QPDFObjectHandle page = q.getAllPages()[0];
      QPDFObjectHandle font = page.getKey("/Resources").getKey("/Font").getKey("/F1");
      EXPECT_TRUE(font.isDictionary());
      EXPECT_FALSE(freed.count(font.getObjGen().getObj()));
    } else {
      // None of their objects is in the file.
      for (int gone : {1, 3, 5}) EXPECT_FALSE(qmtest::fileMentions(out, "(Fixture page " + std::to_string(gone) + ")"));
      for (const char* text : {"/Widget", "/ExtGState", "on page 1", "on page 5"})
        EXPECT_FALSE(qmtest::fileMentions(out, text)) << text;
      int pageObjects = 0, beads = 0;
      for (QPDFObjectHandle o : q.getAllObjects()) {
        pageObjects += o.isDictionary() && o.getKey("/Type").isNameAndEquals("/Page");
        beads += o.isDictionary() && o.getKey("/Type").isNameAndEquals("/Bead");
      }
      EXPECT_EQ(pageObjects, 2);
      EXPECT_EQ(beads, 2);
    }

    std::vector<QPDFObjectHandle> pages = q.getAllPages();
    ASSERT_EQ(pages.size(), 2u);
    QPDFObjectHandle root = q.getRoot();
    // Outline items: the one to a page that stays keeps its destination; the
    // others stay without one; the link to an element that left goes.
    std::vector<QPDFObjectHandle> items;
    for (QPDFObjectHandle i = root.getKey("/Outlines").getKey("/First"); i.isDictionary(); i = i.getKey("/Next"))
      items.push_back(i);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[0].getKey("/Dest").getArrayItem(0).isSameObjectAs(pages[0]));
    for (int i : {1, 2, 3})
      EXPECT_FALSE(items[i].hasKey("/Dest") || items[i].hasKey("/A")) << items[i].getKey("/Title").getUTF8Value();
    EXPECT_FALSE(items[4].hasKey("/SE"));
    EXPECT_TRUE(items[4].getKey("/Dest").getArrayItem(0).isSameObjectAs(pages[1]));
    // Links on the kept page: those to pages that went lose their
    // destination or action; those to pages that stay keep theirs.
    std::vector<QPDFObjectHandle> links = pages[0].getKey("/Annots").getArrayAsVector();
    ASSERT_EQ(links.size(), 9u);  // the note, seven links and the reply, in their order
    EXPECT_FALSE(links[1].hasKey("/Dest"));
    EXPECT_TRUE(links[2].getKey("/A").getKey("/D").getArrayItem(0).isSameObjectAs(pages[1]));
    EXPECT_FALSE(links[3].hasKey("/A"));
    EXPECT_FALSE(links[4].hasKey("/Dest"));  // named /old, which went
    EXPECT_FALSE(links[5].hasKey("/Dest"));  // named (new), which went
    EXPECT_EQ(links[6].getKey("/Dest").unparse(), "/oldKept");
    QPDFObjectHandle next = links[7].getKey("/A").getKey("/Next");
    ASSERT_EQ(next.getArrayNItems(), 1);
    EXPECT_TRUE(next.getArrayItem(0).getKey("/D").getArrayItem(0).isSameObjectAs(pages[1]));
    EXPECT_FALSE(links[8].hasKey("/IRT"));
    // Named destinations: the entries of pages that went leave.
    EXPECT_EQ(root.getKey("/Dests").getKeys(), (std::set<std::string>{"/oldKept"}));
    QPDFObjectHandle names = root.getKey("/Names").getKey("/Dests").getKey("/Names");
    ASSERT_EQ(names.getArrayNItems(), 2);
    EXPECT_EQ(names.getArrayItem(0).getUTF8Value(), "newKept");
    EXPECT_FALSE(root.hasKey("/OpenAction"));
    EXPECT_EQ(pages[1].getKey("/AA").getKeys(), (std::set<std::string>{"/C"}));
    EXPECT_EQ(root.getKey("/AcroForm").getKey("/Fields").getArrayNItems(), 0);
    EXPECT_EQ(root.getKey("/AcroForm").getKey("/CO").getArrayNItems(), 0);
    // The structure tree keeps the elements with content on pages that stay,
    // and only that content.
    QPDFObjectHandle structRoot = root.getKey("/StructTreeRoot");
    std::vector<std::string> titles;
    std::vector<QPDFObjectHandle> elements =
        structRoot.getKey("/K").getArrayItem(0).getKey("/K").getArrayAsVector();
    for (QPDFObjectHandle e : elements) titles.push_back(e.getKey("/T").getUTF8Value());
    EXPECT_EQ(titles, (std::vector<std::string>{"on page 2", "on pages 3 and 4", "link"}));
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_FALSE(elements[1].hasKey("/Pg"));
    ASSERT_TRUE(elements[1].getKey("/K").isArray());
    ASSERT_EQ(elements[1].getKey("/K").getArrayNItems(), 1);
    EXPECT_TRUE(elements[1].getKey("/K").getArrayItem(0).getKey("/Pg").isSameObjectAs(pages[1]));
    EXPECT_EQ(structRoot.getKey("/IDTree").getKey("/Names").getArrayNItems(), 0);
    std::vector<long long> keys;
    std::vector<QPDFObjectHandle> nums = structRoot.getKey("/ParentTree").getKey("/Nums").getArrayAsVector();
    for (std::size_t i = 0; i < nums.size(); i += 2) keys.push_back(nums[i].getIntValue());
    EXPECT_EQ(keys, (std::vector<long long>{1, 3, 5}));
    // One thread is left, with the beads of pages 2 and 4 in a ring.
    ASSERT_EQ(root.getKey("/Threads").getArrayNItems(), 1);
    QPDFObjectHandle first = root.getKey("/Threads").getArrayItem(0).getKey("/F");
    EXPECT_TRUE(first.getKey("/P").isSameObjectAs(pages[0]));
    EXPECT_TRUE(first.getKey("/N").getKey("/P").isSameObjectAs(pages[1]));
    EXPECT_TRUE(first.getKey("/N").getKey("/N").isSameObjectAs(first));
    EXPECT_TRUE(first.getKey("/V").isSameObjectAs(first.getKey("/N")));
    // Labels of the pages that stay are as before.
    EXPECT_EQ((std::vector<std::string>{labelOf(q, 0), labelOf(q, 1)}), labelsBefore);
    EXPECT_EQ(labelsBefore, (std::vector<std::string>{"/r - 2", "/D p- 2"}));
    if (poppler) {
      EXPECT_EQ(popplerComplaints(out, path("render")), "");
    }
  }
}

}  // namespace
