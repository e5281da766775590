// Desktop services: message boxes, opening addresses and files, console pause and line input,
// starting helper programs, the clipboard, process ancestry and windows. One interface, with a
// Win32 implementation and a POSIX one chosen at build time; tests may install their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

enum class MessageBoxStyle { Warning, Error, Information, OkCancel };

// An opaque top-level window with the id of the process that owns it.
struct WindowInfo {
  std::uintptr_t handle = 0;
  long process_id = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Modal box without owner window; returns once closed. True only when OK was chosen in the
  // OkCancel style (closing the box counts as Cancel); the one-button styles return true.
  virtual bool message_box(const std::string& text, const std::string& caption,
                           MessageBoxStyle style) = 0;
  // Opens an http(s) address in the default browser without waiting for it.
  virtual void open_url(const std::string& url) = 0;
  // Opens a file of the working directory with its associated program, without waiting.
  virtual void open_file(const std::string& path) = 0;
  // Shows a pause prompt and returns after one key press (at once without a terminal). The
  // terminal's settings are restored on every way out, an interruption included.
  virtual void pause() = 0;
  // Whether pause() and input_line() wait for the user: false where nobody can press a key (no
  // terminal or console on standard input, as in a scheduled run). Fakes answer true.
  virtual bool can_wait_for_key() { return true; }
  // Whether a graphical desktop is there to show windows on: on POSIX a $DISPLAY or
  // $WAYLAND_DISPLAY; Windows always has one. A QR login without one shows its code in the console.
  virtual bool has_display() const { return true; }
  // Shows the prompt and returns the line typed up to Enter ("" without a terminal).
  virtual std::string input_line(const std::string& prompt) = 0;
  // Starts `exe` (relative to the working directory or absolute) with `args`, never through a
  // shell; waits for it to exit when `wait` is true. Throws std::runtime_error when it can't start.
  virtual void start_program(const std::string& exe, const std::vector<std::string>& args,
                             bool wait) = 0;
  // Opens `file` in a text editor: `editor` started with `editor_args` and then the file,
  // waited for when `wait` is true. When it cannot be started, each failed start is logged as a
  // warning and the POSIX desktop tries the user's $VISUAL, then $EDITOR (on a terminal only,
  // waited for, since a terminal editor needs the terminal). False when no editor started.
  virtual bool edit_file(const std::string& editor, const std::vector<std::string>& editor_args,
                         const std::string& file, bool wait);
  // Puts the text on the clipboard (best effort where there is none).
  virtual void set_clipboard(const std::string& text) = 0;
  // The current process's id.
  virtual long current_process_id() = 0;
  // The parent's id of a process; throws std::runtime_error when that process doesn't exist.
  virtual long parent_process_id(long pid) = 0;
  // Every top-level window, in the desktop's enumeration order.
  virtual std::vector<WindowInfo> top_level_windows() = 0;
  // Shows the window maximised.
  virtual void show_maximized(const WindowInfo& window) = 0;
  // Whether the program runs on Windows.
  virtual bool is_windows() const = 0;
};

// The process's desktop services.
std::shared_ptr<Desktop> desktop();
// Replaces the desktop services (tests); returns the previous ones.
std::shared_ptr<Desktop> set_desktop(std::shared_ptr<Desktop> replacement);
// The platform's own implementation.
std::unique_ptr<Desktop> make_platform_desktop();

// Whether `url` is a web address (http:// or https://, in any case): the only addresses the
// program hands to the system's opener, which would run whatever program handles another scheme.
bool is_web_address(std::string_view url);

// One argument of a Windows command line, quoted so that the started program's C runtime reads
// it back unchanged: an argument without blanks or quotes stays as it is; otherwise it is put in
// quotes, where backslashes are literal except before a quote, and there they and the quote are
// escaped. `always_quoted` puts every argument in quotes (the stored command lines of scheduled
// tasks). Works on UTF-8 text, since only ASCII characters are added.
std::string quote_windows_argument(std::string_view arg, bool always_quoted = false);

// Makes the console show the logger's colour codes and UTF-8 text: on Windows it turns on the
// console's escape-sequence processing and the UTF-8 output code page; elsewhere terminals do
// this already and it does nothing.
void enable_console_colors();

}  // namespace kestrix
