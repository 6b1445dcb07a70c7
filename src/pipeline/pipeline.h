// The compilation pipeline's own state and the services its stages call on the surface
// tree: warning buffer and last-compilation cells, diagnostic gates, verified parsing,
// module search, qualification of imported declarations, and signature spans.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors/diagnostic.h"
#include "lexer/token.h"
#include "parser/parse_options.h"
#include "pipeline/compile_env.h"
#include "pipeline/decl_reuse.h"
#include "support/result.h"
#include "surface/surface.h"

namespace zorv::Pipeline {

// ---- state, gates and verified parsing

std::vector<Diagnostic> take_warnings();
size_t warnings_buffered();
void replay_warnings(const std::vector<Diagnostic>& diags);
// Error with the whole list when one is an error; otherwise every one is buffered.
Result<std::monostate, std::vector<Diagnostic>> gate_diags(const std::vector<Diagnostic>& diags);
bool is_error(const Diagnostic& d);
void note_clause_typos(const std::vector<Diagnostic>& diags);
std::optional<std::string> clause_typo_of(std::string_view name);
// The clause-typo table as (signature name, written name) pairs, and its replacement.
std::vector<std::pair<std::string, std::string>> clause_typo_pairs();
void set_clause_typo_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
void note_misplaced(const std::string& file, const std::vector<std::pair<std::string, int32_t>>& ignored = {});
std::vector<std::pair<std::string, int32_t>> misplaced_of(const std::string& file);

// The last compilation's cells; the stages that produce them write them.
struct Last_compilation {
  std::optional<CoreTerm> ann_source_term;
  std::shared_ptr<const IfaceEnv> iface_env;
  std::shared_ptr<const void> tc_output;  // the typing output, owned by the typing stage
  std::vector<std::string> private_names;
  std::shared_ptr<const void> public_infos;
};
Last_compilation& last();
const std::optional<CoreTerm>& ann_source_term_of_last();
std::shared_ptr<const IfaceEnv> iface_env_of_last();
std::shared_ptr<const void> tc_output_of_last();
const std::vector<std::string>& private_names_of_last();
std::shared_ptr<const void> public_infos_of_last();

bool env_set(const char* name);
bool proof_allowed();
// Runs f with proofs refused; the flag tells whether one was refused.
template <typename F>
auto quick(F&& f) -> std::pair<decltype(f()), bool>;
void set_comfort(bool segmented, bool verify, bool repair);
std::tuple<bool, bool, bool> comfort_state();
void set_margin_rule(bool on);
void set_prior_languages(std::vector<std::string> langs);
const std::vector<std::string>& prior_languages();
// The package cache's directory of fetched source trees, asked afresh at every compilation
// (the driver gives the package manager's answer): the files under it are library code.
// "" until it is set.
void set_package_content_dir(std::function<std::string()> dir);
std::string package_content_dir();

using Parsed = std::pair<SurfaceProgram, std::vector<Diagnostic>>;
Parsed parse_verified_raw(const ParseOptions& options, const std::vector<Token>& tokens);
Parsed parse_verified(const ParseOptions& options, const std::vector<Token>& tokens);
std::vector<Diagnostic> local_spec_diagnostics(const SurfaceProgram& program);
const CompileEnv& chain_env(const CompileEnv& env);

// Back to the start-up state (tests).
void reset_state();

namespace detail {
struct Proof_gate {
  bool allowed = true;
  int refused = 0;
};
Proof_gate& proof_gate();
}  // namespace detail

template <typename F>
auto quick(F&& f) -> std::pair<decltype(f()), bool> {
  auto& g = detail::proof_gate();
  const bool saved = g.allowed;
  g.allowed = false;
  g.refused = 0;
  struct Back {
    detail::Proof_gate& g;
    bool saved;
    ~Back() { g.allowed = saved; }
  } back{g, saved};
  auto r = f();
  return {std::move(r), g.refused > 0};
}

// ---- module search and reading

using Roots = std::vector<std::pair<std::string, std::string>>;
std::vector<std::string> module_search_bases(const std::string& first_root, const Roots& deps,
                                             const std::string& stdlib_root, const std::vector<std::string>& segs);
std::vector<std::string> module_search_candidates(const std::string& first_root, const Roots& deps,
                                                  const std::string& stdlib_root,
                                                  const std::vector<std::string>& segs);
std::optional<std::string> read_module_source(const CompileEnv& env, const std::string& path);
std::string source_root_of_decls(const std::string& file, const std::vector<SurfaceDecl>& decls);
std::string source_root(const std::string& file, const SurfaceProgram& program);
std::string qualifier_of_import(const Surface::ImportDecl& imp);
std::optional<std::string> import_qualifier(const SurfaceDecl& d);
bool is_idris_stdlib_import(const std::vector<std::string>& segs);
Diagnostic mk_module_diag(const std::optional<Span>& span, std::string key, Slots slots);

// ---- qualification, exposing and visibility

using Exposing_map = std::vector<std::pair<std::string, std::string>>;
Result<std::vector<SurfaceDecl>> qualify_decls(const std::string& q, const Exposing_map& exposing,
                                               const std::vector<SurfaceDecl>& decls);
SurfaceType qual_eff_labels(const std::vector<std::string>& own,
                            const std::function<std::string(const std::string&)>& qualify, const SurfaceType& t);
std::vector<std::string> interface_method_names(const std::vector<SurfaceDecl>& members);
Exposing_map exposing_map_of(const std::vector<SurfaceDecl>& decls);
std::vector<std::string> module_global_names(const std::vector<SurfaceDecl>& decls);
Diagnostic exposing_diag(const Span& span, bool is_private, const std::string& name, const std::string& module);
bool visibility_applies(const CompileEnv& env);
std::vector<Diagnostic> inert_visibility_warnings(const CompileEnv& env, const std::string& file,
                                                  const SurfaceProgram& program);
std::pair<std::vector<std::string>, std::vector<std::string>> pub_effect_surface(
    const std::string& q, const std::vector<SurfaceDecl>& decls);
std::optional<std::string> decl_value_name(const SurfaceDecl& d);

// ---- signature spans

struct SigInfo {
  std::string text;
  std::vector<std::pair<Span, std::string>> params;
  std::pair<Span, std::string> result;
  std::vector<std::string> tyvars;
};
std::pair<std::vector<std::pair<std::string, SigInfo>>, std::vector<std::pair<Span, SigInfo>>> sig_spans_of_decls(
    const std::vector<SurfaceDecl>& decls);
std::string render_type(const SurfaceType& t);

// ---- type-directed name rewriting

// Span of an occurrence -> the qualified name the type checker chose for it.
using Tdnr_table = std::unordered_map<Span, Sym, Span_hash>;
// In list order, so the last resolution recorded for a span wins.
Tdnr_table tdnr_table(const std::vector<std::pair<Span, Sym>>& resolutions);
// Pure; unchanged subterms are shared.
CoreTerm rewrite_tdnr(const Tdnr_table& table, const CoreTerm& term);

using Decl_reuse::blank_range;
using Decl_reuse::blank_ranges;
using Decl_reuse::unwrap_pub;

}  // namespace zorv::Pipeline
