// Core::each_pat_var: calls f on every variable a pattern binds, in the order `pat_vars`
// lists them (left to right, an `as` name before the variables of its pattern), without
// building the list.
#pragma once

#include "core/core_term.h"
#include "support/overloaded.h"

namespace zorv::Core {

template <typename F>
void each_pat_var(const CorePattern& p, F&& f) {
  check_depth(p->span);
  std::visit(overloaded{
                 [&](const Pat::Var& x) { f(x.binder.name); },
                 [&](const Pat::As& x) {
                   f(x.name);
                   each_pat_var(x.pattern, f);
                 },
                 [&](const Pat::Con& x) {
                   for (const CorePattern& a : x.args) each_pat_var(a, f);
                 },
                 [&](const Pat::Cons& x) {
                   each_pat_var(x.head, f);
                   each_pat_var(x.tail, f);
                 },
                 [&](const Pat::Succ& x) { each_pat_var(x.pred, f); },
                 [&](const Pat::Annot& x) { each_pat_var(x.pattern, f); },
                 [](const Pat::Wild&) {},
                 [](const Pat::Zero&) {},
                 [](const Pat::EmptyString&) {},
                 [](const Pat::IntLit&) {},
                 [](const Pat::DecimalLit&) {},
                 [](const Pat::StringLit&) {},
                 [](const Pat::CharLit&) {},
             },
             p->desc);
}

}  // namespace zorv::Core
