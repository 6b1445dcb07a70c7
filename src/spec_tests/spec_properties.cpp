// Property trials: the trial function of a claim, the seeded loop over it, the replay of a
// crash from scratch, the shrinking of a failing input and the verdicts.
#include "spec_tests/spec_properties.h"

#include <cstdlib>
#include <iostream>
#include <unordered_map>

#include "common/content_memo.h"
#include "core/core_type.h"
#include "eval/pp_value.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "sealed/oracle_resolve.h"
#include "spec_tests/relocate.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Spec_runner {

namespace CT = Spec_claim_text;

namespace {

// Shared by the whole process and reached through properties_state(): harness_imports fills it and
// reset_harness_imports empties it.
struct Properties_state {
  std::unordered_map<std::string, std::string> harness_imports;  // MD5 of a source -> its import lines
};
Properties_state& properties_state() {
  static Properties_state s;
  return s;
}

// A decimal seed as an argument: negative ones in parentheses.
std::string seed_text(int64_t seed) {
  // The text is pasted after a function name as one argument: 7 stays 7, while -5 becomes (-5) so
  // that the minus sign cannot be read as an operator.
  return seed < 0 ? "(" + std::to_string(seed) + ")" : std::to_string(seed);
}

// Strips a single Lazy layer; other types come back as they are. Types go through it before they
// are printed into generated annotations or tested for being an arrow.
CoreType unlazy(const CoreType& t) {
  const auto* lazy = std::get_if<Ty::Lazy>(&t->desc);
  return lazy ? lazy->type : t;
}

// `base` is source text, either a seed literal or the name __base, and the index gives binder i
// its own seed expression. The trial lambda, inputs_at and shrink_failure all build a binder's
// argument here, so a reported input is drawn the same way as in the trial that failed.
std::string generated(const CoreType& type, const std::string& base, size_t i) {
  return gen_arg(type, seed_expr_s(base, int(i)));
}

// The kind is tested first, because the key and arity are read as those of a constructor. Checking
// the arity here lets run_trials index con_args() right after a match.
bool con_named(Value v, std::string_view name, uint32_t arity) {
  return v.is(VKind::Con) && v.con_key().view() == name && v.con_arity() == arity;
}

// With no connector written, the label is the UTF-8 text of the ≡ sign.
std::string connector_label(const SpecProperty& p) {
  return p.connector.empty() ? std::string("\xE2\x89\xA1") : p.connector;
}

// Escapes what would end or alter a string literal, since judged_body puts the result between
// double quotes: a"b becomes a\"b.
std::string quoted_label(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Span property_line_span(const std::string& file, const SpecProperty& p) {
  return line_span(file, p.line).value_or(Span::none);
}

// Picks a verdict by what the diagnostics say about unbound names, relative to the test's subject.
// `fallback` is returned when the classification is Other, so the caller passes the verdict it
// wants for an ordinary error.
PropertyVerdict unbound_verdict(const Spec_blocking::TestSubject& subject, const std::vector<Diagnostic>& diagnostics,
                                const PropertyVerdict& fallback) {
  return std::visit(overloaded{[&](const Spec_blocking::Other&) { return fallback; },
                               [](const Spec_blocking::Pending& x) { return PropertyVerdict(Prop::Pending{x.names}); },
                               [](const Spec_blocking::Blocked& x) {
                                 return PropertyVerdict(Prop::BlockedUnbound{x.names});
                               },
                               [](const Spec_blocking::No_reference& x) {
                                 return PropertyVerdict(Prop::NoReference{x.names});
                               }},
                    Spec_blocking::classify_unbound(subject, diagnostics));
}

// The value of an expression after the source, printed; none when it does not evaluate.
std::optional<std::string> eval_at(const Env& env, const RunLimits& limits, const std::string& file,
                                   const std::string& source, const std::string& expr, bool display = false) {
  // An evaluation error and an exception thrown while printing both end as nullopt, so a caller
  // needs one fallback for both.
  Result<Value, Eval_error> r = eval_expr(env, limits, file, source, expr);
  if (!r.ok()) return std::nullopt;
  try {
    // The to_string form is the one shrink_failure splices back into source as an argument; the
    // display form is for the reader of the verdict.
    return display ? Pp_value::to_display(r.value()) : Pp_value::to_string(r.value());
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<std::string> names_of(const SpecProperty& p) {
  std::vector<std::string> out;
  for (const PropertyBinder& b : p.binders) out.push_back(b.name);
  return out;
}

// The binders' inputs at a seed: each generated value, printed.
std::vector<Input> inputs_at(const Env& env, const RunLimits& limits, const std::string& file,
                             const std::string& source, const SpecProperty& p, const std::vector<CoreType>& types,
                             int64_t seed) {
  std::vector<Input> out;
  for (size_t i = 0; i < p.binders.size() && i < types.size(); ++i) {
    std::optional<std::string> v =
        eval_at(env, limits, file, source, generated(types[i], seed_text(seed), i), /*display=*/true);
    // When the value cannot be shown, the first half of the Input is empty and the binder's name
    // takes the second half, so the binder is still listed.
    if (v) out.emplace_back(p.binders[i].name, *v);
    else out.emplace_back(std::nullopt, p.binders[i].name);
  }
  return out;
}

// Shrinks the input of a failing seed one binder at a time, then evaluates both sides on it.
Prop::Failed shrink_failure(const Env& env, const RunLimits& limits, const std::string& file,
                            const std::string& source, const SpecProperty& p, const std::vector<CoreType>& types,
                            int64_t seed) {
  const std::vector<std::string> names = names_of(p);
  // Holds one argument expression per binder. They start as generator calls at the failing seed
  // and are replaced by typed literals as shrinking succeeds.
  std::vector<std::string> current;
  for (size_t i = 0; i < types.size(); ++i)
    current.push_back(generated(types[i], seed_text(seed), i));
  // The annotation keeps the binder's type once the generator call, which carried it, has been
  // replaced by a bare printed value.
  auto typed = [&](size_t i, const std::string& v) {
    return strf("(%s : %s)", v.c_str(), Core::pp_ty(unlazy(types[i])).c_str());
  };
  // The claim as a function of its binders. judged_body makes it True where the guard fails, so an
  // input outside the guard does not count as a counterexample while shrinking.
  const std::string judge = p.scope.prefix + curry_lambda(names, judged_body(p));
  for (size_t i = 0; i < current.size(); ++i) {
    std::string applied = judge;
    // Binder i is the unknown and the others stay fixed. With two binders the first round applies
    // the judge to __cand and the second generator call, and the second round to the shrunk first
    // value and __cand.
    for (size_t j = 0; j < current.size(); ++j) {
      applied += " ";
      applied += j == i ? std::string("__cand") : current[j];
    }
    // The value to shrink is drawn with the seed expression that generated() uses for this binder,
    // so the search starts from the failing input.
    const std::string expr =
        strf("shrinkCounterexample (\\__cand -> %s) (runGen 30 %s (arbitrary : Gen (%s)))", applied.c_str(),
             seed_expr_s(seed_text(seed), int(i)).c_str(), Core::pp_ty(unlazy(types[i])).c_str());
    // If the shrinker does not evaluate or its result cannot be printed, the binder keeps its
    // generator call and the remaining binders are still tried.
    if (std::optional<std::string> v = eval_at(env, limits, file, source, expr)) current[i] = typed(i, *v);
  }
  Prop::Failed out;
  for (size_t i = 0; i < current.size(); ++i) {
    std::optional<std::string> v = eval_at(env, limits, file, source, current[i], /*display=*/true);
    if (v) out.inputs.emplace_back(names[i], *v);
    else out.inputs.emplace_back(std::nullopt, names[i]);
  }
  // Evaluates one side of the claim on the final arguments. A claim without binders is only
  // parenthesised, as there is no lambda to apply, and a side that cannot be evaluated is shown as
  // "?".
  auto side = [&](const std::string& text) {
    std::string expr;
    if (names.empty()) {
      expr = p.scope.prefix + "(" + text + ")";
    } else {
      expr = p.scope.prefix + curry_lambda(names, text);
      for (const std::string& c : current) expr += " " + c;
    }
    return eval_at(env, limits, file, source, expr, /*display=*/true).value_or("?");
  };
  std::visit(overloaded{[&](const Spec_block::Equiv& e) {
                          out.left = side(e.lhs);
                          out.right = side(e.rhs);
                        },
                        [&](const Spec_block::Holds& h) {
                          // A boolean claim has no second expression, so its right side is the
                          // fixed text True and the flag marks the failure as boolean.
                          out.left = side(h.prop);
                          out.right = "True";
                          out.boolean = true;
                        }},
             p.shape);
  return out;
}

// The variable only has to be set; its value is not looked at.
bool debug_harness() { return std::getenv("ZORV_HARNESS_DEBUG") != nullptr; }

}  // namespace

// Says whether a from-scratch replay replaces the crash that caused it. With any other result, a
// pass included, compute_property goes on to report the first run's crash.
bool replay_stands(const PropertyVerdict& replay) {
  return std::holds_alternative<Prop::Pending>(replay) || std::holds_alternative<Prop::TimedOut>(replay) ||
         std::holds_alternative<Prop::Crashed>(replay);
}

// The sum is done in unsigned arithmetic, so a large root wraps instead of overflowing a signed
// integer. Trial 0 uses the root itself; with root 42, trial 3 gets 42 + 3 * 7919 = 23799.
int64_t base_of(int64_t root, int64_t k) { return int64_t(uint64_t(root) + 7919u * uint64_t(k)); }

// Runs trials until one of them decides the verdict or a limit is reached. `trial` must return
// Nothing for a discarded input or Just a pair of the two sides, the shape property_trial_lambda
// produces. Exceptions are caught around comparing and printing, not around the call to `trial`.
TrialRun run_trials(int64_t required, const std::function<Diagnostic(const std::string&)>& on_exception,
                    const std::function<Eval::Eval_result(int64_t)>& trial) {
  const int64_t max_discards = Oracle_resolve::property_max_discards();
  const int64_t root = Oracle_resolve::property_seed();
  // k counts passes and discards together, so a discarded input also moves the run on to a new
  // seed.
  int64_t k = 0, passes = 0, discards = 0;
  for (;;) {
    // Tested before the discard limit, so a run that has its passes succeeds however many inputs
    // were discarded. The limit covers the whole run and is not reset by a pass.
    if (passes >= required) return Trial::Passed{passes};
    if (discards >= max_discards) return Trial::GaveUp{passes, discards};
    const int64_t seed = base_of(root, k);
    Eval::Eval_result r = trial(seed);
    if (!r.ok()) return Trial::Crash{seed, r.error()};
    const Value v = r.value();
    if (con_named(v, "Nothing", 0)) {
      ++k;
      ++discards;
      continue;
    }
    // The shape is checked before the two sides are taken out by index; anything other than Just a
    // pair ends the run as Malformed.
    if (!con_named(v, "Just", 1) || !is_pair(v.con_args()[0])) return Trial::Malformed{};
    const Value l = v.con_args()[0].con_args()[0], rr = v.con_args()[0].con_args()[1];
    // Printing the two sides is inside the try as well, so a difference whose values cannot be
    // printed ends as Crash with this seed, not as Failed.
    try {
      const Spec_equal::Outcome o = Spec_equal::val_equal(l, rr);
      if (std::holds_alternative<Spec_equal::Same>(o)) {
        ++k;
        ++passes;
        continue;
      }
      if (std::holds_alternative<Spec_equal::Different>(o))
        return Trial::Failed{seed, Pp_value::to_string(l), Pp_value::to_string(rr)};
      const auto& inc = std::get<Spec_equal::Incomparable>(o);
      return Trial::Incomparable{inc.kind, inc.inside};
    } catch (const std::exception& e) {
      return Trial::Crash{seed, on_exception(e.what())};
    } catch (...) {
      return Trial::Crash{seed, on_exception("unknown exception")};
    }
  }
}

// Builds the claim as one boolean-style expression for the shrinker, unlike the trial lambda,
// which hands back both sides for run_trials to compare.
std::string judged_body(const SpecProperty& p) {
  std::string body = std::visit(
      overloaded{[&](const Spec_block::Equiv& e) {
                   return strf("prim.claimEqual \"%s\" (%s) (%s)", quoted_label(connector_label(p)).c_str(),
                               e.lhs.c_str(), e.rhs.c_str());
                 },
                 [&](const Spec_block::Holds& h) { return "(" + h.prop + ")"; }},
      p.shape);
  // A failing guard yields True, which makes the shrinker reject such candidates.
  if (p.guard) body = strf("if (%s) then %s else True", p.guard->c_str(), body.c_str());
  return body;
}

// Builds a function from a base seed to one trial's result. A guarded claim over x has roughly the
// form \__base -> (\(x : T) -> if (guard) then Just (l, r) else Nothing) applied to x's generator
// call. Without a guard the body is plain Just, so no trial is discarded.
ClaimText property_trial_lambda(const SpecProperty& p, const std::vector<CoreType>& types) {
  ClaimText body = CT::cat({CT::lit("Just "), claim_pair_t(p)});
  if (p.guard)
    body = CT::cat({CT::lit("if ("), CT::anchor(p.anchors, CT::guard(*p.guard)), CT::lit(") then Just "),
                    claim_pair_t(p), CT::lit(" else Nothing")});
  ClaimText applied = body;
  if (!p.binders.empty()) {
    std::vector<std::string> binders;
    for (size_t i = 0; i < p.binders.size() && i < types.size(); ++i)
      binders.push_back(strf("(%s : %s)", p.binders[i].name.c_str(), Core::pp_ty(unlazy(types[i])).c_str()));
    applied = curry_lambda_t(binders, body);
    // The seed here is the name __base and not a number, which lets one compiled function serve
    // all trials of the run.
    for (size_t i = 0; i < binders.size(); ++i) CT::append(applied, CT::lit(" " + generated(types[i], "__base", i)));
  }
  return CT::cat({CT::lit("(\\(__base : Int) -> " + p.scope.prefix), applied, CT::lit(")")});
}

// Returns the import lines that `source` still needs for the harness, or an empty string when it
// already has both.
std::string harness_imports(const Env& env, const std::string& file, const std::string& source) {
  const std::string key = Content_memo::md5(source);
  auto& memo = properties_state().harness_imports;
  if (auto it = memo.find(key); it != memo.end()) return it->second;
  bool gen = false, test = false;
  for (const SurfaceDecl& d : Pipeline::parse_decls_only(*env, file, source)) {
    const auto* i = std::get_if<Surface::DImport>(&d->desc);
    // Only a plain import counts. One with an alias, an exposing list or a hiding list may not
    // bring in the names generated code uses unqualified, so the plain import is added beside it.
    if (!i || i->decl.alias || i->decl.exposing || i->decl.hiding) continue;
    std::string path;
    for (const std::string& part : i->decl.path) {
      if (!path.empty()) path += ".";
      path += part;
    }
    gen = gen || path == "Data.Gen";
    test = test || path == "Data.Test";
  }
  std::string out;
  if (!gen || !test) {
    out = "\n";
    if (!gen) out += "import Data.Gen\n";
    if (!test) out += "import Data.Test\n";
  }
  // Bounds the memo: once it holds 17 entries it is emptied before the new one goes in. Results
  // are returned by value, so clearing does not affect earlier callers.
  if (memo.size() > 16) memo.clear();
  memo.emplace(key, out);
  return out;
}

void reset_harness_imports() { properties_state().harness_imports.clear(); }

std::optional<std::string> missing_arbitrary(const Env& env, const std::string& file, const std::string& source,
                                             const std::vector<CoreType>& types) {
  // Type-checks a generator call at a dummy seed for each type in turn and reports the first that
  // fails. It runs after a trial has failed to compile or has crashed, to give a more exact
  // reason.
  for (const CoreType& t : types)
    if (!infer_expr_ty(env, file, source, gen_arg(t, "0")).ok()) return Core::pp_ty(unlazy(t));
  return std::nullopt;
}

// Goes from cheap refusals to binder types, then compiles one trial function, loops over seeds and
// turns the TrialRun into a verdict. A crash may call this function once more with exact set.
PropertyVerdict compute_property(const Env& env, const RunLimits& limits, const std::string& file,
                                 const std::string& source, const SpecProperty& p, const Property_options& options) {
  const Spec_blocking::TestSubject subject = options.subject ? *options.subject : Spec_blocking::subject_fn(p.fn);
  if (p.untestable) return Prop::Untestable{*p.untestable};
  // Looks at the written type text, before any compilation. Function types that only inference
  // reveals are caught by the later check on `types`.
  for (const PropertyBinder& b : p.binders)
    if (contains_arrow(b.type_text)) return Prop::Untestable{"no Arbitrary for a function type"};
  // Offset where text appended after the source and its newline begins: a 10-byte source gives 11.
  // The relocation calls use it to bring diagnostics back to the property's line.
  const int64_t decl_end = int64_t(source.size()) + 1;
  // Binder types: the caller's, else inferred from the claim.
  std::vector<CoreType> types;
  if (options.types) {
    types = *options.types;
  } else {
    auto inferred = property_var_types(env, file, source, p);
    if (!inferred.ok()) {
      const std::vector<Diagnostic>& ds = inferred.error();
      // Unbound names are dealt with first, since they can mean that the subject is pending or
      // blocked and not that the claim is badly typed.
      if (!std::holds_alternative<Spec_blocking::Other>(Spec_blocking::classify_unbound(subject, ds)))
        return unbound_verdict(subject, ds, Prop::CouldNotEvaluate{});
      // Compiles the file without the claim. Errors found here belong to the file and are reported
      // in place of those from the claim's inference.
      Pipeline::CompileResult own = with_file_source_restored(file, [&] {
        return compile_strict(env, file, source, source + "\n", false, {});
      });
      std::vector<Diagnostic> file_errors;
      if (!own.ok())
        for (const Diagnostic& d : own.error())
          if (d.code != "E0021") file_errors.push_back(d);
      if (!file_errors.empty()) return unbound_verdict(subject, file_errors, Prop::TrialCompileFailed{file_errors});
      std::vector<Diagnostic> moved;
      // When the lambda text is available, diagnostics can be mapped into the claim itself;
      // otherwise they land on the property's line.
      const std::optional<ClaimText> lambda = property_types_lambda(p);
      for (const Diagnostic& d : ds)
        moved.push_back(lambda ? relocate_in_text(file, decl_end, *lambda, p.line, d)
                               : relocate_to_line(file, decl_end, p.line, d));
      return Prop::TrialCompileFailed{std::move(moved)};
    }
    types = inferred.value();
  }
  // Without binders, a free name in the claim probably stands for a variable nobody quantified,
  // hence Unquantified. With explain_unbound set, the names are classified against the subject
  // instead.
  if (p.binders.empty()) {
    std::vector<Diagnostic> ds = property_claim_diags(env, file, source, p);
    if (!ds.empty()) {
      const std::vector<std::string> unbound = Spec_blocking::unbound_names(ds);
      if (!unbound.empty() && !options.explain_unbound) return Prop::Unquantified{unbound};
      return unbound_verdict(subject, ds, Prop::TrialCompileFailed{ds});
    }
  }
  for (const CoreType& t : types)
    if (std::holds_alternative<Ty::Arrow>(unlazy(t)->desc)) return Prop::Untestable{"no Arbitrary for a function type"};

  // The trial stage.
  const ClaimText trial = property_trial_lambda(p, types);
  const std::string trial_text = CT::text(trial);
  const std::string full = source + "\n" + trial_text + "\n";
  if (debug_harness())
    std::cerr << "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90 HARNESS \xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\n"
              << full;
  if (debug_harness()) {
    std::string rule;
    for (int i = 0; i < 17; ++i) rule += "\xE2\x95\x90";
    std::cerr << rule << "\n";
  }
  const Span line_at = property_line_span(file, p);
  auto on_exception = [&](const std::string& what) { return engine_failure("engine_failure_verdict", line_at, what); };
  // A claim without binders draws no input from the seed, so further trials would repeat the
  // first.
  const int64_t required = p.binders.empty() ? 1 : Oracle_resolve::property_trials();
  // Warnings left from earlier work are drained before compiling, so the list taken afterwards
  // belongs to this compilation and owner_bypassed does not act on stale ones.
  TrialRun run = with_file_source_restored(file, [&]() -> TrialRun {
    (void)Pipeline::take_warnings();
    Pipeline::CompileResult r = compile_degraded(env, file, source, trial_text, full, options.exact, {{0, trial}});
    const std::vector<Diagnostic> warnings = Pipeline::take_warnings();
    if (!r.ok()) return Trial::CompileFailed{r.error()};
    // Checked before anything is evaluated: a bypassed owner ends the run even if the trials would
    // have passed.
    if (auto by = owner_bypassed(p.fn, warnings)) return Trial::Bypassed{by->first, by->second};
    Eval::Eval_result f = guarded_eval(r.value().program, limits);
    // The failure happened before a trial was chosen, so the root seed, which is also trial 0's
    // seed, stands in for it.
    if (!f.ok()) return Trial::Crash{Oracle_resolve::property_seed(), f.error()};
    const Value fn = f.value();
    return run_trials(required, on_exception, [&](int64_t seed) {
      const Value arg = Value::int_(seed);
      return guarded_apply(limits, fn, std::span<const Value>(&arg, 1));
    });
  });

  return std::visit(
      overloaded{
          [&](const Trial::Passed& x) -> PropertyVerdict { return Prop::Passed{x.passes}; },
          [&](const Trial::GaveUp& x) -> PropertyVerdict { return Prop::GaveUp{x.passes, x.discards}; },
          [&](const Trial::Bypassed& x) -> PropertyVerdict { return Prop::Bypassed{x.owner, x.winner}; },
          [&](const Trial::Malformed&) -> PropertyVerdict { return Prop::CouldNotEvaluate{}; },
          [&](const Trial::Incomparable& x) -> PropertyVerdict {
            return Prop::Incomparable{x.kind, x.inside, p.text, line_at};
          },
          [&](const Trial::Failed& x) -> PropertyVerdict {
            // Only the seed is carried over from the failed trial; the sides shown are evaluated
            // again on the shrunk input.
            return with_file_source_restored(
                file, [&] { return shrink_failure(env, limits, file, source, p, types, x.seed); });
          },
          [&](const Trial::CompileFailed& x) -> PropertyVerdict {
            std::vector<Diagnostic> moved;
            for (const Diagnostic& d : x.diagnostics) moved.push_back(relocate_to_line(file, decl_end, p.line, d));
            // A missing Arbitrary also shows up as a compile error in the generated text, so it is
            // tested first and reported as Untestable.
            if (std::optional<std::string> t = missing_arbitrary(env, file, source, types))
              return Prop::Untestable{"no Arbitrary for " + *t};
            return unbound_verdict(subject, moved, Prop::TrialCompileFailed{moved});
          },
          [&](const Trial::Crash& x) -> PropertyVerdict {
            const Diagnostic d = relocate_to_line(file, decl_end, p.line, x.diagnostic);
            const EvalOutcome outcome = eval_outcome(d);
            // Only a crash is replayed, not a timeout. Setting exact stops the recursion after one
            // level, and passing the types already found skips inference.
            if (!options.exact && std::holds_alternative<Crashed>(outcome)) {
              Property_options again = options;
              again.exact = true;
              again.types = types;
              again.subject = subject;
              PropertyVerdict second = compute_property(env, limits, file, source, p, again);
              if (replay_stands(second)) return second;
            }
            // Reached with the first run's diagnostic, when there was no replay or its verdict did
            // not stand.
            if (const auto* t = std::get_if<TimedOut>(&outcome)) return Prop::TimedOut{d, t->wall};
            if (std::optional<std::string> t = missing_arbitrary(env, file, source, types))
              return Prop::Untestable{"no Arbitrary for " + *t};
            // The crashing seed is used to regenerate and print the inputs, which are not shrunk
            // here.
            return Prop::Crashed{
                with_file_source_restored(file, [&] { return inputs_at(env, limits, file, source, p, types, x.seed); }),
                d};
          }},
      run);
}

}  // namespace zorv::Spec_runner
