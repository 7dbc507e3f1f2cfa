// Reading the tool's JSON output in tests, with qpdf's JSON parser.
#pragma once

#include <qpdf/JSON.hh>
#include <string>
#include <vector>

namespace qmtest {

inline JSON member(const JSON& object, const std::string& key) {
  JSON found = JSON::makeNull();
  object.forEachDictItem([&](const std::string& k, JSON v) {
    if (k == key) found = v;
  });
  return found;
}

inline std::vector<JSON> items(const JSON& array) {
  std::vector<JSON> out;
  array.forEachArrayItem([&](JSON v) { out.push_back(v); });
  return out;
}

inline std::string text(const JSON& value) {
  std::string s;
  value.getString(s);
  return s;
}

inline long long integer(const JSON& value) {
  std::string s;
  return value.getNumber(s) ? std::stoll(s) : -1;
}

inline bool truth(const JSON& value) {
  bool b = false;
  value.getBool(b);
  return b;
}

// Lines of text, each parsed as JSON (throws when one is not).
inline std::vector<JSON> jsonLines(const std::string& out) {
  std::vector<JSON> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(JSON::parse(out.substr(start, end - start)));
  return lines;
}

}  // namespace qmtest
