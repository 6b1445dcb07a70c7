// `test "…"` blocks through the harness of Data.Test: the program text, the drive of its
// step function and the reading of what it answers.
#include "spec_tests/spec_harness.h"

#include <algorithm>
#include <cctype>

#include "errors/print.h"
#include "eval/pp_value.h"
#include "pipeline/pipeline.h"
#include "sealed/oracle_resolve.h"
#include "spec_tests/relocate.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "support/text.h"

namespace zorv::Spec_runner {

namespace CT = Spec_claim_text;

namespace {

bool con_is(Value v, std::string_view key) { return v.is(VKind::Con) && v.con_key().view() == key; }

// The elements of a list value (stops at anything that is not a cons cell).
std::vector<Value> list_elems(Value v) {
  std::vector<Value> out;
  while (v.is(VKind::Con) && v.con_arity() == 2 && v.con_key().view() == "::") {
    out.push_back(v.con_args()[0]);
    v = v.con_args()[1];
  }
  return out;
}

std::string text_of(Value v) { return v.is(VKind::String) ? std::string(v.as_str()) : Pp_value::to_string(v); }

// A value that is not a small Int reads as 0, so an odd count shows as 0 and does not fail the
// verdict.
int64_t int_of(Value v) { return v.is(VKind::Int) && v.is_small() ? v.small() : 0; }

// The property with the binder types its block's typing gives where none is written.
SpecProperty typed_in(const Env& env, const std::string& file, const std::string& decls, const SpecScope& scope,
                      const std::vector<Spec_block::DoItem>& before, const SpecProperty& p) {
  // Finds missing binder types by inference: a probe `do` block repeats the items before the
  // property, so names they bind are in scope, and ends by passing the property's lambda to
  // claimInput. The lambda's type is then the argument of the probe's type, and it is split into
  // binder types. On failure the property comes back unchanged, and the later compile of the
  // harness shows a real error.
  const std::optional<ClaimText> lambda = property_lambda(p);
  if (!lambda) return p;
  // A written type or a range counts as given; when no binder lacks both, the inference is
  // skipped.
  bool all_given = true;
  for (const PropertyBinder& b : p.binders)
    all_given = all_given && (b.gen_type || !std::holds_alternative<std::monostate>(b.range));
  if (all_given) return p;
  std::vector<Spec_block::DoItem> lines = before;
  lines.push_back(Spec_block::Text{CT::cat({CT::lit("claimInput (pure ("), *lambda, CT::lit("))")})});
  const ClaimText probe =
      CT::cat({CT::lit(scope.prefix + "(do\n"), CT::indent_lines(4, Spec_block::do_text(lines)), CT::lit(")")});
  auto t = infer_expr_ty(env, file, decls, CT::text(probe), probe);
  if (!t.ok()) return p;
  const auto* app = std::get_if<Ty::TApp>(&t.value()->desc);
  if (!app) return p;
  const std::vector<CoreType> types = property_tys_of_lambda_ty(p, app->arg);
  SpecProperty out = p;
  for (size_t i = 0; i < out.binders.size() && i < types.size(); ++i) {
    PropertyBinder& b = out.binders[i];
    if (b.gen_type || !std::holds_alternative<std::monostate>(b.range)) continue;
    const auto* lazy = std::get_if<Ty::Lazy>(&types[i]->desc);
    b.gen_type = Core::pp_ty(lazy ? lazy->type : types[i]);
  }
  return out;
}

DoVerdict unbound_do(const Spec_blocking::TestSubject& subject, const std::vector<Diagnostic>& diagnostics,
                     DoVerdict fallback) {
  return std::visit(overloaded{[&](const Spec_blocking::Other&) { return fallback; },
                               [](const Spec_blocking::Pending& x) { return DoVerdict(Do::Pending{x.names}); },
                               [](const Spec_blocking::Blocked& x) { return DoVerdict(Do::BlockedUnbound{x.names}); },
                               [](const Spec_blocking::No_reference& x) {
                                 return DoVerdict(Do::NoReference{x.names});
                               }},
                    Spec_blocking::classify_unbound(subject, diagnostics));
}

// The harness's final answer.
DoVerdict read_result(const std::string& file, int32_t line, Value r) {
  // Carries a count, then a list of (label, count) pairs; entries that are not pairs are left out.
  if (con_is(r, "CheckResult,Passed") && r.con_arity() == 2) {
    Do::Passed out{int_of(r.con_args()[0]), {}};
    for (Value e : list_elems(r.con_args()[1]))
      if (is_pair(e)) out.labels.emplace_back(text_of(e.con_args()[0]), int_of(e.con_args()[1]));
    return out;
  }
  // Argument 0 is not read; 1 is the list of inputs and 2 the message. Printing an input may
  // throw, which becomes a Crashed verdict on the test's line.
  if (con_is(r, "CheckResult,Falsified") && r.con_arity() == 3) {
    try {
      Do::Falsified out;
      for (Value e : list_elems(r.con_args()[1])) out.inputs.push_back(text_of(e));
      out.message = text_of(r.con_args()[2]);
      return out;
    } catch (const std::exception& e) {
      return Do::Crashed{engine_failure("engine_failure_verdict", line_span(file, line).value_or(Span::none), e.what())};
    } catch (...) {
      return Do::Crashed{
          engine_failure("engine_failure_verdict", line_span(file, line).value_or(Span::none), "unknown exception")};
    }
  }
  return Do::CouldNotEvaluate{};
}

// A statement of a block that draws an input: `name <- claimInput g` or `name <- forAll g`,
// at the block's own indentation.
struct Draw {
  size_t line;          // index among the body's lines
  size_t call;          // byte offset of `claimInput` or `forAll` in that line
  size_t call_length;
  std::string name;
};

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
bool ident_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '\''; }

std::optional<Draw> draw_of(const std::string& line, size_t indent, size_t index) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  // A deeper line is not a statement of the block itself, and a name has to start with a
  // lower-case letter or underscore, so `(a, b) <- forAll g` is not a draw.
  if (i != indent || i >= line.size() || !(std::islower(static_cast<unsigned char>(line[i])) || line[i] == '_'))
    return std::nullopt;
  size_t j = i;
  while (j < line.size() && ident_byte(line[j])) ++j;
  // For `  n <- forAll g` at indent 2 the name is `n`, the call starts at 7 and its length is 6.
  Draw d{index, 0, 0, line.substr(i, j - i)};
  while (j < line.size() && line[j] == ' ') ++j;
  if (line.compare(j, 2, "<-") != 0) return std::nullopt;
  j += 2;
  while (j < line.size() && line[j] == ' ') ++j;
  for (std::string_view call : {std::string_view("claimInput"), std::string_view("forAll")}) {
    if (line.compare(j, call.size(), call) == 0 && (j + call.size() == line.size() || !ident_byte(line[j + call.size()]))) {
      d.call = j;
      d.call_length = call.size();
      return d;
    }
  }
  return std::nullopt;
}

