// The text layout of a diagnostic: a header with the severity word, code and message, an
// arrow line with the location, numbered source excerpts with carets, then hint, note and
// further-reading lines. Also the table of source texts registered by file name, so that
// excerpts and quoted code come from the text that was compiled rather than from the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "errors/catalog.h"

namespace zorv::errors {

// Where a long line's characters start, kept for the next excerpt of the same line.
struct Long_line_chars {
  uint64_t generation = 0;  // of the registered sources when made
  const char* data = nullptr;  // the line, inside a registered text
  size_t size = 0;
  std::vector<size_t> char_bytes;  // byte offset of each character, then the line's size
};

// Process-wide state of the renderer.
struct Render_state {
  std::unordered_map<std::string, std::string> sources;  // file name -> registered text
  bool explain_hint = false;  // end documented diagnostics with the further-reading line
  std::function<void(const Diagnostic&)> observer;  // called before each print on stderr
  // Made when first needed, so that each of many diagnostics costs no more than its own lines
  // (not the whole text, nor the whole line); any change of `sources` drops them.
  uint64_t generation = 1;
  std::unordered_map<std::string, std::vector<size_t>> line_starts;  // file -> byte offset of each line
  Long_line_chars long_line;

  static Render_state& current();
  static void reset();  // no sources, switch off, observer that does nothing (tests)
};

namespace Render {

// Prefix of the machine-readable line that ZORV_DIAG_KEYS adds before each diagnostic.
inline constexpr std::string_view key_prefix = "#zorv-key\t";

// Every line ends in a newline; no escape byte at all unless colour is on. Control
// characters other than tab, and bytes that are not well-formed UTF-8, in source lines and
// slot values are shown escaped ("\x1b", "\xff"),
// so that a program's text can never drive the terminal.
std::string render_to_string(const Catalog& c, const Diagnostic& d, bool colour = false);
// Its first line alone: the severity word, the code and the message.
std::string header_line(const Catalog& c, const Diagnostic& d, bool colour = false);
// Calls the observer, writes the key line when ZORV_DIAG_KEYS is set (even empty), then
// the rendered text, all on standard error.
void render_to_stderr(const Catalog& c, const Diagnostic& d, bool colour = false);

void set_explain_hint(bool on);
void set_observer(std::function<void(const Diagnostic&)> observer);

void register_source(const std::string& file, std::string text);
void clear_source(const std::string& file);
std::optional<std::string> registered_source(const std::string& file);
// Bytes from the start offset to the stop offset of a registered text only; nothing for a
// file not registered or offsets outside the text.
std::optional<std::string> source_slice(const Span& span);
// The registered text, else the file read from disk (not registered), else nothing.
std::optional<std::string> source_text(const std::string& file);
// Line n (from 1) of the registered text, else of the file on disk. A LF, a CRLF and a lone
// CR each end a line.
std::optional<std::string> read_source_line(const std::string& file, int64_t n);
std::optional<std::string> read_source_line_from_string(std::string_view text, int64_t n);

// Appends the excerpt of one span: an empty gutter line, the numbered source line, and the
// carets (followed by the label when it is not empty).
void render_source_excerpt(std::string& buf, bool colour, std::string_view colour_code, const Span& span,
                           std::string_view label);
std::string esc(bool colour, std::string_view colour_code, std::string_view text);
std::string accent_code(Severity severity);
// Control characters other than tab, and bytes that are not well-formed UTF-8, written
// visibly: "\n", "\r", "\x1b", "\u0085", "\xff".
std::string escape_controls(std::string_view text);

}  // namespace Render
}  // namespace zorv::errors
