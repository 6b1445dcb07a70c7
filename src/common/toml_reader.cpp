// The line-based TOML-subset reader: classify each line, collect every fault.
#include "common/toml_reader.h"

#include <cstring>

#include "common/io.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "support/text.h"

namespace zorv {

// Turns text into a list of sections with their entries, one line at a time. parse_string hands
// each line to parse_line, which yields a blank, a section header, a key with its value, or an
// error. Values are read by recursive descent: value_at calls the array and table readers, which
// call it back for their elements. These readers take a line and a position and return the result
// with the position just past it, or a message. Entries join the section opened last, and a single
// error makes the whole parse fail. The find functions return pointers into the document, which
// must outlive them.
TomlValue::Array::Array() = default;
TomlValue::Array::Array(std::vector<TomlValue> items) : items(std::move(items)) {}
TomlValue::Array::Array(const Array&) = default;
TomlValue::Array::Array(Array&&) noexcept = default;
TomlValue::Array& TomlValue::Array::operator=(const Array&) = default;
TomlValue::Array& TomlValue::Array::operator=(Array&&) noexcept = default;
TomlValue::Array::~Array() = default;

// A table holds TomlValues and is itself one kind of TomlValue, so these members, like those of
// Array, are defined where that type is complete.
TomlValue::Table::Table() = default;
TomlValue::Table::Table(TomlEntries entries) : entries(std::move(entries)) {}
TomlValue::Table::Table(const Table&) = default;
TomlValue::Table::Table(Table&&) noexcept = default;
TomlValue::Table& TomlValue::Table::operator=(const Table&) = default;
TomlValue::Table& TomlValue::Table::operator=(Table&&) noexcept = default;
TomlValue::Table::~Table() = default;

}  // namespace zorv