// The draws of a block's statements, in order. A draw made elsewhere (inside an `if`, a
// helper) is not among them; the caller then finds fewer draws than inputs and leaves the
// counterexample as it is.
std::vector<Draw> draws_of(const std::vector<std::string>& lines) {
  // The smallest indentation of a non-blank line; lines at 4, 6 and 4 give 4. If all lines are
  // blank it stays npos and nothing matches.
  size_t indent = std::string::npos;
  for (const std::string& l : lines) {
    size_t i = l.find_first_not_of(' ');
    if (i != std::string::npos) indent = std::min(indent, i);
  }
  std::vector<Draw> out;
  for (size_t k = 0; k < lines.size(); ++k)
    if (auto d = draw_of(lines[k], indent, k)) out.push_back(*d);
  return out;
}

// The block with every draw replaced by a fixed value (`claimFixedTo VALUE g`, which keeps the
// generator so that the value takes its type).
std::string fixed_body(std::vector<std::string> lines, const std::vector<Draw>& draws,
                       const std::vector<std::string>& values) {
  // `values` must have an entry for each draw; shrink_falsified checks the counts. `n <- forAll g`
  // with value `-1` becomes `n <- claimFixedTo (-1) g`, and the parentheses keep a value of
  // several words one argument.
  for (size_t i = draws.size(); i-- > 0;) {
    const Draw& d = draws[i];
    lines[d.line].replace(d.call, d.call_length, "claimFixedTo (" + values[i] + ")");
  }
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k) out += '\n';
    out += lines[k];
  }
  return out;
}

}  // namespace

