// Claim code of spec items, the operations that compile and run it, and the guard around
// every evaluation of code under test.
// diag-keys: E0100 engine_failure engine_failure_verdict.
#include "spec_tests/spec_claims.h"

#include <algorithm>

#include "core/core_type.h"
#include "pipeline/pipeline.h"
#include "spec_tests/relocate.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "support/text.h"

namespace zorv::Spec_runner {

namespace CT = Spec_claim_text;

namespace {
// Language of the messages built in this file. It is one value for the whole process, English
// until set_locale changes it, and texts already built keep their language.
struct Claims_state {
  errors::Locale locale = errors::Locale::En;
};
Claims_state& claims_state() {
  static Claims_state s;
  return s;
}

// Matches a bare named type only. An applied type such as Pair Int Bool has to be split into head
// and arguments first, as pair_parts does.
bool is_named(const CoreType& t, std::string_view name) {
  const auto* n = std::get_if<Ty::Named>(&t->desc);
  return n && n->name.view() == name;
}
}  // namespace

void set_locale(errors::Locale l) { claims_state().locale = l; }
errors::Locale locale() { return claims_state().locale; }

// ---- texts

std::vector<std::string> binder_texts(const SpecProperty& p) {
  // A binder n annotated with Int becomes "(n : Int)", and one without annotation stays "n". Both
  // forms can stand directly after the backslash of a lambda.
  std::vector<std::string> out;
  for (const PropertyBinder& b : p.binders)
    out.push_back(b.type_text ? strf("(%s : %s)", b.name.c_str(), b.type_text->c_str()) : b.name);
  return out;
}

// Builds the claim without guard or anchors. A Holds claim that was not parsed still yields code,
// through CT::stu with its raw text, so callers need no separate path for it.
ClaimText claim_typed_t(const SpecProperty& p) {
  return std::visit(overloaded{[&](const Spec_block::Equiv& e) { return CT::equiv_pair(p.connector, e.lhs, e.rhs); },
                               [&](const Spec_block::Holds& h) {
                                 return p.parsed ? CT::prop_bool(h.prop) : CT::stu(std::nullopt, "prop", h.prop);
                               }},
                    p.shape);
}

ClaimText claim_parts_t(const SpecProperty& p) {
  ClaimText c = claim_typed_t(p);
  // A guard g and claim c become the tuple "(g, c)", so the type of the result depends on whether
  // the property has a guard. Anchors are attached last, around the complete text.
  if (p.guard) c = CT::cat({CT::lit("("), CT::guard(*p.guard), CT::lit(", "), c, CT::lit(")")});
  return CT::anchor(p.anchors, std::move(c));
}

// Variant in which a Holds claim also has two sides: an unparsed one is paired with True by hand.
// The guard is left out here, unlike in claim_parts_t.
ClaimText claim_pair_t(const SpecProperty& p) {
  ClaimText c = std::visit(
      overloaded{[&](const Spec_block::Equiv& e) { return CT::equiv_pair(p.connector, e.lhs, e.rhs); },
                 [&](const Spec_block::Holds& h) {
                   return p.parsed ? CT::prop_pair(h.prop)
                                   : CT::cat({CT::lit("("), CT::stu(std::nullopt, "prop", h.prop), CT::lit(", True)")});
                 }},
      p.shape);
  return CT::anchor(p.anchors, std::move(c));
}

ClaimText property_claim_body(const SpecProperty& p) { return CT::cat({CT::lit(p.scope.prefix), claim_parts_t(p)}); }

// Binders x and y with claim c give "(\x -> \y -> c)". The first binder is outermost, so the
// argument types of the lambda come in binder order, which property_tys_of_lambda_ty relies on.
ClaimText curry_lambda_t(const std::vector<std::string>& binders, const ClaimText& claim) {
  ClaimText out = CT::lit("(");
  for (const std::string& b : binders) CT::append(out, CT::lit("\\" + b + " -> "));
  CT::append(out, claim);
  CT::append(out, CT::lit(")"));
  return out;
}

std::string curry_lambda(const std::vector<std::string>& binders, const std::string& body) {
  std::string out = body;
  // Wraps from the inside out, hence the reverse walk: the last binder is added first and ends up
  // innermost, giving the same nesting as curry_lambda_t.
  for (auto it = binders.rbegin(); it != binders.rend(); ++it) out = strf("\\%s -> %s", it->c_str(), out.c_str());
  return "(" + out + ")";
}

std::optional<ClaimText> property_lambda(const SpecProperty& p) {
  if (p.binders.empty()) return std::nullopt;
  return curry_lambda_t(binder_texts(p), claim_parts_t(p));
}

std::optional<ClaimText> property_types_lambda(const SpecProperty& p) {
  std::optional<ClaimText> l = property_lambda(p);
  if (!l) return std::nullopt;
  // The scope prefix goes in front of the whole lambda, not inside it. It belongs to the
  // ClaimText, so relocation counts its length too.
  return CT::cat({CT::lit(p.scope.prefix), *l});
}

// Seed "s" with n = 2 gives "(nextSeed (nextSeed s))"; with n = 0 the seed text comes back
// unchanged.
std::string seed_expr_s(const std::string& seed, int n) {
  std::string out = seed;
  for (int i = 0; i < n; ++i) out = strf("(nextSeed %s)", out.c_str());
  return out;
}

std::string gen_arg(const CoreType& type, const std::string& seed) {
  // One outer Lazy layer is removed before printing, so a lazy Bool and a plain Bool both ask for
  // "((gen : Int -> Bool) s)". Lazy types deeper inside stay as they are.
  const auto* lazy = std::get_if<Ty::Lazy>(&type->desc);
  return strf("((gen : Int -> %s) %s)", Core::pp_ty(lazy ? lazy->type : type).c_str(), seed.c_str());
}

// Position 0 says that the claim begins where the expression begins. An absent claim gives an
// empty list.
Positioned_claims claims_of(const std::optional<ClaimText>& claim) {
  if (!claim) return {};
  return {{0, *claim}};
}

// ---- compiling and running

Result<CoreType, std::vector<Diagnostic>> infer_expr_ty(const Env& env, const std::string& file,
                                                       const std::string& decls, const std::string& expr,
                                                       const std::optional<ClaimText>& claim,
                                                       const Positioned_claims& claims) {
  Positioned_claims all = claims_of(claim);
  all.insert(all.end(), claims.begin(), claims.end());
  return with_file_source_restored(file, [&]() -> Result<CoreType, std::vector<Diagnostic>> {
    // Only a success is accepted from the context compile. If it fails or is not available, the
    // strict compile below runs, and the errors reported are the strict ones.
    if (std::optional<Pipeline::CompileResult> r = ctx_compile(env, file, decls, expr, false, all); r && r->ok())
      return r->value().entry_type;
    Pipeline::CompileResult r = compile_strict(env, file, decls, decls + "\n" + expr + "\n", false, all);
    if (!r.ok()) return Err(r.error());
    return r.value().entry_type;
  });
}

Pipeline::CompileResult compile_expr(const Env& env, const std::string& file, const std::string& decls,
                                     const std::string& expr, bool optimize, const std::optional<ClaimText>& claim) {
  const Positioned_claims claims = claims_of(claim);
  // The context compile is tried for unoptimized code only. Unlike in infer_expr_ty, its answer is
  // final here even when it holds errors; the strict compile runs only when there is no answer at
  // all.
  if (!optimize)
    if (std::optional<Pipeline::CompileResult> r = ctx_compile(env, file, decls, expr, false, claims)) return *r;
  return compile_strict(env, file, decls, decls + "\n" + expr + "\n", optimize, claims);
}

Result<Value, Eval_error> eval_expr(const Env& env, const RunLimits& limits, const std::string& file,
                                    const std::string& decls, const std::string& expr, bool optimize,
                                    const std::optional<ClaimText>& claim) {
  // The two failures stay distinct for the caller: Compile_failed carries the list of compile
  // errors, Eval_failed the single diagnostic from the guarded evaluation.
  return with_file_source_restored(file, [&]() -> Result<Value, Eval_error> {
    Pipeline::CompileResult r = compile_expr(env, file, decls, expr, optimize, claim);
    if (!r.ok()) return Err(Eval_error(Compile_failed{r.error()}));
    Eval::Eval_result v = guarded_eval(r.value().program, limits);
    if (!v.ok()) return Err(Eval_error(Eval_failed{v.error()}));
    return v.value();
  });
}

Result<std::vector<CoreType>, std::vector<Diagnostic>> property_var_types(const Env& env, const std::string& file,
                                                                          const std::string& decls,
                                                                          const SpecProperty& p) {
  std::optional<ClaimText> lambda = property_types_lambda(p);
  // Without binders there is nothing to infer, and the result is a successful empty list, not an
  // error.
  if (!lambda) return std::vector<CoreType>{};
  // The lambda is passed both as the expression text and as a claim at position 0, so the two must
  // come from the same ClaimText.
  auto t = infer_expr_ty(env, file, decls, CT::text(*lambda), std::nullopt, {{0, *lambda}});
  if (!t.ok()) return Err(t.error());
  return property_tys_of_lambda_ty(p, t.value());
}

std::vector<Diagnostic> property_claim_diags(const Env& env, const std::string& file, const std::string& decls,
                                             const SpecProperty& p) {
  const ClaimText body = property_claim_body(p);
  const std::string text = CT::text(body);
  const Positioned_claims claims{{0, body}};
  return with_file_source_restored(file, [&]() -> std::vector<Diagnostic> {
    // As in infer_expr_ty, a success in the context settles the matter, and anything else is
    // decided by the strict compile.
    if (std::optional<Pipeline::CompileResult> r = ctx_compile(env, file, decls, text, false, claims); r && r->ok())
      return {};
    Pipeline::CompileResult r = compile_strict(env, file, decls, decls + "\n" + text + "\n", false, claims);
    if (r.ok()) return {};
    std::vector<Diagnostic> out;
    // Diagnostics with code E0021 are dropped, so the list can be empty although the compile
    // failed. The others move from their place after the declarations and newline to the
    // property's line.
    for (const Diagnostic& d : r.error())
      if (d.code != "E0021") out.push_back(relocate_in_text(file, int64_t(decls.size()) + 1, body, p.line, d));
    return out;
  });
}

// ---- types and values

std::optional<std::vector<CoreType>> peel_arrows(size_t n, const CoreType& t) {
  std::vector<CoreType> out;
  CoreType at = t;
  for (size_t i = 0; i < n; ++i) {
    const auto* a = std::get_if<Ty::Arrow>(&at->desc);
    if (!a) return std::nullopt;
    out.push_back(a->arg);
    at = a->result;
  }
  return out;
}

namespace {
// (first, second) of a pair type.
std::optional<std::pair<CoreType, CoreType>> pair_parts(const CoreType& t) {
  auto [head, args] = Core::ty_spine(t);
  // The argument count is checked first, so a partly applied Pair is refused and both indexes on
  // the next line are in range.
  if (args.size() != 2 || !is_named(head, "Pair")) return std::nullopt;
  return std::pair{args[0], args[1]};
}
}  // namespace

std::optional<CoreType> pair_component_ty(const CoreType& t) {
  if (auto p = pair_parts(t)) return p->first;
  return std::nullopt;
}

std::vector<std::optional<CoreType>> peel_tuple_tys(size_t n, const CoreType& t) {
  std::vector<std::optional<CoreType>> out;
  std::vector<CoreType> comps;
  CoreType at = t;
  size_t left = n;
  // Tuples are pairs nested to the right: with n = 3, Pair A (Pair B C) splits into A, B and C.
  // Stopping at one left keeps the last component whole even if it is itself a pair. A type with
  // too few pairs gives fewer than n entries.
  while (left > 1) {
    auto p = pair_parts(at);
    if (!p) break;
    comps.push_back(p->first);
    at = p->second;
    --left;
  }
  comps.push_back(at);
  for (const CoreType& c : comps) {
    // Each component is expected to be a function returning a pair, and the first half of that
    // pair is kept: Int -> Pair Bool Int gives Bool. Other shapes leave an empty optional, so
    // positions still match the components.
    const auto* a = std::get_if<Ty::Arrow>(&c->desc);
    out.push_back(a ? pair_component_ty(a->result) : std::nullopt);
  }
  return out;
}

// The constructor test comes first because the key and arity are read only from constructor
// values. The arity of 2 is what lets peel_tuple_vals read both arguments.
bool is_pair(Value v) { return v.is(VKind::Con) && v.con_key().view() == "Pair" && v.con_arity() == 2; }

Gc_vector<Value> peel_tuple_vals(size_t n, Value v) {
  Gc_vector<Value> out;
  size_t left = n;
  // Same walk as peel_tuple_tys, on values: for n = 2, (1, (2, 3)) gives 1 and (2, 3). A value
  // that runs out of pairs early gives a shorter result, so callers cannot count on n entries.
  while (left > 1 && is_pair(v)) {
    out.push_back(v.con_args()[0]);
    v = v.con_args()[1];
    --left;
  }
  out.push_back(v);
  return out;
}

// Replaces the type variables left after inference by Int, so List a becomes List Int. It descends
// through lazy types, applications and arrows; other forms come back unchanged.
CoreType default_int(const CoreType& t) {
  return std::visit(overloaded{[&](const Ty::Var&) { return Core::ty_int(); },
                               [&](const Ty::Lazy& l) { return Core::ty_lazy(default_int(l.type)); },
                               [&](const Ty::TApp& a) { return Core::ty_app(default_int(a.head), default_int(a.arg)); },
                               [&](const Ty::Arrow& a) {
                                 return Core::ty_arrow(default_int(a.arg), default_int(a.result));
                               },
                               [&](const auto&) { return t; }},
                    t->desc);
}

// Yields exactly one type per binder. If the type has fewer arrows than there are binders, the
// partial match is not used and each binder gets Int.
std::vector<CoreType> property_tys_of_lambda_ty(const SpecProperty& p, const CoreType& t) {
  std::vector<CoreType> out;
  if (std::optional<std::vector<CoreType>> args = peel_arrows(p.binders.size(), t))
    for (const CoreType& a : *args) out.push_back(default_int(a));
  else
    out.assign(p.binders.size(), Core::ty_int());
  return out;
}

// This is a plain text search, so an arrow nested in an annotation such as List (Int -> Int)
// counts as well. A missing annotation counts as having none.
bool contains_arrow(const std::optional<std::string>& text) { return text && text->find("->") != std::string::npos; }

// ---- messages

std::string gaveup_msg(int64_t passes, int64_t discards) {
  const int64_t total = passes + discards;
  // Integer division rounds down: 7 passes and 993 discards make 700 / 1000, shown as 0 %. The
  // zero test avoids dividing by zero when nothing ran.
  const int64_t pct = total == 0 ? 0 : 100 * passes / total;
  const int p = int(passes), t = int(total), c = int(pct);
  // Some French literals are cut in two right after an accented letter. A hexadecimal escape takes
  // in all hex digits that follow, so the c of "condition" would otherwise become part of it.
  if (locale() == errors::Locale::Fr)
    return strf("pr\xC3\xA9" "condition trop rarement satisfaite : tenue %d fois sur %d (%d %%). Plut\xC3\xB4t que de "
                "filtrer avec ==>, g\xC3\xA9n\xC3\xA9rez la variable contrainte \xE2\x80\x94 p. ex. un test "
                "\xC2\xAB \xE2\x80\xA6 \xC2\xBB avec `i <- forAll (int (constant 0 (borne - 1)))`",
                p, t, c);
  return strf("precondition held too rarely: %d of %d (%d%%). Rather than filtering with ==>, generate the "
              "constrained variable \xE2\x80\x94 e.g. a `test \xE2\x80\xA6` with `i <- forAll (int (constant 0 "
              "(bound - 1)))`",
              p, t, c);
}

std::string unquantified_msg(const std::vector<std::string>& names) {
  // The names appear twice in the message, as a list "x, y" and as binders in "∀ x y.", hence the
  // two separators.
  const std::string a = Text::join(names, ", "), b = Text::join(names, " ");
  const bool one = names.size() == 1;
  if (locale() == errors::Locale::Fr)
    return strf("%s : %s \xE2\x80\x94 %s avec \xC2\xAB \xE2\x88\x80 %s. \xE2\x80\xA6 \xC2\xBB devant la "
                "propri\xC3\xA9t\xC3\xA9 (ou v\xC3\xA9rifiez l'orthographe)",
                one ? "variable non li\xC3\xA9" "e" : "variables non li\xC3\xA9" "es", a.c_str(),
                one ? "quantifiez-la" : "quantifiez-les", b.c_str());
  return strf("%s: %s \xE2\x80\x94 quantify %s with \"\xE2\x88\x80 %s. \xE2\x80\xA6\" before the property (or "
              "check the spelling)",
              one ? "unbound variable" : "unbound variables", a.c_str(), one ? "it" : "them", b.c_str());
}

// A Boolean claim has no sides: its counterexample is reported as making the claim false.
std::string claim_false_msg() {
  return locale() == errors::Locale::Fr ? "l'affirmation est fausse" : "the claim is false";
}

// ---- the evaluation guard

Diagnostic engine_failure(const std::string& key, const Span& span, const std::string& exn) {
  // The key selects the message under code E0100, and the exception's text fills its exn
  // parameter.
  return Diagnostic::make("E0100", key, Severity::Error, span, {{"exn", exn}});
}

namespace {
template <typename F>
Eval::Eval_result guarded(F&& run) {
  // Turns exceptions thrown by the code under test into an ordinary error result, so callers
  // handle one kind of failure. The first matching handler wins: ExitRequest must stay ahead of
  // the general ones to keep its own message and exit status.
  try {
    return run();
  } catch (const ExitRequest& e) {
    return Err(Diagnostic::make("E0100", "exit_in_test", Severity::Error, Span::none,
                                {{"status", std::to_string(e.status)}}));
  } catch (const std::exception& e) {
    return Err(engine_failure("engine_failure", Span::none, e.what()));
  } catch (...) {
    return Err(engine_failure("engine_failure", Span::none, "unknown exception"));
  }
}
}  // namespace

// The evaluation behind eval_expr. Errors that Eval::eval returns pass through unchanged; only
// thrown ones are converted.
Eval::Eval_result guarded_eval(const CoreTerm& program, const RunLimits& limits) {
  return guarded([&] { return Eval::eval(program, limits); });
}

Eval::Eval_result guarded_apply(const RunLimits& limits, Value f, std::span<const Value> args) {
  return guarded([&] { return Eval::apply(limits, f, args); });
}

}  // namespace zorv::Spec_runner

namespace zorv::Spec_runner {
// Takes no RunLimits, unlike guarded_eval and guarded_apply, but converts exceptions in the same
// way.
Eval::Eval_result guarded_run(Value computation) {
  return guarded([&] { return Eval::run_computation(computation); });
}
}  // namespace zorv::Spec_runner