namespace zorv::Toml_reader {

namespace {

// The bound applies to the magnitude before the sign, so negating it cannot overflow.
constexpr int64_t max_magnitude = 4611686018427387903;  // 2^62 - 1

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
}

// Positions in messages are byte indexes from 0 into the text the reader was given; parse_line
// passes on its line already trimmed.
int pos_int(size_t pos) { return static_cast<int>(pos); }

// Declared early because arrays and inline tables read their elements through it, while it in turn
// calls them.
Parsed<TomlValue> value_at(std::string_view line, size_t pos, int depth);

// The caller must make sure that start lies inside the line, since the sign is read without a
// bounds check. The whole run of digits and underscores is consumed before anything is reported,
// and a malformed number is reported as such even when it is also too big.
Parsed<TomlValue> integer_at(std::string_view line, size_t start) {
  size_t pos = start;
  bool negative = false;
  if (line[pos] == '+' || line[pos] == '-') {
    negative = line[pos] == '-';
    ++pos;
  }
  bool malformed = false;
  bool any_digit = false;
  bool after_digit = false;
  bool too_big = false;
  int64_t magnitude = 0;
  while (pos < line.size() && (is_digit(line[pos]) || line[pos] == '_')) {
    if (line[pos] == '_') {
      // An underscore needs a digit just before it: "1_000" gives 1000, while "1__0" and "+_1" are
      // malformed.
      if (!after_digit) malformed = true;
      after_digit = false;
    } else {
      any_digit = true;
      after_digit = true;
      int digit = line[pos] - '0';
      if (!too_big) {
        // Tests before multiplying, so the arithmetic cannot overflow. With magnitude
        // 461168601842738790, digit 3 passes and gives exactly the maximum, while digit 4 lowers
        // the limit to 461168601842738789 and is refused.
        if (magnitude > (max_magnitude - digit) / 10)
          too_big = true;
        else
          magnitude = magnitude * 10 + digit;
      }
    }
    ++pos;
  }
  if (!any_digit || !after_digit) malformed = true;  // no digit, or a trailing underscore
  if (malformed) return Err(strf("malformed integer at position %d", pos_int(start)));
  if (too_big) return Err(strf("integer out of range at position %d", pos_int(start)));
  return std::pair{TomlValue{TomlValue::Int{negative ? -magnitude : magnitude}}, pos};
}

// The loop shared by arrays and inline tables, after the opening bracket.
template <typename Element>
Result<size_t, std::string> bracketed(std::string_view line, size_t pos, char close,
                                      const char* unterminated, Element element) {
  // The element callback gets the position where an element starts and returns the one just past
  // it. It must consume at least one byte or fail, or the loop would not end. The unterminated
  // text is used as a format, so it needs exactly one %d.
  pos = skip_whitespace(line, pos);
  if (pos < line.size() && line[pos] == close) return pos + 1;
  for (;;) {
    size_t pass_start = pos;
    pos = skip_whitespace(line, pos);
    // Reports where this pass began, before whitespace was skipped: "[1," gives position 3.
    if (pos >= line.size()) return Err(strf(unterminated, pos_int(pass_start)));
    // Testing for the close at the start of each pass is what lets a trailing comma through, as in
    // "[1, 2,]".
    if (line[pos] == close) return pos + 1;
    ZORV_TRY(after, element(pos));
    pos = skip_whitespace(line, after);
    if (pos < line.size() && line[pos] == ',') ++pos;
  }
}

// Here pos is just past the opening bracket, and depth already counts this array.
Parsed<TomlValue> array_at(std::string_view line, size_t pos, int depth) {
  TomlValue::Array array;
  auto element = [&](size_t at) -> Result<size_t, std::string> {
    ZORV_TRY(item, value_at(line, at, depth));
    array.items.push_back(std::move(item.first));
    return item.second;
  };
  ZORV_TRY(end, bracketed(line, pos, ']', "unterminated array at position %d", element));
  return std::pair{TomlValue{std::move(array)}, end};
}

// Entries keep their written order. A repeated key is stored again, and find_key then returns the
// first one.
Parsed<TomlValue> table_at(std::string_view line, size_t pos, int depth) {
  TomlValue::Table table;
  auto element = [&](size_t at) -> Result<size_t, std::string> {
    ZORV_TRY(key, parse_key(line, at));
    size_t eq = skip_whitespace(line, key.second);
    if (eq >= line.size() || line[eq] != '=') return Err(strf("expected '=' at position %d", pos_int(eq)));
    ZORV_TRY(value, value_at(line, eq + 1, depth));
    table.entries.emplace_back(std::move(key.first), std::move(value.first));
    return value.second;
  };
  ZORV_TRY(end, bracketed(line, pos, '}', "unterminated inline table at position %d", element));
  return std::pair{TomlValue{std::move(table)}, end};
}

// `depth` counts the arrays and inline tables already open around this value.
Parsed<TomlValue> value_at(std::string_view line, size_t pos, int depth) {
  pos = skip_whitespace(line, pos);
  if (pos >= line.size()) return Err(strf("expected value at position %d", pos_int(pos)));
  char c = line[pos];
  if (c == '"') {
    ZORV_TRY(s, parse_quoted_string(line, pos));
    return std::pair{TomlValue{TomlValue::String{std::move(s.first)}}, s.second};
  }
  if (c == 't' && line.substr(pos, 4) == "true") return std::pair{TomlValue{TomlValue::Bool{true}}, pos + 4};
  if (c == 'f' && line.substr(pos, 5) == "false") return std::pair{TomlValue{TomlValue::Bool{false}}, pos + 5};
  if (c == '[' || c == '{') {
    // Limits the recursion between this function and the two bracket readers, so deeply nested
    // input gives an error instead of exhausting the stack. Starting from depth 0, max_nesting
    // brackets may be open at once and the next one fails.
    if (depth >= max_nesting) return Err(strf("nesting too deep at position %d", pos_int(pos)));
    return c == '[' ? array_at(line, pos + 1, depth + 1) : table_at(line, pos + 1, depth + 1);
  }
  if (c == '+' || c == '-' || is_digit(c)) return integer_at(line, pos);
  return Err(strf("unexpected character '%c' at position %d", c, pos_int(pos)));
}

std::vector<std::string> split_path(std::string_view name) {
  std::vector<std::string> parts;
  for (std::string_view part : Text::split(name, '.')) parts.emplace_back(Text::trim(part, Text::spaces_but_vt));
  return parts;
}

// Expects trimmed text that starts with '['.
TomlLine header(std::string_view t) {
  std::string_view name;
  bool is_array;
  // The double form is tried first because "[[x]]" also fits the single form. The length test
  // keeps the two bracket pairs from overlapping and makes t[1] a valid read.
  if (t.size() >= 4 && t[1] == '[' && t.substr(t.size() - 2) == "]]") {
    name = t.substr(2, t.size() - 4);
    is_array = true;
  } else if (t.size() >= 2 && t.back() == ']') {
    name = t.substr(1, t.size() - 2);
    is_array = false;
  } else {
    return {TomlLine::Error{"malformed section header: " + std::string(t)}};
  }
  // Catches unbalanced headers: "[[x]" fits the single form with the name "[x" and is refused
  // here.
  if (name.find_first_of("[]") != std::string_view::npos)
    return {TomlLine::Error{"malformed section header: " + std::string(t)}};
  return {TomlLine::Section{split_path(Text::trim(name, Text::spaces_but_vt)), is_array}};
}

}  // namespace

