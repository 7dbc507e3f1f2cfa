// Taking annotations off pages and deleting pages.
//
// A deletion costs in proportion to the pages it removes: each page leaves
// the /Kids of its parent and the counts above it change, parents found
// through an index of the page tree (qpdf's own page removal is not used: it
// flattens the tree and renumbers its page cache every time); a /Kids array
// too wide to search is split once into nodes of a few dozen kids; and what
// points at a page from elsewhere (destinations, actions, form fields) is
// found through the same index, made once per document. What else held the
// deleted pages (the structure tree, article threads, the objects only they
// used) is settled once, at the save (settleDeletedPages).
#include "host/pdf/page_edit.h"

#include <map>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/core/entry_owners.h"
#include "host/pdf/documents.h"
#include "host/pdf/failures.h"
#include "host/pdf/registry.h"

namespace host::pdf {

namespace {

using namespace hostapi;

// A /Kids array longer than this is split before a page leaves it, into
// nodes of kFanOut kids: searching it for each page would cost as much as
// the document.
constexpr int kWideNode = 512;
constexpr int kFanOut = 64;
// No real page tree or outline is deeper; a loop in a damaged one ends here.
constexpr int kDeepestTree = 256;

bool sameObject(QPDFObjectHandle a, QPDFObjectHandle b) {
  return a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen();
}

bool isName(QPDFObjectHandle dict, const char* key, const char* name) {
  QPDFObjectHandle v = valueAt(dict, key);
  return v.isName() && v.getName() == name;
}

// Index of an item in an array that is the same indirect object, or -1.
int positionIn(QPDFObjectHandle array, QPDFObjectHandle item) {
  if (!array.isArray() || !item.isIndirect()) return -1;
  QPDFObjGen og = item.getObjGen();
  int n = array.getArrayNItems();
  for (int i = 0; i < n; ++i) {
    QPDFObjectHandle k = array.getArrayItem(i);
    if (k.isIndirect() && k.getObjGen() == og) return i;
  }
  return -1;
}

// --- what points at pages from elsewhere ---

// A place in a dictionary, holder[key]; or the pair of a name tree's /Names
// array whose key is the string `key`; or, with `item` set, that item of
// the array holder (an action of a /Next array). Pairs and items are found
// again when taken out: earlier removals move them.
struct Place {
  // Handles are changed through even when the place is const: they refer.
  mutable QPDFObjectHandle holder;
  std::string key;
  bool namePair = false;
  QPDFObjGen owner;  // the indirect object whose bytes hold the holder
  mutable QPDFObjectHandle item = QPDFObjectHandle();

  // The pair's first index, or -1.
  int pairAt() const {
    for (int i = 0; holder.isArray() && i + 1 < holder.getArrayNItems(); i += 2) {
      QPDFObjectHandle k = holder.getArrayItem(i);
      if (k.isString() && k.getStringValue() == key) return i;
    }
    return -1;
  }
  QPDFObjectHandle value() const {
    if (item.isInitialized() && !item.isNull()) return item;
    if (!namePair) return valueAt(holder, key);
    int at = pairAt();
    return at < 0 ? QPDFObjectHandle::newNull() : holder.getArrayItem(at + 1);
  }
  // Takes the value out; false when it was not there.
  bool remove() const {
    if (item.isInitialized() && !item.isNull()) {
      for (int i = 0; holder.isArray() && i < holder.getArrayNItems(); ++i)
        if (holder.getArrayItem(i).isSameObjectAs(item)) {
          holder.eraseItem(i);
          return true;
        }
      return false;
    }
    if (!namePair) {
      if (!holder.isDictionary() || !holder.hasKey(key)) return false;
      holder.removeKey(key);
      return true;
    }
    int at = pairAt();
    if (at < 0) return false;
    holder.eraseItem(at + 1);
    holder.eraseItem(at);
    return true;
  }
};

// What becomes of a destination that showed a deleted page, so that nothing
// points at the page and no viewer meets a destination that leads nowhere:
// - an outline item's or an annotation's /Dest goes (the item stays, without
//   destination; a link then does nothing);
// - a go-to action goes from where it sits (/A, /OpenAction, an entry of
//   /AA, an action's /Next), and so does /OpenAction as a destination;
// - a named destination's entry goes from /Dests or the /Names tree, and
//   then every destination and action that names it goes as above.
struct DestSlot {
  Place at;          // where the destination is
  Place goes;        // what is taken out
  std::string name;  // for a named destination's entry: its name as referred to
};

// The page an explicit destination shows, or a null ObjGen.
QPDFObjGen pageOfDest(QPDFObjectHandle dest) {
  if (!dest.isArray() || dest.getArrayNItems() < 1) return QPDFObjGen();
  QPDFObjectHandle page = dest.getArrayItem(0);
  return page.isIndirect() ? page.getObjGen() : QPDFObjGen();
}

// How a destination refers to a named one: "/x" for the name /x (looked up
// in /Dests), "(x" for the string (x) (looked up in the /Names tree).
std::string nameRef(QPDFObjectHandle v) {
  if (v.isName()) return v.getName();
  if (v.isString()) {
    // Appended rather than "(" + ...: GCC 12's optimiser warns (-Wrestrict) of the concatenation.
    std::string ref = "(";
    ref += v.getStringValue();
    return ref;
  }
  return std::string();
}

struct EditIndex {
  // Destinations by the page they show: outline items, annotations' /Dest
  // and go-to actions, named destinations, the open action.
  std::multimap<QPDFObjGen, DestSlot> destsTo;
  // Destinations that name a named destination, by nameRef.
  std::multimap<std::string, DestSlot> byName;
  // Widget annotation -> the array of the form's field tree that lists it,
  // and the indirect object that holds that array.
  std::map<QPDFObjGen, QPDFObjectHandle> fieldListOf;
  std::map<QPDFObjGen, QPDFObjGen> fieldListOwnerOf;
  // Page or node of the page tree -> the node whose /Kids lists it.
  std::map<QPDFObjGen, QPDFObjectHandle> parentOf;
};

}  // namespace

namespace {

// A page's pop-ups by the annotation they belong to (their /Parent), made by
// one pass over the page's /Annots at its first removal, so that a removal
// finds its pop-ups without reading the whole array again. It holds while
// the array keeps the length the removals left it; a page whose array holds
// a direct pop-up is searched whole every time, as before.
struct PopupIndex {
  long length = -1;
  bool directPopups = false;
  std::map<QPDFObjGen, std::vector<QPDFObjGen>> byParent;
};

}  // namespace

// What the host keeps per open document for its edits (Doc::edits): the
// index, made at its first deletion, the pop-ups of pages that lost an
// annotation, and the counts.
struct DocEdits {
  bool indexed = false;
  EditIndex index;
  std::map<QPDFObjGen, PopupIndex> popups;  // by page
  EditCounts counts;
  // Pages deleted since the last save, whose remnants the save takes out.
  std::vector<QPDFObjectHandle> unsettled;
  // What a deletion freed at once that had been written to: should the
  // save find it still used, it is changed again, not merely not free.
  std::set<QPDFObjGen> changedWhenFreed;
};

namespace {

DocEdits& editsOf(Doc& d) {
  if (!d.edits) d.edits = std::make_shared<DocEdits>();
  return *d.edits;
}

class IndexBuilder {
 public:
  explicit IndexBuilder(EditIndex& index) : index_(index) {}

