// Plain text helpers shared by every folder: trimming, lines, joining, HTML escaping,
// replacing, whole-file reads. Bytes are bytes: nothing here is locale-dependent or assumes
// valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::Text {

// The bytes the C library's isspace accepts in the "C" locale.
inline constexpr std::string_view ascii_spaces = " \t\n\v\f\r";
// The same without the vertical tab.
inline constexpr std::string_view spaces_but_vt = " \t\n\f\r";
// Spaces, tabs and line breaks: neither form feed nor vertical tab.
inline constexpr std::string_view spaces_tabs_breaks = " \t\n\r";

// The text without its leading and trailing bytes from `blanks`.
std::string_view trim(std::string_view text, std::string_view blanks = ascii_spaces);
// The same, as an owned string.
std::string trimmed(std::string_view text, std::string_view blanks = ascii_spaces);

// The pieces between the separators, empty ones included: one more piece than separators
// ("" gives one empty piece, "a." gives "a" and "").
std::vector<std::string_view> split(std::string_view text, char sep);
// The text cut at every '\n' (which is dropped; a '\r' before it is kept), as `split` cuts
// it: "a\n" gives "a" and "".
std::vector<std::string_view> split_lines(std::string_view text);
// The same lines as owned strings.
std::vector<std::string> split_line_copies(std::string_view text);
// The non-empty runs between separators (runs of separators count as one; none at the ends).
std::vector<std::string_view> words(std::string_view text, char sep = ' ');
// Owned copies of the pieces, in order.
std::vector<std::string> owned(const std::vector<std::string_view>& pieces);

// The texts joined with the separator between them.
template <typename Texts>
std::string join(const Texts& parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += sep;
    out += part;
    first = false;
  }
  return out;
}

// Text for HTML content or a double-quoted attribute: & < > " become entities, every other
// byte is kept.
std::string html_escape(std::string_view text);
void append_html_escaped(std::string& out, std::string_view text);

// Every occurrence of `part`, found left to right without overlap, replaced; an empty
// `part` leaves the text as it is.
std::string replace_all(std::string_view text, std::string_view part, std::string_view replacement);

// The whole file's bytes; nothing when it cannot be opened, is a directory or a read fails,
// with errno telling why. Sources are read with `Io::read_file` instead, which also refuses
// what is no regular file and texts too large for a span.
std::optional<std::string> read_file(const std::string& path);

}  // namespace zorv::Text
