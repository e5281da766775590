// Secrets taken out of texts that leave the machine (the diagnostic report users paste when they
// ask for help). A secret is found by its name where a text names it (cookies, query strings,
// forms, headers, JSON and TOML members) and then masked by its value wherever else it stands,
// so a skey that a reply echoes or a log line quotes without its name is masked too.
#pragma once

#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {

// Shortest value that is masked wherever it stands; shorter ones are masked only where named
// (masking "1" or "ok" everywhere would ruin the text and hide nothing). A value of digits only
// must be longer still, so that dates and counts stay readable.
inline constexpr std::size_t kMinSecretLength = 4;
inline constexpr std::size_t kMinDigitSecretLength = 6;

// True when a member, cookie, field or header name looks like it holds a secret: skeys,
// passwords, tokens, keys, cookies, tickets, sessions, signatures and the QQ login's uin.
bool looks_secret_name(std::string_view name);

// What stands in for a secret: its first two characters (when ASCII and the value has at least
// eight) and its length, e.g. "@a***(10)"; "***" for a shorter value.
std::string mask_secret(std::string_view value);

// The places [begin, end) of the secret values a text names: the value of a name=value pair whose
// name looks secret (query strings, forms, cookies, TOML `name = "value"`), every value of a
// Cookie or Set-Cookie header, the value of an Authorization header, and the value of a JSON
// member `"name": "value"` whose name looks secret.
std::vector<std::pair<std::size_t, std::size_t>> named_secret_spans(std::string_view text);

// A set of secret values and the masking of texts by them.
class Redactor {
 public:
  // Adds a value to mask everywhere; one too short to stand alone (see above) is ignored.
  void add(std::string_view value);
  // Adds the values that `text` names (named_secret_spans).
  void collect_from(std::string_view text);
  // The text with each secret it names and every occurrence of every added value masked; places
  // that overlap (a secret that is part of another, or runs into another) are masked as one, so
  // no part of a longer secret is left in the clear.
  std::string redact(std::string_view text) const;
  // The text with every occurrence of every added value masked, and nothing else: what the log
  // lines get, whose layouts name uins and cookies that are no secret on this machine.
  std::string redact_values(std::string_view text) const;

  std::size_t size() const { return secrets_.size(); }

 private:
  // `text` with the places `spans` and every occurrence of an added value masked.
  std::string mask(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>> spans) const;

  std::set<std::string> secrets_;
  // The same values by their first byte, the longest first: a log line is masked by every one of
  // them, so they are sorted once when added, not for each text.
  std::array<std::vector<std::string>, 256> by_first_;
  // Whether any value starts with the byte: most bytes of a text start none, and this is all a
  // scan of them reads.
  std::array<bool, 256> starts_{};
};

}  // namespace kestrix