  // The destination at holder[key]; `goes` is what is taken out when it
  // shows a deleted page (empty key: the destination's own place).
  void dest(QPDFObjectHandle holder, const std::string& key, Place goes = Place()) {
    Place at{holder, key, false, ownerOf(holder)};
    if (!goes.holder.isInitialized()) goes = at;
    record(at, goes, std::string());
  }
  // An action at holder[key]: a go-to action's destination, and the actions
  // its /Next chain runs after it. An action that several places share is
  // recorded for each, so it leaves every one.
  void action(QPDFObjectHandle holder, const std::string& key, int depth = 0) {
    actionAt(valueAt(holder, key), Place{holder, key, false, ownerOf(holder)}, depth);
  }
  void actionAt(QPDFObjectHandle a, const Place& goes, int depth) {
    if (!a.isDictionary() || depth > kDeepestTree) return;
    Within within(*this, a);
    if (isName(a, "/S", "/GoTo")) dest(a, "/D", goes);
    QPDFObjectHandle next = valueAt(a, "/Next");
    if (next.isArray()) {
      Within inNext(*this, next);
      for (int i = 0; i < next.getArrayNItems(); ++i) {
        QPDFObjectHandle n = next.getArrayItem(i);
        actionAt(n, Place{next, std::string(), false, ownerOf(next), n}, depth + 1);
      }
    } else {
      action(a, "/Next", depth + 1);
    }
  }
  // The additional actions of a dictionary (/AA): each entry.
  void additionalActions(QPDFObjectHandle holder) {
    QPDFObjectHandle aa = valueAt(holder, "/AA");
    if (!aa.isDictionary()) return;
    Within within(*this, aa);
    for (const std::string& key : aa.getKeys()) action(aa, key);
  }
  // A named destination's entry: `goes` is the entry; its value is the
  // destination or a dictionary whose /D is.
  void namedEntry(const Place& goes, const std::string& name) {
    QPDFObjectHandle v = goes.value();
    if (v.isDictionary()) {
      Within within(*this, v);
      record(Place{v, "/D", false, ownerOf(v)}, goes, name);
    } else {
      record(goes, goes, name);
    }
  }

  void record(const Place& at, const Place& goes, const std::string& name) {
    QPDFObjectHandle v = at.value();
    QPDFObjGen page = pageOfDest(v);
    if (page.getObj() > 0) index_.destsTo.emplace(page, DestSlot{at, goes, name});
    std::string ref = nameRef(v);
    if (!ref.empty() && name.empty()) index_.byName.emplace(ref, DestSlot{at, goes, std::string()});
  }

  void outlines(QPDFObjectHandle root) {
    std::vector<QPDFObjectHandle> todo;
    if (root.isDictionary()) todo.push_back(valueAt(root, "/First"));
    while (!todo.empty()) {
      QPDFObjectHandle item = todo.back();
      todo.pop_back();
      if (!item.isDictionary() || !firstVisit(item)) continue;
      Within within(*this, item);
      dest(item, "/Dest");
      action(item, "/A");
      todo.push_back(valueAt(item, "/Next"));
      todo.push_back(valueAt(item, "/First"));
    }
  }

  void nameTree(QPDFObjectHandle node, int depth) {
    if (!node.isDictionary() || depth > kDeepestTree || !firstVisit(node)) return;
    Within within(*this, node);
    QPDFObjectHandle names = valueAt(node, "/Names");
    if (names.isArray()) {
      Within inNames(*this, names);
      for (int i = 0; i + 1 < names.getArrayNItems(); i += 2) {
        QPDFObjectHandle key = names.getArrayItem(i);
        if (key.isString()) namedEntry(Place{names, key.getStringValue(), true, ownerOf(names)}, nameRef(key));
      }
    }
    QPDFObjectHandle kids = valueAt(node, "/Kids");
    if (kids.isArray())
      for (int i = 0; i < kids.getArrayNItems(); ++i) nameTree(kids.getArrayItem(i), depth + 1);
  }

  void pageTree(QPDFObjectHandle root) {
    std::vector<std::pair<QPDFObjectHandle, int>> todo{{root, 0}};
    std::set<QPDFObjGen> seen;
    while (!todo.empty()) {
      auto [node, depth] = todo.back();
      todo.pop_back();
      QPDFObjectHandle kids = valueAt(node, "/Kids");
      if (!kids.isArray() || depth > kDeepestTree || !node.isIndirect() || !seen.insert(node.getObjGen()).second)
        continue;
      int n = kids.getArrayNItems();
      for (int i = 0; i < n; ++i) {
        QPDFObjectHandle kid = kids.getArrayItem(i);
        if (!kid.isIndirect()) continue;
        index_.parentOf.emplace(kid.getObjGen(), node);
        if (valueAt(kid, "/Kids").isArray()) todo.emplace_back(kid, depth + 1);
      }
    }
  }

