// The reader of the TOML subset every configuration and data file is written in: one
// construct per line (headers, key = value), strings, integers, booleans, one-line arrays
// and inline tables. It reads every line and reports every faulty one as "line %d: %s".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/result.h"

namespace zorv {

struct TomlValue;
// Key/value pairs in written order; a key written twice is listed twice.
using TomlEntries = std::vector<std::pair<std::string, TomlValue>>;

struct TomlValue {
  struct String {
    std::string text;
  };
  struct Bool {
    bool value;
  };
  struct Int {
    int64_t value;
  };
  // Array and Table contain TomlValue itself, so their special members are defined out of
  // line, where TomlValue is complete (clang would otherwise instantiate the constexpr
  // vector members while TomlValue is still incomplete).
  struct Array {
    std::vector<TomlValue> items;
    Array();
    explicit Array(std::vector<TomlValue> items);
    Array(const Array&);
    Array(Array&&) noexcept;
    Array& operator=(const Array&);
    Array& operator=(Array&&) noexcept;
    ~Array();
  };
  struct Table {
    TomlEntries entries;
    Table();
    explicit Table(TomlEntries entries);
    Table(const Table&);
    Table(Table&&) noexcept;
    Table& operator=(const Table&);
    Table& operator=(Table&&) noexcept;
    ~Table();
  };
  std::variant<String, Bool, Int, Array, Table> v;
};

struct TomlSection {
  std::vector<std::string> path;  // empty for the root section
  bool is_array = false;          // [[name]] header
  int line = 0;                   // 1-based header line; 0 for the root section
  TomlEntries entries;
};

// The sections in file order; the first is always the root section.
using TomlDoc = std::vector<TomlSection>;

// What one line is.
struct TomlLine {
  struct Blank {};
  struct Section {
    std::vector<std::string> path;
    bool is_array;
  };
  struct KeyValue {
    std::string key;
    TomlValue value;
  };
  struct Error {
    std::string message;
  };
  std::variant<Blank, Section, KeyValue, Error> v;
};

namespace Toml_reader {

// Arrays and inline tables nested deeper than this make the line faulty: files such as
// lock files and registry indexes come from elsewhere, and the reader recurses.
inline constexpr int max_nesting = 64;

template <typename T>
using Parsed = Result<std::pair<T, size_t>, std::string>;  // value and the position after it

Result<TomlDoc, std::vector<std::string>> parse_string(std::string_view text);
// Through Io::read_file; an unreadable file gives its one message, without line number.
Result<TomlDoc, std::vector<std::string>> parse_file(const std::string& path);

// The entries of the first plain (not array-of-tables) section with that path, or null.
const TomlEntries* find_section(const TomlDoc& doc, const std::vector<std::string>& path);
// Header line and entries of every array-of-tables section with that path, in file order.
std::vector<std::pair<int, const TomlEntries*>> find_array_of_tables(
    const TomlDoc& doc, const std::vector<std::string>& path);
// The value of the first pair with that key, or null.
const TomlValue* find_key(const TomlEntries& entries, std::string_view key);

std::optional<std::string> get_string(const TomlValue& value);
// A basic string holding `text`, escaped as `parse_string` reads it back (backslash, quote,
// line feed, tab): a quote or a line feed in a value never breaks the file.
std::string quoted(std::string_view text);
std::optional<bool> get_bool(const TomlValue& value);
std::optional<int64_t> get_int(const TomlValue& value);
// The texts of an array of strings only; nothing when any element is not a string.
std::optional<std::vector<std::string>> get_string_list(const TomlValue& value);

// Line-level reading: positions are byte offsets into the trimmed line.
bool is_whitespace(char c);
size_t skip_whitespace(std::string_view line, size_t pos);
Parsed<std::string> parse_quoted_string(std::string_view line, size_t pos);
Parsed<std::string> parse_bare_key(std::string_view line, size_t pos);
Parsed<std::string> parse_key(std::string_view line, size_t pos);
Parsed<TomlValue> parse_value(std::string_view line, size_t pos);
Parsed<TomlValue> parse_array(std::string_view line, size_t pos);         // pos after "["
Parsed<TomlValue> parse_inline_table(std::string_view line, size_t pos);  // pos after "{"
TomlLine parse_line(std::string_view line);

}  // namespace Toml_reader
}  // namespace zorv
