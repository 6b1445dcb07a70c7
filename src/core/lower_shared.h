// Small pieces shared by the Core lowering passes (array births, list iteration,
// dictionary resolution, guard cascades, pure blocks).
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/core_term.h"

namespace zorv::Lower {

// Literals, variables and holes (dictionary holes included): a rewrite keeps them as they are.
inline bool is_leaf(const CoreTerm& t) {
  const auto& k = t->kind;
  return std::holds_alternative<Kind::IntLit>(k) || std::holds_alternative<Kind::DoubleLit>(k) ||
         std::holds_alternative<Kind::CharLit>(k) || std::holds_alternative<Kind::StringLit>(k) ||
         std::holds_alternative<Kind::Var>(k) || std::holds_alternative<Kind::DictHole>(k) ||
         std::holds_alternative<Kind::Hole>(k);
}

// The same on a typed program, where no Known node remains: meeting one is a compiler bug.
inline bool is_typed_leaf(const CoreTerm& t) {
  if (const auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  return is_leaf(t);
}

// A Handle with every body rewritten: the value clause first, then the operation clauses in
// order, then the handled body (callers that number things depend on this order).
// `on_value(const ValueClause&)`, `on_clause(const HandlerClause&)` and `on_body(const CoreTerm&)`
// each return the new body.
template <class OnValue, class OnClause, class OnBody>
Kind::Handle map_handle(const Kind::Handle& h, OnValue&& on_value, OnClause&& on_clause, OnBody&& on_body) {
  std::optional<ValueClause> vc;
  if (h.value) vc = ValueClause{h.value->binder, on_value(*h.value)};
  std::vector<HandlerClause> cls;
  cls.reserve(h.clauses.size());
  for (const auto& cl : h.clauses) {
    HandlerClause n = cl;
    n.body = on_clause(cl);
    cls.push_back(std::move(n));
  }
  CoreTerm body = on_body(h.body);
  return Kind::Handle{std::move(body), std::move(cls), std::move(vc)};
}

}  // namespace zorv::Lower