  void fields(QPDFObjectHandle list, int depth) {
    if (!list.isArray() || depth > kDeepestTree) return;
    QPDFObjGen listOwner = ownerOf(list);
    for (int i = 0; i < list.getArrayNItems(); ++i) {
      QPDFObjectHandle field = list.getArrayItem(i);
      if (!field.isDictionary() || !firstVisit(field)) continue;
      if (field.isIndirect() && isName(field, "/Subtype", "/Widget")) {
        index_.fieldListOf[field.getObjGen()] = list;
        index_.fieldListOwnerOf[field.getObjGen()] = listOwner;
      }
      Within within(*this, field);
      additionalActions(field);
      fields(valueAt(field, "/Kids"), depth + 1);
    }
  }

  // The indirect object a direct value found now lies in: the innermost
  // indirect object the walk is inside.
  struct Within {
    Within(IndexBuilder& b, QPDFObjectHandle o) : b_(b), saved_(b.owner_) {
      if (o.isIndirect()) b.owner_ = o.getObjGen();
    }
    ~Within() { b_.owner_ = saved_; }
    IndexBuilder& b_;
    QPDFObjGen saved_;
  };
  void within(QPDFObjectHandle o) {
    if (o.isIndirect()) owner_ = o.getObjGen();
  }

  Place placeIn(QPDFObjectHandle holder, const std::string& key) const {
    return Place{holder, key, false, ownerOf(holder)};
  }

