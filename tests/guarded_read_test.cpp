// The guarded reader of files from outside the program: what it refuses (and that it refuses at
// once, without hanging on a FIFO or reading a device without end), and the nesting scans that
// run before a JSON or TOML text reaches its parser.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/nesting_depth.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// A depth of 3 gives "[[[]]]", so the text is valid JSON whose nesting equals the argument.
std::string nested_json(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Gives "k.k.k" for 3 parts. The first part is written before the loop, so 0 parts also gives "k".
std::string dotted_key(std::size_t parts) {
  std::string key = "k";
  for (std::size_t i = 1; i < parts; ++i) key += ".k";
  return key;
}

class GuardedReadTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& content) {
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the path is returned. An existing file of that name is replaced.
    std::ofstream(root_ / name, std::ios::binary) << content;
    return path(name);
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

  // The message of the refusal, or "" when the file was read.
  static std::string refusal(const std::string& path, TextFormat format, std::size_t max_size = kMaxOutsideFileSize) {
    // Just FileError counts as a refusal. Another exception type leaves this helper and fails the
    // test, so a wrong error type is not mistaken for a message.
    try {
      read_outside_file(path, format, max_size);
      return "";
    } catch (const FileError& e) {
      return e.what();
    }
  }

  test::ScratchDir root_{"kestrix_guarded_read"};
};

TEST_F(GuardedReadTest, RefusesWhatIsNoPlainFileOfSaneSize) {
  fs::create_directory(root_ / "dir");
  // The FIFO never gets a writer, so a plain blocking open for reading would wait here for good.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // A link reaches an endless device without the root rights that creating a device node needs. It
  // also shows that the kind of file is judged behind the link, not at it.
  fs::create_symlink("/dev/zero", root_ / "zero");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  // Eleven bytes, read below with a limit of 10 and again with 11, to pin both sides of the size
  // check.
  const std::string eleven = file("eleven", "0123456789a");

  struct Case {
    std::string path;
    std::size_t max_size;
    std::string message;
  };
  const std::vector<Case> cases = {
      {path("missing"), 100, "cannot open " + path("missing") + ": No such file or directory"},
      {path("dangling"), 100, "cannot open " + path("dangling") + ": No such file or directory"},
      {path("dir"), 100, "cannot read " + path("dir") + ": it is a directory, not a regular file"},
      {path("fifo"), 100, "cannot read " + path("fifo") + ": it is a FIFO, not a regular file"},
      {path("zero"), 100, "cannot read " + path("zero") + ": it is a device, not a regular file"},
      {eleven, 10, "cannot read " + eleven + ": it is larger than 10 bytes"},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) EXPECT_EQ(refusal(c.path, TextFormat::plain, c.max_size), c.message);
  // Nothing waited for a writer of the FIFO or read the device.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // The limit is inclusive: a file of exactly max_size bytes is read whole.
  EXPECT_EQ(read_outside_file(eleven, TextFormat::plain, 11), "0123456789a");
  fs::create_symlink(root_ / "eleven", root_ / "link");
  EXPECT_EQ(read_outside_file(path("link"), TextFormat::plain), "0123456789a") << "a link to a file is fine";
  // An empty file passes the JSON scan and comes back empty. Complaining about missing content is
  // not the reader's part.
  EXPECT_EQ(read_outside_file(file("empty", ""), TextFormat::json), "");
}

