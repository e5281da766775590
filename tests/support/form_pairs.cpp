#include "support/form_pairs.h"

namespace kestrix::test {

FormPairs form_pairs(const std::string& text) {
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    pairs.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    start = end + 1;
  }
  return pairs;
}

std::string form_value(const std::string& text, const std::string& name) {
  for (const auto& [key, value] : form_pairs(text)) {
    if (key == name) return value;
  }
  return "";
}

std::string query_value(const std::string& target, const std::string& name) {
  const std::size_t q = target.find('?');
  return q == std::string::npos ? "" : form_value(target.substr(q + 1), name);
}

}  // namespace kestrix::test
