// Sym: an interned byte string. Equality is one pointer comparison; ordering compares the
// bytes, never the interning order, so sorted output never depends on what was seen first.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zorv {

class Sym {
 public:
  Sym();  // the empty string
  explicit Sym(std::string_view text);
  Sym(const char* text) : Sym(std::string_view(text)) {}
  Sym(const std::string& text) : Sym(std::string_view(text)) {}

  // The Sym of text when it was interned already, without interning it: a lookup of a name
  // that may not exist leaves no entry behind.
  static std::optional<Sym> find(std::string_view text);

  const std::string& str() const { return *s_; }
  std::string_view view() const { return *s_; }
  const char* c_str() const { return s_->c_str(); }
  size_t size() const { return s_->size(); }
  bool empty() const { return s_->empty(); }

  friend bool operator==(Sym a, Sym b) { return a.s_ == b.s_; }
  friend std::strong_ordering operator<=>(Sym a, Sym b) {
    if (a.s_ == b.s_) return std::strong_ordering::equal;
    int c = a.s_->compare(*b.s_);
    return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  friend bool operator==(Sym a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, Sym s) { return os << s.str(); }

  // Stable for the life of the process: the hash of the interned address.
  size_t hash() const { return std::hash<const void*>()(s_); }

 private:
  explicit Sym(const std::string* s) : s_(s) {}
  const std::string* s_;
};

}  // namespace zorv

template <>
struct std::hash<zorv::Sym> {
  size_t operator()(zorv::Sym s) const noexcept { return s.hash(); }
};