// A falsified run's inputs shrunk, named after their binders.
DoVerdict shrink_falsified(const Env& env, const RunLimits& limits, const std::string& file,
                           const std::string& header, const ClaimText& body, const Do_options& options,
                           Do::Falsified falsified);

ClaimText do_body(const Env& env, const std::string& file, const std::string& header, const SpecScope& scope,
                  const Spec_block::DoBlock& block) {
  const std::string decls = header + harness_imports(env, file, header);
  std::vector<Spec_block::DoItem> done;
  for (const Spec_block::DoItem& item : block.items) {
    // Each property is typed against the items already done, so it sees the bindings above it and
    // not those below.
    if (const auto* p = std::get_if<Spec_block::Property>(&item))
      done.push_back(Spec_block::Property{typed_in(env, file, decls, scope, done, p->property)});
    else
      done.push_back(item);
  }
  return Spec_block::do_text(done);
}

ClaimText do_harness(const SpecScope& scope, bool trials, const ClaimText& body) {
  const int64_t n = trials ? Oracle_resolve::property_trials() : 1;
  // The text is a pair: the start state, and a function from a state to the result of one
  // checkStep. compute_do_text depends on that order. The body is indented so that it stays inside
  // the `do`.
  return CT::cat({CT::lit(scope.prefix + strf("(checkStart, \\(__st : Check) -> checkStep %lld %d %d (do\n",
                                                (long long)n, 30, 1)),
                  CT::indent_lines(4, body), CT::lit(") __st)")});
}

DoVerdict compute_do(const Env& env, const RunLimits& limits, const std::string& file, const std::string& header,
                     const Spec_block::DoBlock& block, const Do_options& options) {
  // Binder types are worked out here once; the exact replay and the shrinking reuse the finished
  // text through compute_do_text.
  return compute_do_text(env, limits, file, header, block.trial, do_body(env, file, header, options.scope, block),
                         options);
}

// Evaluates the harness to a start state and a step function, then applies the step until it
// reports an end. An evaluation failure leaves the lambda through `error` and is sorted after the
// file source is restored: an incomparable value first, then a limit hit, then a crash, which may
// lead to one exact replay.
DoVerdict compute_do_text(const Env& env, const RunLimits& limits, const std::string& file, const std::string& header,
                          bool trials, const ClaimText& body, const Do_options& options) {
  const Spec_blocking::TestSubject subject = options.subject ? *options.subject : Spec_blocking::subject_fn("");
  const std::string prelude = header + harness_imports(env, file, header);
  const ClaimText harness = do_harness(options.scope, trials, body);
  const std::string code = CT::text(harness);
  const int64_t at = int64_t(prelude.size()) + 1;
  auto relocate = [&](const Diagnostic& d) { return relocate_in_text(file, at, harness, options.line, d); };

  // When this is set, the CouldNotEvaluate returned along with it is a filler and is not read.
  std::optional<Diagnostic> error;
  DoVerdict verdict = with_file_source_restored(file, [&]() -> DoVerdict {
    (void)Pipeline::take_warnings();
    Pipeline::CompileResult r = compile_expr(env, file, prelude, code, options.exact, harness);
    const std::vector<Diagnostic> warnings = Pipeline::take_warnings();
    // Comes before the compile result is looked at, so a bypass warning wins over compile errors
    // as well.
    if (auto by = any_bypassed(warnings)) return Do::Bypassed{by->first, by->second};
    if (!r.ok()) {
      std::vector<Diagnostic> moved;
      for (const Diagnostic& d : r.error()) moved.push_back(relocate(d));
      return unbound_do(subject, r.error(), Do::TrialCompileFailed{moved});
    }
    Eval::Eval_result v = guarded_eval(r.value().program, limits);
    if (!v.ok()) {
      error = v.error();
      return Do::CouldNotEvaluate{};
    }
    if (!is_pair(v.value())) return Do::CouldNotEvaluate{};
    Value state = v.value().con_args()[0];
    const Value step = v.value().con_args()[1];
    // Each answer marked Running is itself the next state. Every step goes through guarded_apply
    // with the limits; the loop ends on Finished, a failure or a value of another shape.
    for (;;) {
      Eval::Eval_result next = guarded_apply(limits, step, std::span<const Value>(&state, 1));
      if (!next.ok()) {
        error = next.error();
        return Do::CouldNotEvaluate{};
      }
      const Value s = next.value();
      if (con_is(s, "Check,Finished")) {
        if (s.con_arity() != 1) return Do::CouldNotEvaluate{};
        return read_result(file, options.line, s.con_args()[0]);
      }
      if (!con_is(s, "Check,Running")) return Do::CouldNotEvaluate{};
      state = s;
    }
  });
  if (!error) {
    if (auto* f = std::get_if<Do::Falsified>(&verdict); f && options.shrink)
      return shrink_falsified(env, limits, file, header, body, options, std::move(*f));
    return verdict;
  }
  const Diagnostic& e = *error;
  // Asked before eval_outcome, which could count it as a crash and cause a replay. The spans are
  // replaced by the test's whole line; with no such line the diagnostic is passed on as it is.
  if (Spec_equal::is_diagnostic(e)) {
    const std::optional<Span> whole = line_span(file, options.line);
    if (!whole) return Do::Incomparable{e};
    return Do::Incomparable{map_diag_spans([&](const Span&) { return *whole; },
                                           [](const Span&) -> std::optional<Span> { return std::nullopt; }, e)};
  }
  const EvalOutcome outcome = eval_outcome(e);
  if (const auto* t = std::get_if<TimedOut>(&outcome)) return Do::TimedOut{relocate(e), t->wall};
  // Setting `exact` on the copy ends the recursion after one replay. The first diagnostic is
  // dropped in favour of what the replay says.
  if (!named_stub(e) && !options.exact) {
    Do_options again = options;
    again.exact = true;
    return compute_do_text(env, limits, file, header, trials, body, again);
  }
  return Do::Crashed{relocate(e)};
}