 private:
  QPDFObjGen ownerOf(QPDFObjectHandle o) const { return o.isIndirect() ? o.getObjGen() : owner_; }
  bool firstVisit(QPDFObjectHandle o) { return !o.isIndirect() || visited_.insert(o.getObjGen()).second; }
  QPDFObjGen owner_;
  EditIndex& index_;
  std::set<QPDFObjGen> visited_;
};

EditIndex& indexOf(Doc& d) {
  DocEdits& edits = editsOf(d);
  EditIndex& index = edits.index;
  if (edits.indexed) return index;
  IndexBuilder b(index);
  QPDFObjectHandle catalog = d.qpdf->getRoot();
  b.within(catalog);
  b.pageTree(valueAt(catalog, "/Pages"));
  b.outlines(valueAt(catalog, "/Outlines"));
  if (valueAt(catalog, "/OpenAction").isArray())
    b.dest(catalog, "/OpenAction");
  else
    b.action(catalog, "/OpenAction");
  b.additionalActions(catalog);
  {
    QPDFObjectHandle dests = valueAt(catalog, "/Dests");
    IndexBuilder::Within within(b, dests);
    if (dests.isDictionary())
      for (const std::string& key : dests.getKeys()) b.namedEntry(b.placeIn(dests, key), key);
  }
  {
    QPDFObjectHandle names = valueAt(catalog, "/Names");
    IndexBuilder::Within within(b, names);
    b.nameTree(valueAt(names, "/Dests"), 0);
  }
  {
    QPDFObjectHandle form = valueAt(catalog, "/AcroForm");
    IndexBuilder::Within within(b, form);
    b.fields(valueAt(form, "/Fields"), 0);
  }
  for (QPDFObjectHandle& page : d.pages) {
    {
      IndexBuilder::Within inPage(b, page);
      b.additionalActions(page);  // on opening and closing the page
    }
    QPDFObjectHandle annots = valueAt(page, "/Annots");
    if (!annots.isArray()) continue;
    IndexBuilder::Within inPage(b, annots.isIndirect() ? annots : page);
    for (int i = 0; i < annots.getArrayNItems(); ++i) {
      QPDFObjectHandle a = annots.getArrayItem(i);
      if (!a.isDictionary()) continue;
      IndexBuilder::Within within(b, a);
      b.dest(a, "/Dest");
      b.action(a, "/A");
      b.additionalActions(a);
    }
  }
  edits.indexed = true;
  return index;
}

// A page that goes leaves nothing that points at it: destinations that
// showed it become null, and its widgets leave the form's field tree, so
// none of its objects is written.
void detach(Doc& d, EditIndex& index, QPDFObjectHandle page) {
  QPDFObjGen og = page.getObjGen();
  auto [from, to] = index.destsTo.equal_range(og);
  for (auto it = from; it != to; ++it) {
    const DestSlot& slot = it->second;
    if (pageOfDest(slot.at.value()) != og || !slot.goes.remove()) continue;
    noteChanged(d, slot.goes.owner);
    if (slot.name.empty()) continue;
    // What named it now names nothing.
    auto [named, end] = index.byName.equal_range(slot.name);
    for (auto ref = named; ref != end; ++ref)
      if (nameRef(ref->second.at.value()) == slot.name && ref->second.goes.remove())
        noteChanged(d, ref->second.goes.owner);
    index.byName.erase(named, end);
  }
  index.destsTo.erase(from, to);

  QPDFObjectHandle annots = valueAt(page, "/Annots");
  for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
    QPDFObjectHandle a = annots.getArrayItem(i);
    if (!a.isIndirect()) continue;
    auto field = index.fieldListOf.find(a.getObjGen());
    if (field == index.fieldListOf.end()) continue;
    int at = positionIn(field->second, a);
    if (at >= 0) {
      field->second.eraseItem(at);
      noteChanged(d, index.fieldListOwnerOf[a.getObjGen()]);
    }
    index.fieldListOf.erase(field);
  }
}

// --- the page tree ---

bool isPagesNode(QPDFObjectHandle node) { return isName(node, "/Type", "/Pages") || valueAt(node, "/Kids").isArray(); }

long long pagesUnder(QPDFObjectHandle kid) {
  if (!isPagesNode(kid)) return 1;
  QPDFObjectHandle count = valueAt(kid, "/Count");
  return count.isInteger() ? count.getIntValue() : 0;
}

// Groups the kids of a node too wide to search into new nodes of kFanOut
// kids, as often as it takes; the pages and their order stay.
void splitWide(Doc& d, EditIndex& index, QPDFObjectHandle node) {
  QPDFObjectHandle kids = valueAt(node, "/Kids");
  QPDFObjectHandle pagesType = QPDFObjectHandle::newName("/Pages");
  while (kids.isArray() && kids.getArrayNItems() > kWideNode) {
    std::vector<QPDFObjectHandle> items = kids.getArrayAsVector();
    std::vector<QPDFObjectHandle> groups;
    for (std::size_t j = 0; j < items.size(); j += kFanOut) {
      std::size_t end = std::min(items.size(), j + kFanOut);
      QPDFObjectHandle group = newObject(d, QPDFObjectHandle::newDictionary());
      long long count = 0;
      for (std::size_t k = j; k < end; ++k) {
        count += pagesUnder(items[k]);
        if (items[k].isDictionary()) {
          items[k].replaceKey("/Parent", group);
          if (items[k].isIndirect()) noteChanged(d, items[k].getObjGen());
        }
        if (items[k].isIndirect()) index.parentOf[items[k].getObjGen()] = group;
      }
      group.replaceKey("/Type", pagesType);
      group.replaceKey("/Parent", node);
      group.replaceKey(
          "/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>(items.begin() + j, items.begin() + end)));
      group.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
      index.parentOf[group.getObjGen()] = node;
      groups.push_back(group);
    }
    kids = QPDFObjectHandle::newArray(groups);
    node.replaceKey("/Kids", kids);
    noteChanged(d, node.getObjGen());
  }
}

// Finds the node whose /Kids lists the page by walking the tree from the
// root: for a page the index does not place (a tree changed since).
bool findInTree(QPDFObjectHandle node, QPDFObjectHandle page, QPDFObjectHandle& parent, int& at, int depth,
                std::set<QPDFObjGen>& seen) {
  if (depth > kDeepestTree || !node.isDictionary() || (node.isIndirect() && !seen.insert(node.getObjGen()).second))
    return false;
  QPDFObjectHandle kids = valueAt(node, "/Kids");
  if (!kids.isArray()) return false;
  int n = kids.getArrayNItems();
  for (int i = 0; i < n; ++i) {
    QPDFObjectHandle kid = kids.getArrayItem(i);
    if (sameObject(kid, page)) {
      parent = node;
      at = i;
      return true;
    }
    if (isPagesNode(kid) && findInTree(kid, page, parent, at, depth + 1, seen)) return true;
  }
  return false;
}

QPDFObjectHandle parentIn(EditIndex& index, QPDFObjectHandle o) {
  auto it = o.isIndirect() ? index.parentOf.find(o.getObjGen()) : index.parentOf.end();
  return it == index.parentOf.end() ? QPDFObjectHandle::newNull() : it->second;
}

// Takes one page out of the tree: out of its parent's /Kids, one page less
// in every /Count above it, and nodes left empty go as well (never the root).
// Parents come from the index, not from /Parent entries, which damaged
// files leave out or get wrong.
void removeFromTree(Doc& d, EditIndex& index, QPDFObjectHandle root, QPDFObjectHandle page) {
  QPDFObjectHandle parent = parentIn(index, page);
  if (valueAt(parent, "/Kids").isArray() && valueAt(parent, "/Kids").getArrayNItems() > kWideNode) {
    splitWide(d, index, parent);
    parent = parentIn(index, page);
  }
  int at = positionIn(valueAt(parent, "/Kids"), page);
  if (at < 0) {
    std::set<QPDFObjGen> seen;
    if (!findInTree(root, page, parent, at, 0, seen))
      throw HostError(kErrDamaged,
                      "the page tree does not hold page object " + std::to_string(page.getObjGen().getObj()));
  }
  valueAt(parent, "/Kids").eraseItem(at);
  noteChanged(d, parent.getObjGen());
  index.parentOf.erase(page.getObjGen());
  QPDFObjectHandle node = parent;
  for (int depth = 0; depth < kDeepestTree && node.isDictionary(); ++depth) {
    QPDFObjectHandle count = valueAt(node, "/Count");
    if (count.isInteger() && count.getIntValue() > 0) {
      node.replaceKey("/Count", QPDFObjectHandle::newInteger(count.getIntValue() - 1));
      noteChanged(d, node.getObjGen());
    }
    if (sameObject(node, root)) break;
    node = parentIn(index, node);
  }
  node = parent;
  for (int depth = 0; depth < kDeepestTree && !sameObject(node, root); ++depth) {
    QPDFObjectHandle kids = valueAt(node, "/Kids");
    if (!kids.isArray() || kids.getArrayNItems() > 0) break;
    QPDFObjectHandle above = parentIn(index, node);
    int pos = positionIn(valueAt(above, "/Kids"), node);
    if (pos < 0) break;
    valueAt(above, "/Kids").eraseItem(pos);
    noteChanged(d, above.getObjGen());
    noteFreed(d, node.getObjGen());
    index.parentOf.erase(node.getObjGen());
    node = above;
  }
}

// --- page labels ---

void collectLabels(QPDFObjectHandle node, std::map<long long, QPDFObjectHandle>& out, int depth,
                   std::set<QPDFObjGen>& seen) {
  if (!node.isDictionary() || depth > kDeepestTree || (node.isIndirect() && !seen.insert(node.getObjGen()).second))
    return;
  QPDFObjectHandle nums = valueAt(node, "/Nums");
  for (int i = 0; nums.isArray() && i + 1 < nums.getArrayNItems(); i += 2) {
    QPDFObjectHandle key = nums.getArrayItem(i);
    QPDFObjectHandle label = nums.getArrayItem(i + 1);
    if (key.isInteger() && label.isDictionary()) out[key.getIntValue()] = label;
  }
  QPDFObjectHandle kids = valueAt(node, "/Kids");
  for (int i = 0; kids.isArray() && i < kids.getArrayNItems(); ++i)
    collectLabels(kids.getArrayItem(i), out, depth + 1, seen);
}

// After pages first..last of count went: every page that stays keeps the
// label it had. Ranges after the gap move forward; the page after the gap
// starts a range of its own where its old range began before it.
void relabel(Doc& d, long long first, long long last, long long count) {
  QPDFObjectHandle catalog = d.qpdf->getRoot();
  QPDFObjectHandle root = valueAt(catalog, "/PageLabels");
  if (!root.isDictionary()) return;
  std::map<long long, QPDFObjectHandle> labels;
  std::set<QPDFObjGen> seen;
  collectLabels(root, labels, 0, seen);
  if (labels.empty()) return;
  long long gone = last - first + 1;
  std::map<long long, QPDFObjectHandle> kept;
  for (const auto& [start, label] : labels) {
    if (start < first)
      kept.emplace(start, label);
    else if (start > last)
      kept.emplace(start - gone, label);
  }
  long long next = last + 1;
  auto range = labels.upper_bound(next);
  if (next < count && range != labels.begin() && (--range)->first < next) {
    QPDFObjectHandle label = QPDFObjectHandle::newDictionary();
    for (const auto& [key, value] : range->second.getDictAsMap()) label.replaceKey(key, value);
    QPDFObjectHandle st = valueAt(range->second, "/St");
    long long start = st.isInteger() ? st.getIntValue() : 1;
    label.replaceKey("/St", QPDFObjectHandle::newInteger(start + (next - range->first)));
    kept[first] = label;
  }
  QPDFObjectHandle nums = QPDFObjectHandle::newArray();
  for (const auto& [start, label] : kept) {
    nums.appendItem(QPDFObjectHandle::newInteger(start));
    nums.appendItem(label);
  }
  QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
  tree.replaceKey("/Nums", nums);
  catalog.replaceKey("/PageLabels", tree);
  noteChanged(d, catalog.getObjGen());
}

// --- what else held the deleted pages, taken out at the save ---
//
// The structure tree, article threads and the objects only deleted pages
// used are settled once per save, for all pages deleted since, so that
// deleting pages one at a time costs no walk of the whole document each.

class Remnants {
 public:
  Remnants(Doc& d, const std::vector<QPDFObjectHandle>& pages) : d_(d) {
    for (const QPDFObjectHandle& p : pages) {
      pages_.insert(p.getObjGen());
      QPDFObjectHandle annots = valueAt(p, "/Annots");
      for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
        QPDFObjectHandle a = annots.getArrayItem(i);
        if (a.isIndirect()) annots_.insert(a.getObjGen());
        QPDFObjectHandle key = valueAt(a, "/StructParent");
        if (key.isInteger()) parentKeys_.insert(key.getIntValue());
      }
      QPDFObjectHandle key = valueAt(p, "/StructParents");
      if (key.isInteger()) parentKeys_.insert(key.getIntValue());
    }
  }

  // Structure elements whose content lay only on deleted pages leave the
  // tree, with their entries in the parent tree and the ID tree and the
  // outline items' links to them; elements that also have content on pages
  // that stay keep that content and lose only the rest.
  void structureTree() {
    QPDFObjectHandle catalog = d_.qpdf->getRoot();
    QPDFObjectHandle root = valueAt(catalog, "/StructTreeRoot");
    if (!root.isDictionary()) return;
    QPDFObjGen owner = root.isIndirect() ? root.getObjGen() : catalog.getObjGen();
    kids(root, QPDFObjectHandle::newNull(), owner, 0);
    numberTree(valueAt(root, "/ParentTree"), owner, 0);
    if (!removed_.empty()) {
      idTree(valueAt(root, "/IDTree"), owner, 0);
      outlineLinks(valueAt(valueAt(catalog, "/Outlines"), "/First"));
    }
  }

  // Beads on deleted pages leave their threads; a thread left without
  // beads leaves the document's list.
  void threads() {
    QPDFObjectHandle catalog = d_.qpdf->getRoot();
    QPDFObjectHandle list = valueAt(catalog, "/Threads");
    if (!list.isArray()) return;
    QPDFObjGen listOwner = list.isIndirect() ? list.getObjGen() : catalog.getObjGen();
    for (int i = list.getArrayNItems() - 1; i >= 0; --i) {
      QPDFObjectHandle thread = list.getArrayItem(i);
      QPDFObjectHandle first = valueAt(thread, "/F");
      std::vector<QPDFObjectHandle> beads;
      std::set<QPDFObjGen> seen;
      for (QPDFObjectHandle b = first; b.isDictionary() && beads.size() < 1000000; b = valueAt(b, "/N")) {
        if (b.isIndirect() && !seen.insert(b.getObjGen()).second) break;
        beads.push_back(b);
      }
      std::vector<QPDFObjectHandle> kept;
      for (const QPDFObjectHandle& b : beads)
        if (!onDeleted(valueAt(b, "/P"))) kept.push_back(b);
      if (kept.size() == beads.size()) continue;
      if (kept.empty()) {
        list.eraseItem(i);
        noteChanged(d_, listOwner);
        continue;
      }
      std::size_t n = kept.size();
      for (std::size_t k = 0; k < n; ++k) {
        kept[k].replaceKey("/N", kept[(k + 1) % n]);
        kept[k].replaceKey("/V", kept[(k + n - 1) % n]);
        if (kept[k].isIndirect()) noteChanged(d_, kept[k].getObjGen());
      }
      if (!sameObject(first, kept[0])) {
        thread.replaceKey("/F", kept[0]);
        noteChanged(d_, thread.isIndirect() ? thread.getObjGen() : listOwner);
      }
    }
  }

  // Form fields in the calculation order that were widgets of deleted pages.
  void calculationOrder() {
    QPDFObjectHandle catalog = d_.qpdf->getRoot();
    QPDFObjectHandle form = valueAt(catalog, "/AcroForm");
    QPDFObjectHandle order = valueAt(form, "/CO");
    if (!order.isArray()) return;
    bool changed = false;
    for (int i = order.getArrayNItems() - 1; i >= 0; --i) {
      QPDFObjectHandle f = order.getArrayItem(i);
      if (f.isIndirect() && annots_.count(f.getObjGen())) {
        order.eraseItem(i);
        changed = true;
      }
    }
    if (changed)
      noteChanged(d_, order.isIndirect()  ? order.getObjGen()
                      : form.isIndirect() ? form.getObjGen()
                                          : catalog.getObjGen());
  }

  // Annotations of pages that stay that refer to one of a deleted page: a
  // reply (/IRT) becomes an annotation of its own, a page reference (/P)
  // names the page the annotation is on.
  void keptAnnotations(PageList& kept) {
    for (const QPDFObjectHandle& page : kept) {
      QPDFObjectHandle annots = valueAt(page, "/Annots");
      for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
        QPDFObjectHandle a = annots.getArrayItem(i);
        if (!a.isDictionary()) continue;
        QPDFObjGen owner = a.isIndirect() ? a.getObjGen() : annotsOwner(page);
        QPDFObjectHandle irt = valueAt(a, "/IRT");
        if (irt.isIndirect() && annots_.count(irt.getObjGen())) {
          a.removeKey("/IRT");
          noteChanged(d_, owner);
        }
        if (onDeleted(valueAt(a, "/P"))) {
          a.replaceKey("/P", page);
          noteChanged(d_, owner);
        }
      }
    }
  }

