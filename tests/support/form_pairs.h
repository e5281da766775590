// The name=value pairs of a form-encoded text, a request body or the query of a request target,
// as a test reads what a service was sent.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestrix::test {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of "a=1&b=2" in their order, the values as sent (not decoded); a pair without "="
// has the value "".
FormPairs form_pairs(const std::string& text);

// The value of the first pair named `name`, "" when there is none.
std::string form_value(const std::string& text, const std::string& name);

// The same in the query of a request target ("/path?a=1&b=2").
std::string query_value(const std::string& target, const std::string& name);

}  // namespace kestrix::test