// Rewrites the block so that its draws take fixed values, lets the harness shrink each value, and
// runs the block once more on the outcome. Needs one draw statement per input, in the same order;
// the counts are compared, and a mismatch returns the counterexample as it came.
DoVerdict shrink_falsified(const Env& env, const RunLimits& limits, const std::string& file,
                           const std::string& header, const ClaimText& body, const Do_options& options,
                           Do::Falsified falsified) {
  const std::vector<std::string> lines = Text::split_line_copies(CT::text(body));
  const std::vector<Draw> draws = draws_of(lines);
  if (draws.empty() || draws.size() != falsified.inputs.size()) return falsified;
  const std::string prelude = header + harness_imports(env, file, header);
  // The values in source form, read back from the inputs the failing trial drew.
  std::vector<std::string> values = falsified.inputs;
  // Evaluates an expression and prints its value. A compile error, a failed evaluation or a throw
  // from the printer gives none, and the caller keeps the value it had.
  auto value_of = [&](const std::string& code) -> std::optional<std::string> {
    return with_file_source_restored(file, [&]() -> std::optional<std::string> {
      (void)Pipeline::take_warnings();
      Pipeline::CompileResult r = compile_expr(env, file, prelude, code, options.exact, CT::lit(code));
      (void)Pipeline::take_warnings();
      if (!r.ok()) return std::nullopt;
      Eval::Eval_result v = guarded_eval(r.value().program, limits);
      if (!v.ok()) return std::nullopt;
      try {
        return Pp_value::to_string(v.value());
      } catch (...) {
        return std::nullopt;
      }
    });
  };
  // Each input in turn, against the current values of the others, as properties are shrunk.
  for (size_t i = 0; i < draws.size(); ++i) {
    // The input under test becomes the lambda parameter `__cand` and the others keep their values:
    // for values 5 and 9 and i = 1 the draws read `claimFixedTo (5)` and `claimFixedTo (__cand)`,
    // and the shrinker starts from `(9)`.
    std::vector<std::string> with_cand = values;
    with_cand[i] = "__cand";
    const std::string block = CT::text(CT::indent_lines(4, CT::lit(fixed_body(lines, draws, with_cand))));
    const std::string code = options.scope.prefix + "(shrinkCounterexample (\\__cand -> claimPasses (do\n" + block +
                             ")) (" + values[i] + "))";
    // Stored at once, so the next inputs are shrunk against the new value.
    if (std::optional<std::string> v = value_of(code)) values[i] = *v;
  }
  // One run on the shrunk values gives their printed form and the claim's message.
  Do_options last = options;
  // Without this a falsified rerun would come back here and recurse.
  last.shrink = false;
  DoVerdict again = compute_do_text(env, limits, file, header, false, CT::lit(fixed_body(lines, draws, values)), last);
  Do::Falsified out = falsified;
  // Taken only if the rerun still fails with the same number of inputs; otherwise the first inputs
  // and message stay, and just the names are added.
  if (auto* f = std::get_if<Do::Falsified>(&again); f && f->inputs.size() == draws.size()) out = std::move(*f);
  out.names.clear();
  for (const Draw& d : draws) out.names.push_back(d.name);
  return out;
}