  // For an update: the objects that only the deleted pages and what left
  // with them used (contents, resources, annotations and their appearances,
  // structure elements, beads) become free entries; those that something
  // left in the document still uses stay. Costs one walk of the document.
  void freeUnused(const std::vector<QPDFObjectHandle>& pages) {
    std::set<QPDFObjGen> used;
    walk(d_.qpdf->getTrailer(), used, nullptr);
    std::set<QPDFObjGen> theirs;
    for (const QPDFObjectHandle& p : pages) walk(p, theirs, &used);
    for (const QPDFObjGen& og : removed_) walk(d_.qpdf->getObject(og), theirs, &used);
    for (const QPDFObjGen& og : theirs)
      if (!used.count(og)) noteFreed(d_, og);
    // What the deletion freed at once but the document still uses (an
    // annotation that a page that stays lists too) is not free, and what
    // had been written to stays changed.
    const std::set<QPDFObjGen>& written = d_.edits->changedWhenFreed;
    for (const std::set<QPDFObjGen>* set : {&pages_, &annots_})
      for (const QPDFObjGen& og : *set)
        if (used.count(og) && d_.changes.freed.erase(og) && written.count(og)) noteChanged(d_, og);
  }

 private:
  bool onDeleted(QPDFObjectHandle page) const { return page.isIndirect() && pages_.count(page.getObjGen()); }