TEST_F(GuardedReadTest, RefusesNestingTooDeepToParse) {
  const std::string deepest = std::to_string(kMaxNestingDepth);
  struct Case {
    const char* name;
    TextFormat format;
    std::string content;
    bool refused;
  };
  // The header-and-key case has 40 + 40 = 80 levels. It proves that the two are summed while
  // kMaxNestingDepth is at least 40 and below 80; with a higher limit it would no longer be
  // refused.
  const std::vector<Case> cases = {
      {"json at the limit", TextFormat::json, nested_json(kMaxNestingDepth), false},
      {"json beyond it", TextFormat::json, nested_json(kMaxNestingDepth + 1), true},
      {"json a million deep", TextFormat::json, std::string(1000000, '['), true},
      {"json brackets inside a string", TextFormat::json, "[\"" + std::string(500, '[') + "\"]", false},
      {"toml dotted key at the limit", TextFormat::toml, dotted_key(kMaxNestingDepth) + " = 1\n", false},
      {"toml dotted key beyond it", TextFormat::toml, dotted_key(kMaxNestingDepth + 1) + " = 1\n", true},
      {"toml dotted key of 100,000 parts", TextFormat::toml, dotted_key(100000) + " = 1\n", true},
      {"toml table header", TextFormat::toml, "[" + dotted_key(100000) + "]\n", true},
      {"toml array of tables", TextFormat::toml, "[[" + dotted_key(100000) + "]]\n", true},
      {"toml header and key add up", TextFormat::toml, "[" + dotted_key(40) + "]\n" + dotted_key(40) + " = 1\n", true},
      {"toml arrays in a value", TextFormat::toml, "a = " + nested_json(100) + "\n", true},
      {"toml inline tables with keys", TextFormat::toml, [] {
         std::string v = "1";
         // Each pass wraps the value once more: "1", "{k = 1}", "{k = {k = 1}}", up to 100 inline
         // tables.
         for (int i = 0; i < 100; ++i) v = "{k = " + v + "}";
         return "a = " + v + "\n";
       }(), true},
      {"toml dots and brackets inside strings and comments", TextFormat::toml,
       "a = \"" + dotted_key(500) + std::string(500, '[') + "\"\nb = '" + std::string(500, '{') + "'\n# " +
           dotted_key(500) + "\n",
       false},
      {"toml a multi-line string with header-like lines", TextFormat::toml,
       "a = \"\"\"\n[" + dotted_key(500) + "]\n\"\"\"\nc = '''\n" + dotted_key(500) + " = 1\n'''\n", false},
      {"plain text is not scanned", TextFormat::plain, std::string(100000, '['), false},
  };
  for (const Case& c : cases) {
    // The same file is overwritten for each case, so the path in the expected message stays the
    // same too.
    const std::string path = file("nested", c.content);
    const std::string message = refusal(path, c.format);
    if (c.refused) {
      EXPECT_EQ(message, "cannot read " + path + ": it is nested deeper than " + deepest + " levels") << c.name;
    } else {
      EXPECT_EQ(message, "") << c.name;
    }
  }
}

TEST(NestingDepth, OfTheProgramsOwnFiles) {
  // Depth counts open brackets and braces, so a flat object is 1.
  EXPECT_EQ(json_nesting_depth(R"({"created_at": 1.5, "last_run_at": "20201118"})"), 1u);
  // Object, array and inner object make 3. The brackets in "a]]]}" are string content; counting
  // them would close levels that are still open.
  EXPECT_EQ(json_nesting_depth(R"({"data": [{"bizName": "a]]]}"}]})"), 3u);
  // The escaped quote does not end the string, so the brackets after it stay text and a bare
  // string has depth 0.
  EXPECT_EQ(json_nesting_depth(R"("\"[[[")"), 0u);

  // One level for the table header and one for the key below it.
  EXPECT_EQ(toml_nesting_depth("[common]\nhttp_timeout = 10\n"), 2u);
  EXPECT_EQ(toml_nesting_depth("[common.login]\nload_page_timeout = 60\n"), 3u);
  EXPECT_EQ(toml_nesting_depth("[[account_configs]]\nname = \"a.b.c\"\n"
                               "[account_configs.function_switches]\nget_djc = false\n"),
            3u);
  // Two key parts, the array and the inline table make 4; the key c inside the braces adds no
  // further level.
  EXPECT_EQ(toml_nesting_depth("a.b = [{c = 1}]\n"), 4u);
  // Dots within quoted key parts do not split them, and the comment is skipped, which leaves two
  // parts.
  EXPECT_EQ(toml_nesting_depth("\"a.b\".'c.d' = 1 # x.y.z\n"), 2u);
  // The key and three nested arrays give 4. The value runs over several lines, so a line end
  // inside brackets must not end it.
  EXPECT_EQ(toml_nesting_depth("members = [\n  \"1\",\n  [2, [3]],\n]\nnext = 1\n"), 4u);
}

}  // namespace
}  // namespace kestrix
