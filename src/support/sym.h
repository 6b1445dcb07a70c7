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
#include <type_traits>

namespace zorv {

class Interned_text;

class Sym {
 public:
  Sym();  // the empty string
  explicit Sym(std::string_view text);
  Sym(const char* text) : Sym(std::string_view(text)) {}
  Sym(const std::string& text) : Sym(std::string_view(text)) {}
  // The Sym of a text interned already: no lookup.
  inline Sym(const Interned_text& text);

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
  friend class Interned_text;
};

// A text kept interned (one word; equal texts share one copy for the life of the process)
// that reads as the `const std::string&` it points to: the text of a token and the names of
// the surface tree. Copying one copies a word, two compare by address, and its Sym is taken
// without interning it again.
class Interned_text {
 public:
  Interned_text() : s_(Sym().s_) {}
  Interned_text(std::string_view text) : s_(Sym(text).s_) {}
  Interned_text(const std::string& text) : s_(Sym(text).s_) {}
  Interned_text(const char* text) : s_(Sym(text).s_) {}
  explicit Interned_text(Sym text) : s_(text.s_) {}

  const std::string& str() const { return *s_; }
  operator const std::string&() const { return *s_; }
  operator std::string_view() const { return *s_; }
  std::string_view view() const { return *s_; }
  Sym sym() const { return Sym(s_); }
  const char* data() const { return s_->data(); }
  const char* c_str() const { return s_->c_str(); }
  size_t size() const { return s_->size(); }
  size_t length() const { return s_->size(); }
  bool empty() const { return s_->empty(); }
  char operator[](size_t i) const { return (*s_)[i]; }
  char front() const { return s_->front(); }
  char back() const { return s_->back(); }
  std::string::const_iterator begin() const { return s_->begin(); }
  std::string::const_iterator end() const { return s_->end(); }
  std::string substr(size_t pos = 0, size_t n = std::string::npos) const { return s_->substr(pos, n); }
  template <typename... A>
  size_t find(A&&... a) const { return s_->find(std::forward<A>(a)...); }
  template <typename... A>
  size_t rfind(A&&... a) const { return s_->rfind(std::forward<A>(a)...); }
  template <typename... A>
  size_t find_first_of(A&&... a) const { return s_->find_first_of(std::forward<A>(a)...); }
  template <typename... A>
  size_t find_last_of(A&&... a) const { return s_->find_last_of(std::forward<A>(a)...); }
  template <typename... A>
  int compare(A&&... a) const { return s_->compare(std::forward<A>(a)...); }
  bool starts_with(std::string_view p) const { return view().starts_with(p); }
  bool starts_with(char c) const { return view().starts_with(c); }
  bool ends_with(std::string_view p) const { return view().ends_with(p); }
  bool ends_with(char c) const { return view().ends_with(c); }

  // Against another text (a template, so that a literal or a string is never converted to
  // an Interned_text to be compared: it is compared as a string_view).
  template <typename T>
    requires std::is_same_v<T, Interned_text>
  friend bool operator==(const Interned_text& a, const T& b) {
    return a.s_ == b.s_;
  }
  // In line, byte by byte: most texts compared are a keyword's, a symbol's, a delimiter's or
  // a short name's few bytes, and a library call for each would cost more than the comparison.
  friend bool operator==(const Interned_text& a, std::string_view b) {
    const std::string& s = *a.s_;
    if (s.size() != b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
      if (s[i] != b[i]) return false;
    return true;
  }
  // Ordered by bytes, as strings are.
  template <typename T>
    requires std::is_same_v<T, Interned_text>
  friend std::strong_ordering operator<=>(const Interned_text& a, const T& b) {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const Interned_text& a, std::string_view b) { return a.view() <=> b; }
  template <typename T>
    requires std::is_same_v<T, Interned_text>
  friend std::string operator+(const Interned_text& a, const T& b) {
    return a.str() + b.str();
  }
  friend std::string operator+(const Interned_text& a, std::string_view b) {
    std::string r = a.str();
    r += b;
    return r;
  }
  friend std::string operator+(std::string_view a, const Interned_text& b) {
    std::string r(a);
    r += b.str();
    return r;
  }
  friend std::ostream& operator<<(std::ostream& os, const Interned_text& t) { return os << t.str(); }

  // Stable for the life of the process: the hash of the interned address.
  size_t hash() const { return std::hash<const void*>()(s_); }

 private:
  const std::string* s_;
  friend class Sym;
};

inline Sym::Sym(const Interned_text& text) : s_(text.s_) {}

}  // namespace zorv

template <>
struct std::hash<zorv::Sym> {
  size_t operator()(zorv::Sym s) const noexcept { return s.hash(); }
};

template <>
struct std::hash<zorv::Interned_text> {
  size_t operator()(const zorv::Interned_text& t) const noexcept { return t.hash(); }
};