  // Takes out of holder's /K what lay only on deleted pages; true when the
  // holder had content and none is left.
  bool kids(QPDFObjectHandle holder, QPDFObjectHandle page, QPDFObjGen owner, int depth) {
    QPDFObjectHandle k = valueAt(holder, "/K");
    if (k.isArray()) {
      QPDFObjGen kOwner = k.isIndirect() ? k.getObjGen() : owner;
      bool any = false;
      for (int i = k.getArrayNItems() - 1; i >= 0; --i)
        if (kidGoes(k.getArrayItem(i), page, kOwner, depth)) {
          k.eraseItem(i);
          any = true;
        }
      if (any) noteChanged(d_, kOwner);
      return any && k.getArrayNItems() == 0;
    }
    if (k.isNull() || !kidGoes(k, page, owner, depth)) return false;
    holder.removeKey("/K");
    noteChanged(d_, owner);
    return true;
  }

  bool kidGoes(QPDFObjectHandle kid, QPDFObjectHandle page, QPDFObjGen owner, int depth) {
    if (kid.isInteger()) return onDeleted(page);  // marked content on the element's page
    if (!kid.isDictionary()) return false;
    QPDFObjectHandle own = valueAt(kid, "/Pg");
    QPDFObjectHandle on = own.isNull() ? page : own;
    if (isName(kid, "/Type", "/MCR")) return onDeleted(on);
    if (isName(kid, "/Type", "/OBJR")) {
      QPDFObjectHandle obj = valueAt(kid, "/Obj");
      return onDeleted(on) || (obj.isIndirect() && (annots_.count(obj.getObjGen()) || onDeleted(obj)));
    }
    return element(kid, owner, depth + 1);
  }

  bool element(QPDFObjectHandle e, QPDFObjGen owner, int depth) {
    if (depth > kDeepestTree || (e.isIndirect() && !visited_.insert(e.getObjGen()).second)) return false;
    QPDFObjGen own = e.isIndirect() ? e.getObjGen() : owner;
    QPDFObjectHandle page = valueAt(e, "/Pg");
    bool emptied = kids(e, page, own, depth);
    if (emptied && e.isIndirect()) removed_.insert(e.getObjGen());
    // What is left lies elsewhere (its marked content on the page went);
    // an element that left keeps no page either, should something still
    // list it (a damaged tree that lists an element twice).
    if (onDeleted(page)) {
      e.removeKey("/Pg");
      noteChanged(d_, own);
    }
    return emptied;
  }

  bool gone(QPDFObjectHandle v) const { return v.isIndirect() && removed_.count(v.getObjGen()); }

  // The parent tree: the entries of the deleted pages and their annotations,
  // and of elements that left; elements that left, in the arrays of others.
  void numberTree(QPDFObjectHandle node, QPDFObjGen owner, int depth) {
    if (!node.isDictionary() || depth > kDeepestTree ||
        (node.isIndirect() && !visited_.insert(node.getObjGen()).second))
      return;
    QPDFObjGen own = node.isIndirect() ? node.getObjGen() : owner;
    QPDFObjectHandle nums = valueAt(node, "/Nums");
    if (nums.isArray()) {
      QPDFObjGen numsOwner = nums.isIndirect() ? nums.getObjGen() : own;
      bool changed = false;
      for (int i = (nums.getArrayNItems() / 2) * 2 - 2; i >= 0; i -= 2) {
        QPDFObjectHandle key = nums.getArrayItem(i);
        QPDFObjectHandle value = nums.getArrayItem(i + 1);
        if ((key.isInteger() && parentKeys_.count(key.getIntValue())) || gone(value)) {
          nums.eraseItem(i + 1);
          nums.eraseItem(i);
          changed = true;
        } else if (value.isArray()) {
          QPDFObjGen arrayOwner = value.isIndirect() ? value.getObjGen() : numsOwner;
          for (int j = 0; j < value.getArrayNItems(); ++j)
            if (gone(value.getArrayItem(j))) {
              value.setArrayItem(j, QPDFObjectHandle::newNull());
              noteChanged(d_, arrayOwner);
            }
        }
      }
      if (changed) noteChanged(d_, numsOwner);
    }
    QPDFObjectHandle kidsArray = valueAt(node, "/Kids");
    for (int i = 0; kidsArray.isArray() && i < kidsArray.getArrayNItems(); ++i)
      numberTree(kidsArray.getArrayItem(i), kidsArray.isIndirect() ? kidsArray.getObjGen() : own, depth + 1);
  }

