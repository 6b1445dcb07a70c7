// Laying a diagnostic out as text, with its source excerpts.
#include "errors/render.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "common/io.h"
#include "errors/manual.h"
#include "support/strf.h"

namespace zorv::errors {

Render_state& Render_state::current() {
  static Render_state* state = new Render_state();
  return *state;
}

void Render_state::reset() {
  Render_state& s = current();
  s.sources.clear();
  s.explain_hint = false;
  s.observer = nullptr;
  s.line_starts.clear();
  s.long_line = {};
  ++s.generation;
}

namespace Render {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence that starts at line[i] (2 to 4), or 0 when
// the bytes there are no such sequence (stray continuation, overlong form, surrogate, past
// U+10FFFF, cut short). ASCII is not asked about.
size_t utf8_sequence_length(std::string_view line, size_t i) {
  auto at = [&](size_t k) { return k < line.size() ? static_cast<unsigned char>(line[k]) : 0u; };
  const unsigned b = at(i);
  size_t n = 0;
  unsigned lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (!is_continuation(static_cast<unsigned char>(at(i + k))) || i + k >= line.size()) return 0;
  return n;
}

// A line as shown, with the display column of each of its characters, so that carets
// stay under the right characters when control characters are escaped.
struct ShownLine {
  std::string text;
  std::vector<int64_t> col_of_char;  // one entry per character, plus the width at the end
};

// Control characters and bytes that are not well-formed UTF-8 are shown escaped ("\x1b",
// "\xff"): a terminal must receive neither. Characters are counted as the lexer counts
// columns, one per byte that is not a continuation byte, so carets stay aligned.
ShownLine show_line(std::string_view line) {
  ShownLine out;
  int64_t col = 0;
  size_t i = 0;
  while (i < line.size()) {
    unsigned char b = static_cast<unsigned char>(line[i]);
    std::string shown;
    size_t used = 1;
    if (b == '\n') shown = "\\n";
    else if (b == '\r') shown = "\\r";
    else if ((b < 0x20 && b != '\t') || b == 0x7F) shown = strf("\\x%02x", b);
    else if (b >= 0x80) {
      used = utf8_sequence_length(line, i);
      if (used == 0) {
        shown = strf("\\x%02x", b);
        used = 1;
      } else if (b == 0xC2 && static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
        // C1 control characters: some terminals act on them as on escape sequences.
        shown = strf("\\u%04x", static_cast<unsigned char>(line[i + 1]));
      }
    }
    for (size_t k = 0; k < used; ++k)
      if (!is_continuation(static_cast<unsigned char>(line[i + k]))) out.col_of_char.push_back(col);
    if (!shown.empty()) {
      out.text += shown;
      col += static_cast<int64_t>(shown.size());
    } else {
      out.text.append(line.substr(i, used));
      ++col;
    }
    i += used;
  }
  out.col_of_char.push_back(col);
  return out;
}

// Display column of character index k; past the end of the line, one column per character.
int64_t display_col(const ShownLine& l, int64_t k) {
  if (k <= 0) return 0;
  int64_t last = static_cast<int64_t>(l.col_of_char.size()) - 1;
  if (k <= last) return l.col_of_char[static_cast<size_t>(k)];
  return l.col_of_char.back() + (k - last);
}

// A line of more than `excerpt_max_chars` characters is shown as that many of them around
// the span's start (`excerpt_lead` before it when the line allows), with "…" where it was
// cut: a diagnostic on a generated line of a megabyte prints a line a terminal can show,
// and many diagnostics on one long line cost no more each than on a short one.
constexpr int64_t excerpt_max_chars = 200;
constexpr int64_t excerpt_lead = 60;

struct Excerpt_window {
  size_t first_byte = 0, end_byte = 0;
  int64_t first_char = 0;
  bool cut_before = false, cut_after = false;
};

// The byte offset of each character of a line (a character starts at a byte that is not a
// continuation byte, as columns are counted), then the line's size. The table of a line of a
// registered text is kept for the next call on that line: a generated line can carry
// thousands of diagnostics.
const std::vector<size_t>& char_starts(std::string_view line, bool registered, std::vector<size_t>& scratch) {
  Render_state& s = Render_state::current();
  Long_line_chars& kept = s.long_line;
  if (registered && kept.generation == s.generation && kept.data == line.data() && kept.size == line.size())
    return kept.char_bytes;
  std::vector<size_t>& out = registered ? kept.char_bytes : scratch;
  out.clear();
  for (size_t i = 0; i < line.size(); ++i)
    if (!is_continuation(static_cast<unsigned char>(line[i]))) out.push_back(i);
  out.push_back(line.size());
  if (registered) {
    kept.generation = s.generation;
    kept.data = line.data();
    kept.size = line.size();
  }
  return out;
}

Excerpt_window excerpt_window(std::string_view line, int64_t start_col, bool registered) {
  Excerpt_window w;
  w.end_byte = line.size();
  if (line.size() <= size_t(excerpt_max_chars)) return w;  // fewer bytes, so fewer characters
  std::vector<size_t> scratch;
  const std::vector<size_t>& starts = char_starts(line, registered, scratch);
  const int64_t chars = static_cast<int64_t>(starts.size()) - 1;
  if (chars <= excerpt_max_chars) return w;
  w.first_char = std::clamp<int64_t>(start_col - excerpt_lead, 0, chars - excerpt_max_chars);
  const int64_t end_char = w.first_char + excerpt_max_chars;
  w.cut_before = w.first_char > 0;
  w.cut_after = end_char < chars;
  w.first_byte = starts[static_cast<size_t>(w.first_char)];
  w.end_byte = starts[static_cast<size_t>(end_char)];
  return w;
}

Slots escaped(const Slots& slots) {
  Slots out;
  out.reserve(slots.size());
  for (const auto& [n, v] : slots) out.emplace_back(n, escape_controls(v));
  return out;
}

// The diagnostic with every slot value made safe to print on a terminal.
Diagnostic with_escaped_values(Diagnostic d) {
  d.slots = escaped(d.slots);
  for (DiagnosticLabel& l : d.secondary) l.chrome_slots = escaped(l.chrome_slots);
  for (DiagnosticNote& n : d.notes) n.params = escaped(n.params);
  for (Suggestion& s : d.suggestions) s.replacement = escape_controls(s.replacement);
  return d;
}

void hint_line(std::string& buf, bool colour, const std::string& text) {
  buf += "  ";
  buf += esc(colour, "1;36", "=");
  buf += ' ';
  buf += text;
  buf += '\n';
}

void arrow_line(std::string& buf, bool colour, const Span& span) {
  buf += ' ';
  buf += esc(colour, "1;34", "-->");
  buf += ' ';
  buf += Span::pp(span);
  buf += '\n';
}

}  // namespace

std::string escape_controls(std::string_view text) {
  bool clean = std::none_of(text.begin(), text.end(), [](char ch) {
    unsigned char b = static_cast<unsigned char>(ch);
    return (b < 0x20 && b != '\t') || b >= 0x7F;
  });
  if (clean) return std::string(text);
  return show_line(text).text;
}

std::string esc(bool colour, std::string_view colour_code, std::string_view text) {
  if (!colour) return std::string(text);
  std::string out = "\x1b[";
  out += colour_code;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string accent_code(Severity severity) {
  switch (severity) {
    case Severity::Error: return "1;31";
    case Severity::Warning: return "1;33";
    case Severity::Info: return "1;36";
  }
  return "1;31";
}

void set_explain_hint(bool on) { Render_state::current().explain_hint = on; }

void set_observer(std::function<void(const Diagnostic&)> observer) {
  Render_state::current().observer = std::move(observer);
}

void register_source(const std::string& file, std::string text) {
  Render_state& s = Render_state::current();
  s.sources[file] = std::move(text);
  s.line_starts.erase(file);
  ++s.generation;
}

void clear_source(const std::string& file) {
  Render_state& s = Render_state::current();
  s.sources.erase(file);
  s.line_starts.erase(file);
  ++s.generation;
}

std::optional<std::string> registered_source(const std::string& file) {
  const auto& sources = Render_state::current().sources;
  auto it = sources.find(file);
  if (it == sources.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> source_slice(const Span& span) {
  const auto& sources = Render_state::current().sources;
  auto it = sources.find(span.file.str());
  if (it == sources.end()) return std::nullopt;
  const std::string& text = it->second;
  int64_t start = span.start.offset;
  int64_t stop = span.stop.offset;
  if (start < 0 || stop < start || stop > static_cast<int64_t>(text.size())) return std::nullopt;
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start));
}

std::optional<std::string> source_text(const std::string& file) {
  if (auto t = registered_source(file)) return t;
  auto r = Io::read_file(file);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

namespace {

// Where the line that starts at `start` ends: the next LF, or a CR not followed by a LF
// (a lone CR ends a line as the lexer reads it); npos on the last line.
size_t line_end_from(std::string_view text, size_t start) {
  size_t i = text.find_first_of("\r\n", start);
  while (i != std::string_view::npos && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
    i = text.find_first_of("\r\n", i + 1);
  return i;
}

// Line n (from 1) of a registered text, found through the table of its line starts (made on
// first use); nothing past its last line. A text ending in a line end has an empty line after.
std::optional<std::string_view> registered_line(const std::string& file, const std::string& text, int64_t n) {
  auto [it, made] = Render_state::current().line_starts.try_emplace(file);
  std::vector<size_t>& starts = it->second;
  if (made) {
    starts.push_back(0);
    for (size_t nl = line_end_from(text, 0); nl != std::string_view::npos; nl = line_end_from(text, nl + 1))
      starts.push_back(nl + 1);
  }
  if (n < 1 || size_t(n) > starts.size()) return std::nullopt;
  const size_t start = starts[size_t(n) - 1];
  const size_t stop = size_t(n) < starts.size() ? starts[size_t(n)] - 1 : text.size();
  return std::string_view(text).substr(start, stop - start);
}

const std::string* registered_text(const std::string& file) {
  const auto& sources = Render_state::current().sources;
  auto it = sources.find(file);
  return it == sources.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::string> read_source_line_from_string(std::string_view text, int64_t n) {
  if (n < 1) return std::nullopt;
  size_t start = 0;
  for (int64_t line = 1; line < n; ++line) {
    size_t nl = line_end_from(text, start);
    if (nl == std::string_view::npos) return std::nullopt;
    start = nl + 1;
  }
  size_t nl = line_end_from(text, start);
  return std::string(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
}

std::optional<std::string> read_source_line(const std::string& file, int64_t n) {
  if (const std::string* t = registered_text(file)) {
    if (auto line = registered_line(file, *t, n)) return std::string(*line);
    return std::nullopt;
  }
  if (n < 1) return std::nullopt;
  auto r = Io::read_file(file);
  if (!r.ok()) return std::nullopt;
  // A line end closes its line: after the last one there is no further, empty line.
  const std::string& text = r.value();
  int64_t lines = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') ++lines;
  if (n > lines) return std::nullopt;
  return read_source_line_from_string(text, n);
}

void render_source_excerpt(std::string& buf, bool colour, std::string_view colour_code, const Span& span,
                           std::string_view label) {
  if (span.start.line <= 0) return;
  // A registered text's line is read in place: no copy of a long line per diagnostic.
  std::string read;
  std::string_view line;
  const std::string* text = registered_text(span.file.str());
  if (text) {
    std::optional<std::string_view> in_text = registered_line(span.file.str(), *text, span.start.line);
    if (!in_text) return;
    line = *in_text;
  } else {
    std::optional<std::string> from_disk = read_source_line(span.file.str(), span.start.line);
    if (!from_disk) return;
    read = std::move(*from_disk);
    line = read;
  }
  // A carriage return before the line feed is part of the line end, not of the line.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  int64_t start_col = std::max<int64_t>(0, span.start.col);
  Excerpt_window win = excerpt_window(line, start_col, text != nullptr);
  ShownLine shown = show_line(line.substr(win.first_byte, win.end_byte - win.first_byte));
  const int64_t window_chars = static_cast<int64_t>(shown.col_of_char.size()) - 1;

  std::string n = strf("%d", span.start.line);
  std::string gutter(n.size(), ' ');
  buf += " " + gutter + " |\n";
  buf += " " + n + " | " + (win.cut_before ? "…" : "") + shown.text + (win.cut_after ? "…" : "") + "\n";

  // Columns from here on count from the window's first character; the leading "…" takes one.
  start_col -= win.first_char;
  int64_t end_col = span.start.line == span.stop.line ? span.stop.col - win.first_char : window_chars;
  if (win.cut_after) end_col = std::min(end_col, window_chars);
  int64_t from = display_col(shown, start_col);
  int64_t count = std::max<int64_t>(1, display_col(shown, end_col) - from);
  if (win.cut_before) ++from;
  std::string marker(static_cast<size_t>(count), '^');
  if (!label.empty()) {
    marker += ' ';
    marker += label;
  }
  buf += " " + gutter + " | " + std::string(static_cast<size_t>(from), ' ') + esc(colour, colour_code, marker) + "\n";
}

namespace {
// The first line of a diagnostic whose slot values are escaped already.
std::string escaped_header(const Catalog& c, const Diagnostic& d, bool colour) {
  const std::string word = Catalog::lookup_severity(c, d.severity);
  return esc(colour, accent_code(d.severity), strf("%s[%s]:", word.c_str(), d.code.c_str())) + ' ' +
         Catalog::render_message(c, d) + '\n';
}
}  // namespace

std::string header_line(const Catalog& c, const Diagnostic& d, bool colour) {
  return escaped_header(c, with_escaped_values(d), colour);
}

std::string render_to_string(const Catalog& c, const Diagnostic& original, bool colour) {
  const Diagnostic d = with_escaped_values(original);
  std::string buf = escaped_header(c, d, colour);
  std::string accent = accent_code(d.severity);

  arrow_line(buf, colour, d.primary.span);
  render_source_excerpt(buf, colour, accent, d.primary.span, "");

  for (const DiagnosticLabel& l : Diagnostic::shown_secondary(d)) {
    std::string text = l.text;
    if (l.chrome_key)
      if (auto t = Catalog::chrome_label(c, *l.chrome_key, l.chrome_slots)) text = *t;
    arrow_line(buf, colour, l.span);
    render_source_excerpt(buf, colour, "1;34", l.span, text);
  }

  std::vector<std::string> hints;
  for (const Suggestion& s : d.suggestions) {
    std::optional<std::string> h = Catalog::suggestion_hint(c, s);
    if (!h || std::find(hints.begin(), hints.end(), *h) != hints.end()) continue;
    hints.push_back(*h);
    hint_line(buf, colour, *h);
  }

  for (const std::string& note : Catalog::render_notes(d.primary.span.file.str(), c, d.notes))
    hint_line(buf, colour, note);

  if (Render_state::current().explain_hint && Manual::has_page(d.code, d.key)) {
    std::string key = d.code + "." + d.key;
    std::optional<std::string> line = Catalog::chrome_label(c, "further_reading", {{"key", key}});
    hint_line(buf, colour, line ? *line : "zorv explain " + key);
  }
  return buf;
}

void render_to_stderr(const Catalog& c, const Diagnostic& d, bool colour) {
  if (const auto& observer = Render_state::current().observer) observer(d);
  if (std::getenv("ZORV_DIAG_KEYS") != nullptr) {
    std::string line = std::string(key_prefix) + Catalog::resolved_key(c, d) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::string text = render_to_string(c, d, colour);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace Render
}  // namespace zorv::errors