bool is_whitespace(char c) { return c == ' ' || c == '\t'; }

// Returns line.size() when only whitespace is left, so callers must check the bound before they
// index.
size_t skip_whitespace(std::string_view line, size_t pos) {
  while (pos < line.size() && is_whitespace(line[pos])) ++pos;
  return pos;
}

// Returns the decoded text and the position just past the closing quote. Each pass copies one
// plain run and then handles the quote or backslash that ended it. At the end of a pass i rests on
// the last byte consumed, and the loop's own increment moves on.
Parsed<std::string> parse_quoted_string(std::string_view line, size_t pos) {
  if (pos >= line.size() || line[pos] != '"') return Err(strf("expected '\"' at position %d", pos_int(pos)));
  const size_t open = pos;
  std::string out;
  for (size_t i = pos + 1; i < line.size(); ++i) {
    // The stretch up to the next quote or backslash is copied as it is, in one piece. Both
    // are searched for with memchr: the catalogue's messages are long runs without either.
    const char* from = line.data() + i;
    const size_t left = line.size() - i;
    const void* quote = std::memchr(from, '"', left);
    const size_t to_quote = quote ? static_cast<size_t>(static_cast<const char*>(quote) - from) : left;
    // Searching only as far as the quote finds whichever comes first. In a\"b" the quote is at 2
    // and the backslash at 1, so the run is "a" and the quote is then read as part of an escape.
    const void* backslash = std::memchr(from, '\\', to_quote);
    size_t run_end = i + (backslash ? static_cast<size_t>(static_cast<const char*>(backslash) - from) : to_quote);
    out.append(line.data() + i, run_end - i);
    i = run_end;
    // Neither byte was found, so the string has no closing quote.
    if (i == line.size()) break;
    char c = line[i];
    if (c == '"') return std::pair{std::move(out), i + 1};
    if (c == '\\' && i + 1 < line.size()) {
      char e = line[++i];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        default:
          // Three decimal digits give one byte (up to 255): the quoted form that the
          // package manager and the settings writer use for bytes outside printable ASCII.
          if (i + 2 < line.size() && is_digit(e) && is_digit(line[i + 1]) && is_digit(line[i + 2])) {
            // Here i is on the first digit: \065 gives byte 65, "A", and i += 2 leaves i on the
            // last digit.
            int byte = (e - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
            // A larger number such as \999 is no byte; its backslash and first digit are copied,
            // and the other digits follow as plain text.
            if (byte <= 255) {
              out += static_cast<char>(byte);
              i += 2;
              break;
            }
          }
          // Other escapes stay as written.
          out += '\\';
          out += e;
      }
      continue;
    }
    // Reached only by a backslash that ends the line; the loop then stops and the string is
    // reported as unterminated.
    out += c;
  }
  return Err(strf("unterminated string starting at position %d", pos_int(open)));
}

Parsed<std::string> parse_bare_key(std::string_view line, size_t pos) {
  size_t end = pos;
  while (end < line.size() && is_bare_key_char(line[end])) ++end;
  if (end == pos) return Err(strf("expected key at position %d", pos_int(pos)));
  return std::pair{std::string(line.substr(pos, end - pos)), end};
}

// A dot does not divide a key: a.b = 1 stops after "a" and fails for want of '=', while "a.b" in
// quotes is one key.
Parsed<std::string> parse_key(std::string_view line, size_t pos) {
  pos = skip_whitespace(line, pos);
  if (pos < line.size() && line[pos] == '"') return parse_quoted_string(line, pos);
  return parse_bare_key(line, pos);
}

Parsed<TomlValue> parse_value(std::string_view line, size_t pos) { return value_at(line, pos, 0); }
// The position must be just past the opening bracket, as for parse_inline_table; depth 1 counts
// that bracket.
Parsed<TomlValue> parse_array(std::string_view line, size_t pos) { return array_at(line, pos, 1); }
Parsed<TomlValue> parse_inline_table(std::string_view line, size_t pos) { return table_at(line, pos, 1); }

