// Core nodes made by elaboration, straight from their case (`Kind::App{...}`, `Pat::Con{...}`):
// elaboration makes most of a program's nodes, and the case is moved into its node once,
// where Core::mk and Core::mk_pat, taking the whole variant by value, move it at every call
// on the way.
#pragma once

#include <utility>

#include "core/core_term.h"

namespace zorv::Elaborator {

template <typename Case>
CoreTerm core_at(Case&& k, const Span& span) {
  return make_rc<TermNode>(std::forward<Case>(k), span);
}

template <typename Case>
CorePattern pat_at(Case&& p, const Span& span) {
  return make_rc<PatNode>(std::forward<Case>(p), span);
}

}  // namespace zorv::Elaborator