  void idTree(QPDFObjectHandle node, QPDFObjGen owner, int depth) {
    if (!node.isDictionary() || depth > kDeepestTree) return;
    QPDFObjGen own = node.isIndirect() ? node.getObjGen() : owner;
    QPDFObjectHandle names = valueAt(node, "/Names");
    if (names.isArray()) {
      bool changed = false;
      for (int i = (names.getArrayNItems() / 2) * 2 - 2; i >= 0; i -= 2)
        if (gone(names.getArrayItem(i + 1))) {
          names.eraseItem(i + 1);
          names.eraseItem(i);
          changed = true;
        }
      if (changed) noteChanged(d_, names.isIndirect() ? names.getObjGen() : own);
    }
    QPDFObjectHandle kidsArray = valueAt(node, "/Kids");
    for (int i = 0; kidsArray.isArray() && i < kidsArray.getArrayNItems(); ++i)
      idTree(kidsArray.getArrayItem(i), kidsArray.isIndirect() ? kidsArray.getObjGen() : own, depth + 1);
  }

  void outlineLinks(QPDFObjectHandle first) {
    std::vector<QPDFObjectHandle> todo{first};
    std::set<QPDFObjGen> seen;
    while (!todo.empty()) {
      QPDFObjectHandle item = todo.back();
      todo.pop_back();
      if (!item.isDictionary() || (item.isIndirect() && !seen.insert(item.getObjGen()).second)) continue;
      if (gone(valueAt(item, "/SE"))) {
        item.removeKey("/SE");
        noteChanged(d_, item.getObjGen());
      }
      todo.push_back(valueAt(item, "/Next"));
      todo.push_back(valueAt(item, "/First"));
    }
  }

  // Every indirect object reachable from o into `into`, not going into those
  // in `stop` nor up a /Parent (a page's leads to every page).
  void walk(QPDFObjectHandle o, std::set<QPDFObjGen>& into, const std::set<QPDFObjGen>* stop) {
    std::vector<QPDFObjectHandle> todo{o};
    while (!todo.empty()) {
      QPDFObjectHandle v = todo.back();
      todo.pop_back();
      if (v.isIndirect()) {
        QPDFObjGen og = v.getObjGen();
        if ((stop != nullptr && stop->count(og)) || !into.insert(og).second) continue;
      }
      if (v.isArray()) {
        for (int i = 0; i < v.getArrayNItems(); ++i) todo.push_back(v.getArrayItem(i));
      } else if (v.isDictionary() || v.isStream()) {
        QPDFObjectHandle dict = v.isStream() ? v.getDict() : v;
        for (const std::string& key : dict.getKeys())
          if (stop == nullptr || key != "/Parent") todo.push_back(dict.getKey(key));
      }
    }
  }

  Doc& d_;
  std::set<QPDFObjGen> pages_;
  std::set<QPDFObjGen> annots_;
  std::set<long long> parentKeys_;
  std::set<QPDFObjGen> removed_;  // structure elements that left
  std::set<QPDFObjGen> visited_;
};

// --- pop-ups ---

bool isPopupOf(QPDFObjectHandle item, QPDFObjectHandle parent) {
  return item.isDictionary() && isName(item, "/Subtype", "/Popup") && sameObject(valueAt(item, "/Parent"), parent);
}

// The page's pop-up index, made anew when the page's annotations are not as
// many as the last removal left them (one was added since, or none was
// removed yet).
PopupIndex& popupsOf(DocEdits& edits, QPDFObjectHandle page, HeldAnnots& items) {
  PopupIndex& popups = edits.popups[page.getObjGen()];
  auto length = static_cast<long>(items.size());
  if (popups.length == length) return popups;
  popups = PopupIndex{};
  popups.length = length;
  for (std::size_t i = 0; i < items.size(); ++i) {
    QPDFObjectHandle item = items[i];
    if (!item.isDictionary() || !isName(item, "/Subtype", "/Popup")) continue;
    if (!item.isIndirect()) {
      popups.directPopups = true;
      continue;
    }
    QPDFObjectHandle parent = valueAt(item, "/Parent");
    if (parent.isIndirect()) popups.byParent[parent.getObjGen()].push_back(item.getObjGen());
  }
  return popups;
}

// Position of the indirect object og among the items, searched outward from
// near: a pop-up mostly sits right beside its annotation. -1 when absent.
long nearestPosition(HeldAnnots& items, QPDFObjGen og, long near) {
  auto n = static_cast<long>(items.size());
  auto is = [&](long i) {
    if (i < 0 || i >= n) return false;
    QPDFObjectHandle k = items[static_cast<std::size_t>(i)];
    return k.isIndirect() && k.getObjGen() == og;
  };
  for (long d = 0; d <= n; ++d) {
    if (is(near - 1 - d)) return near - 1 - d;
    if (is(near + d)) return near + d;
  }
  return -1;
}

// --- entries ---

