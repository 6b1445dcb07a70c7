// The translation unit cut down to what its program reaches (see c_unit_prune.h). The unit is
// read as a sequence of top-level items, each with the names it mentions: preprocessor lines,
// function definitions, declarations ending in ";". A function definition and the plain
// declarations of the same name (`static zorv f(zorv);`) belong to that name and stay when
// the name is reached; every other item stays and reaches what it names. Inside an item, the
// lines between `#if ZORV_REACHED(name)` (or several such tests joined by `||`) and its
// `#endif` are a section written only when one of its names is reached: until then the names
// in it reach nothing. At the top, such a section holds preprocessor lines only (the headers
// that only some functions need) and is an item of its own.
#include "c_backend/c_unit_prune.h"

#include <algorithm>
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
  std::vector<std::pair<std::string_view, std::string_view>> gated;  // (a section's name, name in it)
};

// A section of an item written only when one of `gates` is reached: [begin, end) from its
// `#if` line to the end of its `#endif` line.
struct Section {
  size_t begin = 0, end = 0;
  std::vector<std::string_view> gates;
};

// Reads the unit into items; nothing when the text does not read as expected.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  const std::vector<Section>& sections() const { return sections_; }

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
        // A section at the top: its preprocessor lines up to its `#endif` make one item,
        // which ends where the section does, after the line end.
        const bool section = gate_open();
        while (gate_open()) {
          skip_blank(it);
          if (i_ >= s_.size() || s_[i_] != '#' || !directive(it)) return std::nullopt;
        }
        if (section && i_ < s_.size()) ++i_;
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
  std::vector<Section> sections_;
  Section open_;           // the section being read, when open_.gates is not empty
  int open_depth_ = 0;     // conditionals opened inside it and not yet closed

  bool gate_open() const { return !open_.gates.empty(); }
  void add_name(Item& it, std::string_view w) {
    if (!gate_open()) it.names.push_back(w);
    for (std::string_view gate : open_.gates) it.gated.emplace_back(gate, w);
  }
  // Spaces on a preprocessor line, its continuations included.
  void skip_spaces() {
    while (i_ < s_.size()) {
      if (s_[i_] == ' ' || s_[i_] == '\t') ++i_;
      else if (s_.compare(i_, 2, "\\\n") == 0) i_ += 2;
      else break;
    }
  }
  // After `#if`: `ZORV_REACHED(name)`, alone or joined to more by `||`, opens a section
  // (false when it cannot: one is open, or the condition says more). Any other condition
  // inside a section is counted, so that its `#endif` closes it.
  bool section_if() {
    const size_t at = i_;
    skip_spaces();
    if (ident() != "ZORV_REACHED") {
      i_ = at;
      if (gate_open()) ++open_depth_;
      return true;
    }
    if (gate_open()) return false;
    std::vector<std::string_view> gates;
    for (bool first = true;; first = false) {
      if (!first && ident() != "ZORV_REACHED") return false;
      skip_spaces();
      if (i_ >= s_.size() || s_[i_] != '(') return false;
      ++i_;
      skip_spaces();
      const std::string_view gate = ident();
      skip_spaces();
      if (gate.empty() || i_ >= s_.size() || s_[i_] != ')') return false;
      ++i_;
      gates.push_back(gate);
      skip_spaces();
      if (s_.compare(i_, 2, "||") != 0) break;
      i_ += 2;
      skip_spaces();
    }
    if (i_ < s_.size() && s_[i_] != '\n' && s_.compare(i_, 2, "/*") != 0 && s_.compare(i_, 2, "//") != 0) return false;
    open_.gates = std::move(gates);
    open_depth_ = 0;
    return true;
  }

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

  // One preprocessor line with its continuations. `#define NAME` makes a macro item; `#if
  // ZORV_REACHED(name)` opens a section, which its `#endif` closes.
  bool directive(Item& it) {
    const size_t start = i_;
    ++i_;
    skip_spaces();
    const std::string_view word = ident();
    bool named = false;
    bool closes = false;
    if (word == "if") {
      const bool was_open = gate_open();
      if (!section_if()) return false;
      if (!was_open && gate_open()) open_.begin = start;
    } else if (word == "ifdef" || word == "ifndef") {
      if (gate_open()) ++open_depth_;
    } else if ((word == "else" || word == "elif") && gate_open() && open_depth_ == 0) {
      return false;  // a section has no other branch
    } else if (word == "endif" && gate_open()) {
      closes = open_depth_-- == 0;
    }
    if (word == "define") {
      skip_spaces();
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
        add_name(it, ident());
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        skip_number();
      } else {
        ++i_;
      }
    }
    if (closes) {
      open_.end = i_ < s_.size() ? i_ + 1 : i_;
      sections_.push_back(open_);
      open_ = Section{};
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
        it.gated.insert(it.gated.end(), inner.gated.begin(), inner.gated.end());
        continue;
      }
      if (c == '"' || c == '\'') {
        if (!skip_literal()) return false;
        if (braces == 0 && parens == 0) last = c, pending = {};
        continue;
      }
      if (ident_start(c)) {
        const std::string_view w = ident();
        add_name(it, w);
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
    if (braces != 0 || parens != 0 || gate_open()) return false;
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
  // The names of a section whose name is not reached yet, by that name.
  std::unordered_map<std::string_view, std::vector<std::string_view>> waiting;
  std::unordered_set<std::string_view> reached;
  auto take = [&](const Item& it) {
    work.insert(work.end(), it.names.begin(), it.names.end());
    for (const auto& [gate, w] : it.gated) {
      if (reached.count(gate)) work.push_back(w);
      else waiting[gate].push_back(w);
    }
  };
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
    if (it.kind == Kind::Kept) take(it);
  }
  std::vector<bool> keep(items.size(), false);
  while (!work.empty()) {
    const std::string_view w = work.back();
    work.pop_back();
    if (!reached.insert(w).second) continue;
    if (auto f = waiting.find(w); f != waiting.end()) {
      work.insert(work.end(), f->second.begin(), f->second.end());
      waiting.erase(f);
    }
    for (auto* table : {&owned, &macros}) {
      auto f = table->find(w);
      if (f == table->end()) continue;
      for (size_t k : f->second) {
        keep[k] = true;
        take(items[k]);
      }
    }
  }
  // The kept items, without the sections whose names nothing reached (sections come in the
  // order of the text, each inside one item).
  std::string out;
  out.reserve(unit.size());
  const std::vector<Section>& sections = reader.sections();
  size_t next = 0;
  for (size_t k = 0; k < items.size(); ++k) {
    const Item& it = items[k];
    size_t at = it.begin;
    for (; next < sections.size() && sections[next].begin < it.end; ++next) {
      if (it.kind == Kind::Owned && !keep[k]) continue;
      const std::vector<std::string_view>& gates = sections[next].gates;
      if (std::any_of(gates.begin(), gates.end(), [&](std::string_view g) { return reached.count(g) > 0; })) continue;
      out.append(unit.substr(at, sections[next].begin - at));
      at = sections[next].end;
    }
    if (it.kind != Kind::Owned || keep[k]) out.append(unit.substr(at, it.end - at));
  }
  return out;
}

}  // namespace zorv::C_backend::Unit_prune
