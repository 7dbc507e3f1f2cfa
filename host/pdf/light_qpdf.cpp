// Values to qpdf objects, made the way qpdf's parser makes them.
#include "host/pdf/light_qpdf.h"

#include <map>
#include <string>
#include <vector>

namespace host::pdf::light {

namespace {
// Whole numbers shared: the ones boxes, flags and counts use.
constexpr std::int64_t kSmall = 4096;
}  // namespace

QPDFObjectHandle SharedScalars::name(const std::string& text) {
  auto [at, added] = names_.try_emplace(text);
  if (added) at->second = QPDFObjectHandle::newName("/" + text);
  return at->second;
}

QPDFObjectHandle SharedScalars::integer(std::int64_t value) {
  if (value < 0 || value >= kSmall) return QPDFObjectHandle::newInteger(value);
  if (small_.empty()) small_.resize(static_cast<std::size_t>(kSmall));
  QPDFObjectHandle& at = small_[static_cast<std::size_t>(value)];
  if (!at.isInitialized()) at = QPDFObjectHandle::newInteger(value);
  return at;
}

namespace {

QPDFObjectHandle convert(QPDF& q, const Value& v, SharedScalars* shared) {
  switch (v.kind) {
    case Value::kNull:
      return QPDFObjectHandle::newNull();
    case Value::kBool:
      return QPDFObjectHandle::newBool(v.boolean);
    case Value::kInteger:
      return shared != nullptr ? shared->integer(v.integer) : QPDFObjectHandle::newInteger(v.integer);
    case Value::kReal:
      // qpdf keeps a real's text as the file wrote it.
      return QPDFObjectHandle::newReal(v.text);
    case Value::kName:
      return shared != nullptr ? shared->name(v.text) : QPDFObjectHandle::newName("/" + v.text);
    case Value::kString:
      return QPDFObjectHandle::newString(v.text);
    case Value::kRef:
      // Like the parser's: a reference the cross-reference view lacks is null.
      return q.getObject(v.ref.id, v.ref.gen);
    case Value::kArray: {
      std::vector<QPDFObjectHandle> items;
      items.reserve(v.items.size());
      for (const auto& i : v.items) items.push_back(convert(q, i, shared));
      return QPDFObjectHandle::newArray(items);
    }
    case Value::kDict: {
      // A key whose value is null stays, as the parser keeps it; qpdf treats
      // it as absent either way.
      std::map<std::string, QPDFObjectHandle> entries;
      for (const auto& [k, i] : v.entries) entries.emplace("/" + k, convert(q, i, shared));
      return QPDFObjectHandle::newDictionary(entries);
    }
  }
  return QPDFObjectHandle::newNull();
}

}  // namespace

QPDFObjectHandle toQpdf(QPDF& q, const Value& v, SharedScalars* shared) {
  // A whole object that is a number or a name gets a value of its own: made
  // an indirect object (replaceObject), a shared one would turn every other
  // use of it into a reference to that object.
  bool whole = v.kind == Value::kInteger || v.kind == Value::kName;
  return convert(q, v, whole ? nullptr : shared);
}

}  // namespace host::pdf::light