void PDModel_removeAnnot(Page page, std::int32_t index) {
  Host& h = Host::active();
  PageRec& rec = registry(h).heldPageAmidRemovals(page);
  guarded("removing an annotation", [&] {
    Doc& d = *rec.doc;
    // A removal reads the annotations it removes and those that point to
    // them, and changes the page's object.
    materializeChanged(d);
    releaseHeldPage(d, static_cast<std::size_t>(rec.index));
    if (!rec.page.isInitialized()) rec.page = d.pages[static_cast<std::size_t>(rec.index)];
    HeldAnnots* held = removalsOf(d, rec.page);
    if (held == nullptr) {
      // The first removal on this page: its annotations are held apart
      // from now on (Doc::removalsItems says why).
      settleRemovals(d);
      QPDFObjectHandle annots = ownAnnots(rec.page);
      int count = annots.isArray() ? annots.getArrayNItems() : 0;
      if (index < 0 || index >= count)
        throw HostError(kErrBadParameter, "no annotation at index " + std::to_string(index));
      d.removalsItems.assign(annots.getArrayAsVector());
      d.removalsPage = rec.page;
      held = &d.removalsItems;
    }
    HeldAnnots& items = *held;
    if (index < 0 || static_cast<std::size_t>(index) >= items.size())
      throw HostError(kErrBadParameter, "no annotation at index " + std::to_string(index));
    DocEdits& edits = editsOf(d);
    PopupIndex& popups = popupsOf(edits, rec.page, items);
    QPDFObjectHandle removed = items[static_cast<std::size_t>(index)];
    items.erase(static_cast<std::size_t>(index));
    --popups.length;
    noteChanged(d, annotsOwner(rec.page));
    EditCounts& counts = edits.counts;
    ++counts.annotsRemoved;
    if (!removed.isIndirect()) return;
    noteFreed(d, removed.getObjGen());
    // Its pop-ups go with it, wherever they sit in the array.
    auto takeAt = [&](std::size_t i) {
      QPDFObjectHandle item = items[i];
      items.erase(i);
      --popups.length;
      if (item.isIndirect()) noteFreed(d, item.getObjGen());
      ++counts.popupsRemoved;
    };
    if (popups.directPopups) {
      for (std::size_t i = items.size(); i-- > 0;)
        if (isPopupOf(items[i], removed)) takeAt(i);
      return;
    }
    auto found = popups.byParent.find(removed.getObjGen());
    if (found == popups.byParent.end()) return;
    std::vector<QPDFObjGen> own = std::move(found->second);
    popups.byParent.erase(found);
    for (QPDFObjGen popup : own) {
      long at = nearestPosition(items, popup, index);
      if (at >= 0 && isPopupOf(items[static_cast<std::size_t>(at)], removed)) takeAt(static_cast<std::size_t>(at));
    }
  });
}

void PDModel_deletePages(Document doc, std::int32_t first, std::int32_t last, const void*, void*) {
  Host& h = Host::active();
  Doc& d = registry(h).doc(doc);
  auto count = static_cast<std::int32_t>(d.pages.size());
  if (first < 0 || last >= count || first > last)
    throw HostError(kErrBadPageIndex, "pages " + std::to_string(first) + " to " + std::to_string(last) +
                                          " are not in a document of " + std::to_string(count));
  if (first == 0 && last == count - 1) throw HostError(kErrBadParameter, "a document keeps at least one page");
  if (!pagesMayBeDeleted(h, doc))
    throw HostError(kErrGeneral, "the permissions of " + d.path + " forbid deleting pages without the owner password");
  // Pages taken out of the tree leave the host's list too, even when a
  // later one of the range cannot be taken out (a damaged tree).
  std::int32_t done = 0;
  auto finish = [&] {
    std::int32_t gone = done;
    done = 0;  // once, even when relabelling fails
    if (gone == 0) return;
    editsOf(d).counts.pagesDeleted += gone;
    d.pages.erase(static_cast<std::size_t>(first), static_cast<std::size_t>(gone));
    if (h.views().state().document == doc) h.views().setPageCount(static_cast<std::int32_t>(d.pages.size()));
    relabel(d, first, first + gone - 1, count);
  };
  try {
    QPDFObjectHandle root = valueAt(d.qpdf->getRoot(), "/Pages");
    EditIndex& index = indexOf(d);
    for (std::int32_t i = first; i <= last; ++i, ++done) {
      QPDFObjectHandle p = d.pages[static_cast<std::size_t>(i)];
      removeFromTree(d, index, root, p);
      detach(d, index, p);
      editsOf(d).unsettled.push_back(p);
      // The page and its annotations are no longer used.
      auto freeAtOnce = [&](QPDFObjGen og) {
        if (d.changes.changed.count(og)) editsOf(d).changedWhenFreed.insert(og);
        noteFreed(d, og);
      };
      freeAtOnce(p.getObjGen());
      QPDFObjectHandle annots = valueAt(p, "/Annots");
      for (int k = 0; annots.isArray() && k < annots.getArrayNItems(); ++k)
        if (annots.getArrayItem(k).isIndirect()) freeAtOnce(annots.getArrayItem(k).getObjGen());
    }
    finish();
  } catch (...) {
    try {
      finish();
    } catch (...) {
      // The first failure is the one to report.
    }
    rethrowAsHostError("deleting pages");
  }
}

}  // namespace

QPDFObjectHandle ownAnnots(QPDFObjectHandle page) {
  // A page without annotations is asked, not read: a missing key read makes a new null.
  if (!page.isDictionary() || !page.hasKey("/Annots")) return QPDFObjectHandle();
  QPDFObjectHandle annots = keyOf(page, "/Annots");
  if (annots.isIndirect() && annots.isArray()) {
    annots = QPDFObjectHandle::newArray(annots.getArrayAsVector());
    page.replaceKey("/Annots", annots);
  }
  return annots;
}

EditCounts editCounts(Host& h, hostapi::Document doc) { return editsOf(registry(h).docKeepingStamps(doc)).counts; }

void settleDeletedPages(Doc& d, bool update) {
  if (!d.edits || d.edits->unsettled.empty()) return;
  // What is left of the deleted pages is looked for in every annotation.
  materializeHeld(d);
  DocEdits& edits = *d.edits;
  Remnants remnants(d, edits.unsettled);
  remnants.structureTree();
  remnants.threads();
  remnants.calculationOrder();
  remnants.keptAnnotations(d.pages);
  if (update) {
    remnants.freeUnused(edits.unsettled);
    edits.counts.pagesInEarlierRevision += static_cast<std::int64_t>(edits.unsettled.size());
  }
  edits.unsettled.clear();
  edits.changedWhenFreed.clear();
}

void installPageEditEntries(Host& h) {
#define HOST_OWNS_DocumentEdits(table, name) HOST_IMPLEMENTS(table, name)
#include "host/core/register_entries.h"
}

}  // namespace host::pdf
