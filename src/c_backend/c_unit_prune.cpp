// The translation unit cut down to what its program reaches (see c_unit_prune.h). The unit is
// read as a sequence of top-level items, each with the names it mentions: preprocessor lines,
// function definitions, declarations ending in ";". A function definition and the plain
// declarations of the same name (`static zorv f(zorv);`) belong to that name and stay when
// the name is reached; every other item stays and reaches what it names.
#include "c_backend/c_unit_prune.h"

#include <cctype>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorv::C_backend::Unit_prune {

namespace {

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

enum class Kind { Kept, Macro, Owned };

struct Item {
  size_t begin = 0, end = 0;
  Kind kind = Kind::Kept;
  std::string_view name;  // a macro's or an owned item's
  std::vector<std::string_view> names;
};

// Reads the unit into items; nothing when the text does not read as expected.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::optional<std::vector<Item>> items() {
    std::vector<Item> out;
    while (i_ < s_.size()) {
      Item it;
      it.begin = i_;
      skip_blank(it);
      if (i_ >= s_.size()) {
        it.end = i_;
        out.push_back(std::move(it));
        break;
      }
      if (s_[i_] == '#') {
        if (!directive(it)) return std::nullopt;
      } else if (!declaration(it)) {
        return std::nullopt;
      }
      it.end = i_;
      out.push_back(std::move(it));
    }
    return out;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  std::unordered_set<std::string_view> macro_names_;  // those defined so far

  bool at_line_start(size_t p) const {
    while (p > 0 && (s_[p - 1] == ' ' || s_[p - 1] == '\t')) --p;
    return p == 0 || s_[p - 1] == '\n';
  }

  // Spaces and comments; false on a comment left open.
  bool skip_comment() {
    if (s_.compare(i_, 2, "//") == 0) {
      while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      return true;
    }
    const size_t e = s_.find("*/", i_ + 2);
    if (e == std::string_view::npos) return false;
    i_ = e + 2;
    return true;
  }
  void skip_blank(Item&) {
    while (i_ < s_.size()) {
      if (std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
      else if (s_.compare(i_, 2, "/*") == 0 || s_.compare(i_, 2, "//") == 0) {
        if (!skip_comment()) return;
      } else break;
    }
  }
  // A string or character literal starting at i_; false when it does not end.
  bool skip_literal() {
    const char q = s_[i_++];
    while (i_ < s_.size() && s_[i_] != q) {
      if (s_[i_] == '\n') return false;
      i_ += s_[i_] == '\\' ? 2 : 1;
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  std::string_view ident() {
    const size_t b = i_;
    while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
    return s_.substr(b, i_ - b);
  }
  void skip_number() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (ident_char(c) || c == '.') ++i_;
      else if ((c == '+' || c == '-') && (s_[i_ - 1] == 'e' || s_[i_ - 1] == 'E' || s_[i_ - 1] == 'p' || s_[i_ - 1] == 'P'))
        ++i_;
      else break;
    }
  }

  // One preprocessor line with its continuations. `#define NAME` makes a macro item.
  bool directive(Item& it) {
    ++i_;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    const std::string_view word = ident();
    bool named = false;
    if (word == "define") {
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
      it.kind = Kind::Macro;
      it.name = ident();
      named = true;
      if (it.name.empty()) return false;
      macro_names_.insert(it.name);
    }
    while (i_ < s_.size() && s_[i_] != '\n') {
      const char c = s_[i_];
      if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        i_ += 2;
      } else if (s_.compare(i_, 2, "/*") == 0 || s_.compare(i_, 2, "//") == 0) {
        if (!skip_comment()) return false;
      } else if (c == '"' || (c == '\'' && named)) {
        if (!skip_literal()) return false;
      } else if (c == '#' && i_ + 1 < s_.size() && s_[i_ + 1] == '#') {
        return false;  // token pasting makes names this reading cannot see
      } else if (ident_start(c)) {
        it.names.push_back(ident());
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        skip_number();
      } else {
        ++i_;
      }
    }
    return true;
  }

