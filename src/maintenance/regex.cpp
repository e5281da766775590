#include "maintenance/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/text.h"

namespace kestrix {

namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return fmt::format("PCRE2 error {}", code);
  return reinterpret_cast<const char*>(buffer);
}

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct MatchContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

}  // namespace

const std::string& RegexMatch::group(std::string_view name) const {
  for (const auto& [group_name, value] : groups) {
    if (group_name == name) return value;
  }
  throw std::out_of_range(fmt::format("the pattern has no group named {}", name));
}

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  std::vector<std::pair<std::string, std::uint32_t>> names;  // group name and number
  std::uint32_t match_limit = kDefaultMatchLimit;

  ~Compiled() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, std::uint32_t match_limit) : compiled_(std::make_unique<Compiled>()) {
  compiled_->match_limit = match_limit;
  int error = 0;
  PCRE2_SIZE offset = 0;
  // PCRE2_UCP: \s, \d and \w by Unicode properties, as Python reads them in a text pattern.
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (compiled_->code == nullptr) {
    throw std::invalid_argument(
        fmt::format("invalid pattern at offset {}: {}", offset, pcre2_message(error)));
  }
  // The name table: entries of a 2-byte group number followed by the zero-terminated name.
  std::uint32_t count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t i = 0; i < count; ++i) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
    const std::uint32_t number = (static_cast<std::uint32_t>(entry[0]) << 8) | entry[1];
    compiled_->names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

RegexMatches Regex::find_all(std::string_view subject) const { return find(subject, false); }

RegexMatches Regex::find_first(std::string_view subject) const { return find(subject, true); }

RegexMatches Regex::find(std::string_view subject, bool first_only) const {
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr));
  std::unique_ptr<pcre2_match_context, MatchContextFree> context(pcre2_match_context_create(nullptr));
  if (!data || !context) throw std::bad_alloc();
  pcre2_set_match_limit(context.get(), compiled_->match_limit);
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  RegexMatches result;
  std::vector<RegexMatch>& matches = result.matches;
  std::size_t start = 0;
  // PCRE2 checks the UTF-8 from the start offset to the end on every call, which made a search
  // quadratic in the page: the first call checks it all, the later ones start at a character
  // boundary of the text already checked.
  std::uint32_t options = 0;
  while (start <= subject.size()) {
    const int rc = pcre2_match(compiled_->code, text, subject.size(), start, options, data.get(), context.get());
    options = PCRE2_NO_UTF_CHECK;
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc == PCRE2_ERROR_MATCHLIMIT) {
      result.limit_hit = true;
      break;
    }
    if (rc < 0) throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    RegexMatch match;
    match.text.assign(subject.substr(ovector[0], ovector[1] - ovector[0]));
    for (const auto& [name, number] : compiled_->names) {
      const PCRE2_SIZE begin = ovector[2 * number];
      const PCRE2_SIZE end = ovector[2 * number + 1];
      match.groups.emplace_back(name, begin == PCRE2_UNSET ? std::string()
                                                           : std::string(subject.substr(begin, end - begin)));
    }
    matches.push_back(std::move(match));
    if (first_only) break;
    // After an empty match, step over one whole character so the next search moves on.
    start = ovector[1] > ovector[0] ? ovector[1]
            : ovector[1] < subject.size()
                ? ovector[1] + std::max<std::size_t>(
                                   1, utf8_sequence_length(static_cast<unsigned char>(subject[ovector[1]])))
                : subject.size() + 1;
  }
  return result;
}

}  // namespace kestrix
