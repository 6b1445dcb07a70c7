// The test context: a file's declarations compiled once per run and kept, so that each claim
// of its spec items compiles inside them instead of as a whole program; the whole-program
// compilations the claims fall back on, with the failures worth keeping; the dependency reach
// of a file's declarations; small helpers for claim code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/compile.h"
#include "pipeline/context.h"
#include "pipeline/degraded.h"
#include "spec_block/spec_claim_text.h"

namespace zorv::Spec_runner {

// Environments are shared and compared by identity, never by content.
using Env = std::shared_ptr<const CompileEnv>;
// (byte offset of a claim inside the compiled expression, the claim)
using Positioned_claims = std::vector<std::pair<int64_t, ClaimText>>;

struct CtxBuild {
  Pipeline::Context context;
  // claim expression -> (result, warnings)
  std::unordered_map<std::string, std::pair<Pipeline::CompileResult, std::vector<Diagnostic>>> expr_cache;
  Pipeline::Stub_snapshot stubs;
};
struct CtxBuildFailure {
  std::vector<Diagnostic> diagnostics;
  std::vector<Diagnostic> warnings;
  Pipeline::Stub_snapshot stubs;
};
using Build_result = std::variant<std::shared_ptr<CtxBuild>, std::shared_ptr<const CtxBuildFailure>>;

struct Program_cached {
  Pipeline::CompileResult result;
  std::vector<Diagnostic> warnings;
  Pipeline::Stub_snapshot stubs;
};

struct CtxEntry {
  std::shared_ptr<CtxBuild> strict;  // null when the strict build failed
  // The strict build when there is one, else the degraded build, made on first use.
  const Build_result& degraded();
  std::unordered_map<std::string, Program_cached> program_cache;
  std::optional<std::pair<std::vector<Diagnostic>, std::vector<Diagnostic>>> strict_failure;  // (diags, warnings)

  std::function<Build_result()> make_degraded;
  std::optional<Build_result> degraded_;
};

// Runs body inside the scope (env, tag); with ZORV_SPEC_NO_CTX=1 body runs without a scope.
template <typename F>
auto with_ctx_scope(const Env& env, const std::string& tag, F&& body) -> decltype(body());

// The file's entry in the current scope; null without a scope or in a scope of another env.
std::shared_ptr<CtxEntry> ctx_entry_for(const Env& env, const std::string& file, const std::string& decls);
// The claim expression compiled inside the file's context; none when the context cannot serve it.
std::optional<Pipeline::CompileResult> ctx_compile(const Env& env, const std::string& file, const std::string& decls,
                                                   const std::string& expr, bool degraded = false,
                                                   const Positioned_claims& claims = {});
// The whole program `full` (decls, "\n", expression, "\n") compiled strictly.
Pipeline::CompileResult compile_strict(const Env& env, const std::string& file, const std::string& decls,
                                       const std::string& full, bool optimize = false,
                                       const Positioned_claims& claims = {});
// The same in degraded mode (broken declarations stubbed); unoptimised, the context first.
Pipeline::CompileResult compile_degraded(const Env& env, const std::string& file, const std::string& decls,
                                         const std::string& expr, const std::string& full, bool optimize = false,
                                         const Positioned_claims& claims = {});

// Name predicate -> the top-level names its roots reach (the graph is made on first query).
using Reach_fn = std::function<std::vector<Sym>(const std::function<bool(Sym)>&)>;
Reach_fn reach_resolver(const Env& env, const std::string& file, const std::string& decls);

// Every diagnostic lies in another file or before the end of the declarations (and there is one).
bool all_in_decls(const std::string& file, const std::string& decls, const std::vector<Diagnostic>& diagnostics);
// `word` occurs in `text` between non-word bytes (word bytes: letters, digits, _ and ').
bool mentions_word(std::string_view text, std::string_view word);
Pipeline::Claim_origins claim_origins_in(const std::string& file, int64_t offset, std::string_view text,
                                         const Positioned_claims& claims);
// One claim: its text at 0; otherwise the parenthesised tuple of the texts.
std::pair<std::string, Positioned_claims> tuple_of_texts(const std::vector<ClaimText>& claims);

// ---- process-wide state (tests)

struct Ctx_stats {
  int64_t builds = 0;   // elaborations of declarations (strict and degraded)
  int64_t rebases = 0;  // builds taken from the rebase table, re-based or unchanged
};
const Ctx_stats& ctx_stats();
// Empties the caches, the scope's memory and the counters.
void ctx_reset();
void set_ctx_trace(bool on);
// The context keys, most recent first.
std::vector<std::string> ctx_recency();

// ---- implementation of the template

namespace Ctx_detail {
struct Scope {
  Env env;
  std::string tag;
};
// Installs a scope and puts the previous one back on every exit.
struct Scope_guard {
  explicit Scope_guard(Scope s);
  ~Scope_guard();
  Scope_guard(const Scope_guard&) = delete;
  Scope_guard& operator=(const Scope_guard&) = delete;
  std::optional<Scope> saved;
};
bool no_ctx();
}  // namespace Ctx_detail

template <typename F>
auto with_ctx_scope(const Env& env, const std::string& tag, F&& body) -> decltype(body()) {
  if (Ctx_detail::no_ctx()) return body();
  Ctx_detail::Scope_guard guard(Ctx_detail::Scope{env, tag});
  return body();
}

}  // namespace zorv::Spec_runner