  // A declaration or definition: up to a ";" outside braces and parentheses, or to the brace
  // closing a function body (a "{" at the top after a ")").
  bool declaration(Item& it) {
    int braces = 0, parens = 0;
    char last = 0;              // the last significant character at the top
    std::string_view before;    // the name just before the last top-level "("
    std::string_view pending;   // the last name read at the top
    std::string_view first;     // the first name of the item
    bool function = false, has_eq = false, tail_call_form = false;
    // A macro applied at the top may write definitions of its own: the item is then kept.
    bool macro_call = false;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i_;
        continue;
      }
      if (s_.compare(i_, 2, "/*") == 0 || s_.compare(i_, 2, "//") == 0) {
        if (!skip_comment()) return false;
        continue;
      }
      if (c == '#' && at_line_start(i_)) {
        // A preprocessor line inside the item: read for its names, counted for nothing.
        Item inner;
        if (!directive(inner)) return false;
        it.names.insert(it.names.end(), inner.names.begin(), inner.names.end());
        continue;
      }
      if (c == '"' || c == '\'') {
        if (!skip_literal()) return false;
        if (braces == 0 && parens == 0) last = c, pending = {};
        continue;
      }
      if (ident_start(c)) {
        const std::string_view w = ident();
        it.names.push_back(w);
        if (first.empty()) first = w;
        if (braces == 0 && parens == 0) last = 'a', pending = w;
        continue;
      }
      if (std::isdigit(static_cast<unsigned char>(c))) {
        skip_number();
        if (braces == 0 && parens == 0) last = '0', pending = {};
        continue;
      }
      if (c == '#' && i_ + 1 < s_.size() && s_[i_ + 1] == '#') return false;
      ++i_;
      if (braces == 0) {
        if (c == '(') {
          if (parens == 0) {
            before = last == 'a' ? pending : std::string_view{};
            macro_call = macro_call || macro_names_.count(before) > 0;
          }
          ++parens;
          continue;
        }
        if (c == ')') {
          if (--parens < 0) return false;
          if (parens == 0) last = ')';
          continue;
        }
        if (parens > 0) continue;
        if (c == '=') has_eq = true;
        if (c == ';') {
          // `... name(...);` with nothing after the parameters: a plain declaration.
          tail_call_form = last == ')';
          break;
        }
        if (c == '{') {
          function = last == ')';
          ++braces;
          continue;
        }
        if (c == '}') return false;
        last = c, pending = {};
        continue;
      }
      if (c == '{') ++braces;
      else if (c == '}') {
        if (--braces == 0 && function) break;
      }
    }
    if (braces != 0 || parens != 0) return false;
    const bool owned_shape = (function || (tail_call_form && !has_eq)) && !macro_call && first != "typedef" && !before.empty() &&
                             before != "__attribute__";
    if (owned_shape) {
      it.kind = Kind::Owned;
      it.name = before;
    }
    return true;
  }
};

}  // namespace

std::string prune(std::string_view unit) {
  Reader reader(unit);
  std::optional<std::vector<Item>> read = reader.items();
  if (!read) return std::string(unit);
  std::vector<Item>& items = *read;

  std::unordered_map<std::string_view, std::vector<size_t>> owned, macros;
  for (size_t k = 0; k < items.size(); ++k) {
    if (items[k].kind == Kind::Macro) macros[items[k].name].push_back(k);
  }
  std::vector<std::string_view> work = {"main"};
  for (size_t k = 0; k < items.size(); ++k) {
    Item& it = items[k];
    if (it.kind == Kind::Owned) {
      // A name that a macro makes, or a function run before main, is not this reading's to drop.
      bool root = macros.count(it.name) > 0;
      for (std::string_view w : it.names) root = root || w == "constructor" || w == "destructor";
      if (!root) {
        owned[it.name].push_back(k);
        continue;
      }
      it.kind = Kind::Kept;
    }
    if (it.kind == Kind::Kept) work.insert(work.end(), it.names.begin(), it.names.end());
  }
  std::vector<bool> keep(items.size(), false);
  std::unordered_set<std::string_view> reached;
  while (!work.empty()) {
    const std::string_view w = work.back();
    work.pop_back();
    if (!reached.insert(w).second) continue;
    for (auto* table : {&owned, &macros}) {
      auto f = table->find(w);
      if (f == table->end()) continue;
      for (size_t k : f->second) {
        keep[k] = true;
        work.insert(work.end(), items[k].names.begin(), items[k].names.end());
      }
    }
  }
  std::string out;
  out.reserve(unit.size());
  for (size_t k = 0; k < items.size(); ++k)
    if (items[k].kind != Kind::Owned || keep[k]) out.append(unit.substr(items[k].begin, items[k].end - items[k].begin));
  return out;
}

}  // namespace zorv::C_backend::Unit_prune
