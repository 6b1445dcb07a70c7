// Equation shapes: pattern counts of a definition's equations against each other and the
// signature.
// diag-keys: E0099 too_many_patterns arity_mismatch.
#include "elaborator/equation_shapes.h"

#include <algorithm>
#include <map>

namespace zorv::Equation_shapes {

// Compares the pattern counts of one definition's equations and reports at most one diagnostic.
// check first holds each count against the signature, then the counts against each other, picks a
// reference count and blames the first equation that departs from it. pats_span supplies the place
// to point at, and error packs place, key and slots into the one-element list that check returns.
ErrValue<std::vector<Diagnostic>> error(std::vector<DiagnosticLabel> secondary, const Span& span, std::string key,
                                        Slots slots) {
  Diagnostic d = Diagnostic::make("E0099", std::move(key), Severity::Error, span, std::move(slots));
  d.secondary = std::move(secondary);
  return Err(std::vector<Diagnostic>{std::move(d)});
}

Span pats_span(const std::vector<SurfacePattern>& patterns, const SurfaceExpr& rhs) {
  if (patterns.empty()) return rhs->span;
  return Span::merge(patterns.front()->span, patterns.back()->span);
}

Result<void, std::vector<Diagnostic>> check(std::string_view name, std::optional<int> arity,
                                            const std::vector<Equation>& equations) {
  const std::string fn(name);
  auto count = [](const Equation& e) { return static_cast<int>(e.first.size()); };
  if (arity) {
    // Only an excess is an error here: with arity 2, equations of one pattern each pass, provided
    // they all agree.
    for (const Equation& e : equations)
      if (count(e) > *arity)
        return error({}, pats_span(e.first, e.second), "too_many_patterns",
                     {{"name", fn}, {"npats", std::to_string(count(e))}, {"nsig", std::to_string(*arity)}});
  }
  if (equations.empty()) return {};
  const int c1 = count(equations.front());
  if (std::all_of(equations.begin(), equations.end(), [&](const Equation& e) { return count(e) == c1; })) return {};

  std::map<int, int> freq;  // ascending counts
  for (const Equation& e : equations) ++freq[count(e)];
  int m = c1;
  if (arity && freq.count(*arity)) {
    m = *arity;
  } else {
    // The most frequent count wins: 2, 1, 1 gives m = 1 and blames the first equation.
    int held = c1;
    for (const auto& [c, f] : freq)
      if (f > freq[held]) held = c;
    int sharing = 0;
    for (const auto& [c, f] : freq)
      if (f == freq[held]) ++sharing;
    // A tie for the highest frequency falls back on the first equation: counts 1, 2 give m = 1 and
    // blame the second.
    m = sharing == 1 ? held : c1;
  }
  const Equation* faulty = nullptr;
  const Equation* reference = nullptr;
  for (const Equation& e : equations) {
    if (!faulty && count(e) != m) faulty = &e;
    if (!reference && count(e) == m) reference = &e;
  }
  const std::string ms = std::to_string(m);
  std::vector<DiagnosticLabel> labels;
  if (reference)
    labels.push_back(Diagnostic::labelled(pats_span(reference->first, reference->second), "",
                                          std::string("arity_reference"), {{"name", fn}, {"m", ms}}));
  // faulty is set by now: the counts are known to differ, so some equation departs from m.
  return error(std::move(labels), pats_span(faulty->first, faulty->second), "arity_mismatch",
               {{"name", fn}, {"n", std::to_string(count(*faulty))}, {"m", ms}});
}

}  // namespace zorv::Equation_shapes
