// Specialisation of recursive functions: a call of a recursive top-level function that
// passes a known function, a closed lambda (or a local name bound to one) or a dictionary
// record in some parameter becomes a call of a copy of the callee with that parameter gone
// and the value substituted, so a loop over a known function no longer calls through a
// parameter. Call sites with the same static arguments share one copy (keyed by callee and
// static names); closed lambdas are hoisted into top-level bindings keyed by their canonical
// text, so equal lambdas written at several places share one binding and one copy. The
// copies made from one root function are bounded by the level's third tuning number.
// A function that does not recurse is copied at its known dictionary arguments only (a
// wrapper such as `List.sum` that passes a method on to `List.foldl`); inside a copy, a
// match of a known dictionary record takes its fields at once, so the methods it passes on
// are known functions in the same run.
//
// ZORV_NO_SPEC_RECURSIVE exactly "1" switches the pass off (read at every run).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/opt_level.h"
#include "core/core_term.h"

namespace zorv::Spec_recursive {

struct Options {
  // Dictionary specialisation of the closing simplification.
  bool dicts = true;
  Opt_level::Params params = Opt_level::params(Opt_level::balanced);
  // Lazy-list mode (the C generator's first run): partial applications and lambdas over
  // local variables count as static, methods of LazyList dictionaries are inlined, and
  // functions typed with LazyList are never copied.
  bool lazy_spec = false;
  // Replaces the closing simplification when given.
  std::function<CoreTerm(const CoreTerm&)> post;
};

// The program with its copies, simplified again; the input itself when nothing changed.
CoreTerm run(const CoreTerm& program, const Options& options = {});
bool disabled();
bool ty_mentions_lazylist(const CoreType& t);

// A text that two terms share exactly when they differ only in bound names, spans and node
// types. An in-memory key: never shown.
std::string canon(const CoreTerm& t);
std::string prim_key(const CorePrim& p);

}  // namespace zorv::Spec_recursive
