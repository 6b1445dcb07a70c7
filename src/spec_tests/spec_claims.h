// Claim code: the texts generated to check spec items after a file's declarations, where each
// piece starts, and compiling, typing and evaluating such code against the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "errors/catalog.h"
#include "eval/eval.h"
#include "eval/limits.h"
#include "eval/value.h"
#include "spec_block/spec_block.h"
#include "spec_tests/spec_context.h"

namespace zorv::Spec_runner {

// ---- the runner's language (English until the driver says otherwise)
void set_locale(errors::Locale locale);
errors::Locale locale();

// ---- texts
// "\(x : T)" binders: a binder with a written type is "(x : T)".
std::vector<std::string> binder_texts(const SpecProperty& p);
ClaimText claim_typed_t(const SpecProperty& p);
ClaimText claim_parts_t(const SpecProperty& p);
ClaimText claim_pair_t(const SpecProperty& p);
ClaimText property_claim_body(const SpecProperty& p);
ClaimText curry_lambda_t(const std::vector<std::string>& binders, const ClaimText& claim);
std::string curry_lambda(const std::vector<std::string>& binders, const std::string& body);
std::optional<ClaimText> property_lambda(const SpecProperty& p);
std::optional<ClaimText> property_types_lambda(const SpecProperty& p);
std::string seed_expr_s(const std::string& seed, int n);
std::string gen_arg(const CoreType& type, const std::string& seed);
Positioned_claims claims_of(const std::optional<ClaimText>& claim);

// ---- compiling and running claim code against a file's declarations
Result<CoreType, std::vector<Diagnostic>> infer_expr_ty(const Env& env, const std::string& file,
                                                       const std::string& decls, const std::string& expr,
                                                       const std::optional<ClaimText>& claim = std::nullopt,
                                                       const Positioned_claims& claims = {});
Pipeline::CompileResult compile_expr(const Env& env, const std::string& file, const std::string& decls,
                                     const std::string& expr, bool optimize = false,
                                     const std::optional<ClaimText>& claim = std::nullopt);
struct Compile_failed {
  std::vector<Diagnostic> diagnostics;
};
struct Eval_failed {
  Diagnostic diagnostic;
};
using Eval_error = std::variant<Compile_failed, Eval_failed>;
Result<Value, Eval_error> eval_expr(const Env& env, const RunLimits& limits, const std::string& file,
                                    const std::string& decls, const std::string& expr, bool optimize = false,
                                    const std::optional<ClaimText>& claim = std::nullopt);
Result<std::vector<CoreType>, std::vector<Diagnostic>> property_var_types(const Env& env, const std::string& file,
                                                                          const std::string& decls,
                                                                          const SpecProperty& p);
std::vector<Diagnostic> property_claim_diags(const Env& env, const std::string& file, const std::string& decls,
                                             const SpecProperty& p);

// ---- types and values
std::optional<std::vector<CoreType>> peel_arrows(size_t n, const CoreType& t);
// A right-nested tuple of n components: (c1, (c2, (..., cn))).
std::vector<std::optional<CoreType>> peel_tuple_tys(size_t n, const CoreType& t);
Gc_vector<Value> peel_tuple_vals(size_t n, Value v);
CoreType default_int(const CoreType& t);
std::vector<CoreType> property_tys_of_lambda_ty(const SpecProperty& p, const CoreType& t);
bool contains_arrow(const std::optional<std::string>& text);
// The first component type of a pair type, else none.
std::optional<CoreType> pair_component_ty(const CoreType& t);
bool is_pair(Value v);

// ---- messages
std::string gaveup_msg(int64_t passes, int64_t discards);
std::string unquantified_msg(const std::vector<std::string>& names);
std::string claim_false_msg();

// E0100 with the message key, at the span, the exception's text in slot "exn".
Diagnostic engine_failure(const std::string& key, const Span& span, const std::string& exn);

// ---- evaluation under one guard
// Every evaluation of code under test: a process exit requested by the code becomes E0100
// `exit_in_test`, any other escaping exception E0100 `engine_failure`; never throws.
Eval::Eval_result guarded_eval(const CoreTerm& program, const RunLimits& limits);
Eval::Eval_result guarded_apply(const RunLimits& limits, Value f, std::span<const Value> args);
// Runs a computation value (the code under test performing its operations).
Eval::Eval_result guarded_run(Value computation);

}  // namespace zorv::Spec_runner
