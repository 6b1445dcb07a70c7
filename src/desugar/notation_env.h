// Notation: `notation` declarations compiled into entries that uses are matched against,
// and the environment of those entries. Three shapes compile: a keyword notation ("if" c
// "then" a "else" b), a parenthesised or bracketed one ("(" a "," b ")"), whose last
// parameter takes every remaining element when it has two or more, and none else. Infix
// notations (x "op" y) never enter the environment: the fixity environment takes them
// through `infix_form`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/plist.h"
#include "surface/surface.h"

namespace zorv {

// What a notation use begins with.
struct Head_paren {
  friend bool operator==(const Head_paren&, const Head_paren&) = default;
};
struct Head_bracket {
  friend bool operator==(const Head_bracket&, const Head_bracket&) = default;
};
struct Head_keyword {
  std::string text;  // the first word exactly as written
  friend bool operator==(const Head_keyword&, const Head_keyword&) = default;
};
using NotationHead = std::variant<Head_paren, Head_bracket, Head_keyword>;

struct CompiledNotation {
  NotationHead head;
  int arity = 0;          // fixed parameters
  bool variadic = false;  // the last parameter takes one or more further elements
  std::vector<std::string> params;  // arity of them, one more when variadic
  SurfaceExpr body;                 // the declaration's body, unchanged
};

// Newest first; adding makes a new list and leaves the old one as it was.
using NotationEnv = zorv::PList<CompiledNotation>;

namespace Notation {

struct NotInfix {};
// x op y stands for the application x y, or y x when flipped.
struct InfixApplication {
  std::string op;
  bool flipped;
};
struct InfixOther {
  std::string op;
};
using InfixForm = std::variant<NotInfix, InfixApplication, InfixOther>;

inline NotationEnv empty() { return NotationEnv(); }

// Nothing for a declaration that fits no shape (its uses are reported later, unexpanded).
std::optional<CompiledNotation> compile(const Surface::NotationDecl& decl);
NotationEnv add(const Surface::NotationDecl& decl, const NotationEnv& env);

// The notation a use with this head and n elements expands with: the first fixed-size
// candidate of arity n in environment order, else the first variadic one that takes n.
std::optional<CompiledNotation> find_matching(const NotationEnv& env, const NotationHead& head,
                                              int n);
// The same, pointing into env (valid while env lives).
const CompiledNotation* matching(const NotationEnv& env, const NotationHead& head, int n);

InfixForm infix_form(const Surface::NotationDecl& decl);

// The first n elements and the rest, both in order.
template <typename T>
std::pair<std::vector<T>, std::vector<T>> split_at(size_t n, const std::vector<T>& xs) {
  const size_t k = n < xs.size() ? n : xs.size();
  return {std::vector<T>(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(k)),
          std::vector<T>(xs.begin() + static_cast<std::ptrdiff_t>(k), xs.end())};
}

}  // namespace Notation
}  // namespace zorv