TomlLine parse_line(std::string_view raw) {
  std::string_view t = Text::trim(raw, Text::spaces_but_vt);
  if (t.empty() || t[0] == '#') return {TomlLine::Blank{}};
  // A line starting with '[' is taken as a header before any key is tried, so an array cannot
  // continue on a line of its own.
  if (t[0] == '[') return header(t);
  auto key = parse_key(t, 0);
  if (!key.ok()) return {TomlLine::Error{key.error()}};
  auto [name, after_key] = std::move(key).value();
  size_t eq = skip_whitespace(t, after_key);
  if (eq >= t.size() || t[eq] != '=') return {TomlLine::Error{"expected '=' after key '" + name + "'"}};
  auto value = parse_value(t, eq + 1);  // whatever follows the value is ignored
  if (!value.ok()) return {TomlLine::Error{value.error()}};
  return {TomlLine::KeyValue{std::move(name), std::move(value).value().first}};
}

// Entries before the first header go into a section that has none, and that section comes first in
// the result even when it is empty. A repeated header opens another section rather than adding to
// the earlier one.
Result<TomlDoc, std::vector<std::string>> parse_string(std::string_view text) {
  TomlDoc finished;
  TomlSection current;
  std::vector<std::string> errors;
  int counter = 0;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Raised before the line is read, so line numbers in errors and sections count from 1.
    ++counter;
    TomlLine parsed = parse_line(line);
    std::visit(overloaded{
                   [](TomlLine::Blank&) {},
                   [&](TomlLine::Section& l) {
                     // The section in progress is stored before its variable is reused; from here
                     // on entries belong to the new header.
                     finished.push_back(std::move(current));
                     current = TomlSection{std::move(l.path), l.is_array, counter, {}};
                   },
                   [&](TomlLine::KeyValue& l) { current.entries.emplace_back(std::move(l.key), std::move(l.value)); },
                   [&](TomlLine::Error& l) { errors.push_back(strf("line %d: ", counter) + l.message); },
               },
               parsed.v);
    // The last line needs no newline. Text that does end in one gives a final empty line, which is
    // classed as blank.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // No header follows the last section, so it is stored here.
  finished.push_back(std::move(current));
  // Checked only after the last line, so the caller gets the errors of the whole text at once.
  if (!errors.empty()) return Err(std::move(errors));
  return finished;
}

// A failed read comes back as a list of one message, without a line number.
Result<TomlDoc, std::vector<std::string>> parse_file(const std::string& path) {
  auto text = Io::read_file(path);
  if (!text.ok()) return Err(std::vector<std::string>{text.error()});
  return parse_string(text.value());
}

// Null means that no such section exists; one without entries gives a pointer to an empty list.
// With repeated headers the first wins.
const TomlEntries* find_section(const TomlDoc& doc, const std::vector<std::string>& path) {
  for (const auto& s : doc)
    if (!s.is_array && s.path == path) return &s.entries;
  return nullptr;
}

// Gives the matches in document order, each with its header's line number for use in messages.
std::vector<std::pair<int, const TomlEntries*>> find_array_of_tables(const TomlDoc& doc,
                                                                      const std::vector<std::string>& path) {
  std::vector<std::pair<int, const TomlEntries*>> out;
  for (const auto& s : doc)
    if (s.is_array && s.path == path) out.emplace_back(s.line, &s.entries);
  return out;
}

const TomlValue* find_key(const TomlEntries& entries, std::string_view key) {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

// No conversion takes place: the integer 1 gives nothing, not "1".
std::optional<std::string> get_string(const TomlValue& value) {
  if (auto* s = std::get_if<TomlValue::String>(&value.v)) return s->text;
  return std::nullopt;
}

// parse_quoted_string reads the result back to the same bytes. The newline has to be escaped
// because a value must fit on one line, and the backslash because a text such as \065 would
// otherwise come back as "A".
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::optional<bool> get_bool(const TomlValue& value) {
  if (auto* b = std::get_if<TomlValue::Bool>(&value.v)) return b->value;
  return std::nullopt;
}

std::optional<int64_t> get_int(const TomlValue& value) {
  if (auto* i = std::get_if<TomlValue::Int>(&value.v)) return i->value;
  return std::nullopt;
}

// One item that is not a string rejects the whole list. An empty array gives an empty list, which
// differs from no result.
std::optional<std::vector<std::string>> get_string_list(const TomlValue& value) {
  auto* a = std::get_if<TomlValue::Array>(&value.v);
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(a->items.size());
  for (const auto& item : a->items) {
    auto* s = std::get_if<TomlValue::String>(&item.v);
    if (!s) return std::nullopt;
    out.push_back(s->text);
  }
  return out;
}

}  // namespace zorv::Toml_reader
