// JSON as the tool writes it: objects keep their keys in the order written,
// and text that is not UTF-8 (a title or a file name from outside) becomes
// U+FFFD instead of making the output no JSON at all.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tool {

using Json = nlohmann::ordered_json;

inline std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tool