bool property_is_ranged(const SpecProperty& p) {
  // A guard decides first: a guarded property goes to compute_property even when its binders have
  // ranges.
  if (p.guard) return false;
  for (const PropertyBinder& b : p.binders)
    if (!std::holds_alternative<std::monostate>(b.range)) return true;
  return false;
}

ItemVerdict compute_property_verdict(const Env& env, const RunLimits& limits, const std::string& file,
                                     const std::string& header, const SpecProperty& p,
                                     const Property_options& options) {
  // A ranged property is rewritten as a `do` block and gives a DoVerdict; others take their
  // verdict from compute_property, so callers must handle both kinds.
  if (property_is_ranged(p)) {
    Do_options o;
    o.subject = options.subject;
    o.line = p.line;
    o.scope = p.scope;
    return compute_do(env, limits, file, header, Spec_block::do_of_property(p), o);
  }
  return compute_property(env, limits, file, header, p, options);
}

bool property_passes(const ItemVerdict& v) {
  if (const auto* t = std::get_if<PropertyVerdict>(&v)) return std::holds_alternative<Prop::Passed>(*t);
  return std::holds_alternative<Do::Passed>(std::get<DoVerdict>(v));
}

ItemVerdict compute_test(const Env& env, const RunLimits& limits, const std::string& file, const std::string& header,
                         const Spec_block::SpecTest& t, const Spec_blocking::TestSubject& subject) {
  if (const auto* d = std::get_if<Spec_block::Do>(&t.body)) {
    Do_options o;
    o.subject = subject;
    o.line = t.line;
    o.scope = t.scope;
    return compute_do(env, limits, file, header, d->block, o);
  }
  Property_options o;
  o.explain_unbound = true;
  o.subject = subject;
  return compute_property_verdict(env, limits, file, header, std::get<Spec_block::Property>(t.body).property, o);
}

// per_item is given the pieces it needs: the owner's name, the scope, a copy under another scope,
// the pass test and the run itself. The copy is taken by value, so `p` is not changed.
std::pair<ItemVerdict, Variant_result> property_in_variants(const Env& env, const RunLimits& limits,
                                                            const std::string& file, const std::string& header,
                                                            const Variants_table& variants, const SpecProperty& p,
                                                            const Spec_blocking::TestSubject& subject) {
  return per_item<SpecProperty, ItemVerdict>(
      variants, [](const SpecProperty& x) { return x.fn; }, [](const SpecProperty& x) { return x.scope; },
      [](SpecProperty x, const SpecScope& sc) {
        x.scope = sc;
        return x;
      },
      [](const ItemVerdict& x) { return property_passes(x); },
      [&](const SpecProperty& x) {
        Property_options o;
        o.subject = subject;
        return compute_property_verdict(env, limits, file, header, x, o);
      },
      p);
}

// compute_test takes the scope from the test for a `do` block and from the property for a property
// body, so a change of scope has to reach both.
std::pair<ItemVerdict, Variant_result> test_in_variants(const Env& env, const RunLimits& limits,
                                                        const std::string& file, const std::string& header,
                                                        const Variants_table& variants, const Spec_block::SpecTest& t,
                                                        const Spec_blocking::TestSubject& subject) {
  return per_item<Spec_block::SpecTest, ItemVerdict>(
      variants, [](const Spec_block::SpecTest& x) { return x.fn; },
      [](const Spec_block::SpecTest& x) { return x.scope; }, test_with_scope,
      [](const ItemVerdict& x) { return property_passes(x); },
      [&](const Spec_block::SpecTest& x) { return compute_test(env, limits, file, header, x, subject); }, t);
}

}  // namespace zorv::Spec_runner
