// Warning buffer, clause-typo and misplaced tables, last-compilation cells, comfort and
// proof switches, verified parsing and the captured-variable check of local spec blocks.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "analysis/analysis.h"
#include "common/qname.h"
#include "parser/grammar.h"
#include "pipeline/pipeline.h"
#include "spec_block/spec_block.h"

namespace zorv::Pipeline {

namespace {

struct Pipeline_state {
  std::vector<Diagnostic> warnings;  // oldest first
  OrderedMap<std::string, std::string> clause_typos;
  std::unordered_map<std::string, std::vector<std::pair<std::string, int32_t>>> misplaced;
  Last_compilation last;
  bool segmented = true;
  bool verify = !env_set("ZORV_NO_VERIFY_PARSE");
  bool repair = !env_set("ZORV_NO_REPAIR");
  bool margin_rule = true;
  // The last verified parse ended with an error: the next text (a repair's candidate, the
  // next edit) is parsed by its segments first.
  bool parse_failed_last = false;
  std::vector<std::string> prior_languages{"Python", "Java", "C", "JavaScript", "Haskell", "Idris", "Scala", "OCaml"};
  std::function<std::string()> package_content_dir;
};

// Made once and never destroyed: its tables (the last compilation's side tables above all)
// would be freed node by node at the process's exit for nothing. It stays reachable, so leak
// checks see no leak.
Pipeline_state& pipeline_state() {
  static Pipeline_state* s = new Pipeline_state();
  return *s;
}

}  // namespace

namespace detail {
Proof_gate& proof_gate() {
  static Proof_gate g;
  return g;
}
}  // namespace detail

std::vector<Diagnostic> take_warnings() {
  std::vector<Diagnostic> out;
  out.swap(pipeline_state().warnings);
  return out;
}

size_t warnings_buffered() { return pipeline_state().warnings.size(); }

void replay_warnings(const std::vector<Diagnostic>& diags) {
  auto& w = pipeline_state().warnings;
  w.insert(w.end(), diags.begin(), diags.end());
}

bool is_error(const Diagnostic& d) { return d.severity == Severity::Error; }

Result<std::monostate, std::vector<Diagnostic>> gate_diags(const std::vector<Diagnostic>& diags) {
  for (const auto& d : diags)
    if (is_error(d)) return Err(diags);
  replay_warnings(diags);
  return std::monostate{};
}

void note_clause_typos(const std::vector<Diagnostic>& diags) {
  for (const auto& d : diags) {
    if (d.code != "W0011") continue;
    auto sig = Diagnostic::slot(d.slots, "sig");
    auto written = Diagnostic::slot(d.slots, "written");
    if (sig && written) pipeline_state().clause_typos.set(*sig, *written);
  }
}

std::optional<std::string> clause_typo_of(std::string_view name) {
  const auto& t = pipeline_state().clause_typos;
  if (auto* w = t.find(std::string(name))) return *w;
  const std::string bare = Qname::bare_of(name);
  for (const auto& [k, w] : t)
    if (Qname::bare_of(k) == bare) return w;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> clause_typo_pairs() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, w] : pipeline_state().clause_typos) out.emplace_back(k, w);
  return out;
}

void set_clause_typo_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto& t = pipeline_state().clause_typos;
  t.clear();
  for (const auto& [k, w] : pairs) t.set(k, w);
}

void note_misplaced(const std::string& file, const std::vector<std::pair<std::string, int32_t>>&) {
  // The extraction keeps them newest first; the table holds them in source order.
  std::vector<std::pair<std::string, int32_t>> items;
  const auto& found = Spec_block::last_misplaced();
  for (auto it = found.rbegin(); it != found.rend(); ++it) items.emplace_back(std::get<1>(*it), std::get<0>(*it));
  pipeline_state().misplaced[file] = std::move(items);
}

std::vector<std::pair<std::string, int32_t>> misplaced_of(const std::string& file) {
  const auto& m = pipeline_state().misplaced;
  auto it = m.find(file);
  return it == m.end() ? std::vector<std::pair<std::string, int32_t>>{} : it->second;
}

Last_compilation& last() { return pipeline_state().last; }
const std::optional<CoreTerm>& ann_source_term_of_last() { return last().ann_source_term; }
std::shared_ptr<const IfaceEnv> iface_env_of_last() { return last().iface_env; }
std::shared_ptr<const void> tc_output_of_last() { return last().tc_output; }
const std::vector<std::string>& private_names_of_last() { return last().private_names; }
std::shared_ptr<const void> public_infos_of_last() { return last().public_infos; }

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

bool proof_allowed() {
  auto& g = detail::proof_gate();
  if (g.allowed) return true;
  ++g.refused;
  return false;
}

void set_comfort(bool segmented, bool verify, bool repair) {
  auto& s = pipeline_state();
  s.segmented = segmented;
  s.verify = verify;
  s.repair = repair;
}

std::tuple<bool, bool, bool> comfort_state() {
  const auto& s = pipeline_state();
  return {s.segmented, s.verify, s.repair};
}

void set_margin_rule(bool on) { pipeline_state().margin_rule = on; }
void set_prior_languages(std::vector<std::string> langs) { pipeline_state().prior_languages = std::move(langs); }
const std::vector<std::string>& prior_languages() { return pipeline_state().prior_languages; }
void set_package_content_dir(std::function<std::string()> dir) { pipeline_state().package_content_dir = std::move(dir); }
std::string package_content_dir() {
  const auto& dir = pipeline_state().package_content_dir;
  return dir ? dir() : std::string();
}

namespace {

// The segmented parse when it has any diagnostic; else the unsegmented one, unless that
// fails, when the segmented tree is kept. Both orders below give that result; each parses
// once when its first parse decides. Only one tree is held at a time (on a large program each
// is hundreds of megabytes): a tree let go is made again, from the same fabrication number,
// when it is the result.

// The parse made again from fabrication number `from`, the counter left past every number
// either parse took.
Parsed parse_again(const ParseOptions& options, const std::vector<Token>& tokens, bool segmented, bool margin_rule,
                   int64_t from) {
  const int64_t after = Span::fabrication_mark();
  Span::restore_fabrication_mark(from);
  Parsed again = Parser::parse_program(tokens, options, segmented, margin_rule);
  Span::restore_fabrication_mark(std::max(after, Span::fabrication_mark()));
  return again;
}

Parsed by_segments_first(const ParseOptions& options, const std::vector<Token>& tokens, bool margin_rule) {
  const int64_t before_first = Span::fabrication_mark();
  Parsed first = Parser::parse_program(tokens, options, true, margin_rule);
  if (!first.second.empty()) return first;
  first = Parsed();
  Parsed second = Parser::parse_program(tokens, options, false, margin_rule);
  if (std::none_of(second.second.begin(), second.second.end(), is_error)) return second;
  second = Parsed();
  return parse_again(options, tokens, true, margin_rule, before_first);
}

// When the whole parse has no diagnostic and every segment starts exactly where it starts a
// top-level declaration, each segment is parsed by the same rules from the same state over the
// same tokens up to a line at the margin that the whole parse stopped at without reading it
// into the declaration, where the segmented parse stops at its fence: the segments are clean,
// and the result is this parse.
Parsed by_whole_first(const ParseOptions& options, const std::vector<Token>& tokens, bool margin_rule) {
  const int64_t before = Span::fabrication_mark();
  Parser::Whole_parse whole = Parser::parse_program_whole(tokens, options, margin_rule);
  if (whole.aligned && whole.parsed.second.empty()) return std::move(whole.parsed);
  // (A whole parse that fails stops after its first failing declaration: only that it failed
  // is read below.)
  const bool whole_fails = std::any_of(whole.parsed.second.begin(), whole.parsed.second.end(), is_error);
  whole = Parser::Whole_parse();
  Parsed segmented = Parser::parse_program(tokens, options, true, margin_rule);
  if (!segmented.second.empty() || whole_fails) return segmented;
  segmented = Parsed();
  return parse_again(options, tokens, false, margin_rule, before);
}

}  // namespace

Parsed parse_verified_raw(const ParseOptions& options, const std::vector<Token>& tokens) {
  auto& s = pipeline_state();
  if (!s.segmented) return Parser::parse_program(tokens, options, false, s.margin_rule);
  if (!s.verify) return Parser::parse_program(tokens, options, true, s.margin_rule);
  // A text that parses clean takes one parse whole first; one that fails, one by segments
  // first. Which comes is guessed from the text before.
  Parsed r = s.parse_failed_last ? by_segments_first(options, tokens, s.margin_rule)
                                 : by_whole_first(options, tokens, s.margin_rule);
  s.parse_failed_last = std::any_of(r.second.begin(), r.second.end(), is_error);
  return r;
}

Parsed parse_verified(const ParseOptions& options, const std::vector<Token>& tokens) {
  Parsed r = parse_verified_raw(options, tokens);
  for (auto& d : local_spec_diagnostics(r.first)) r.second.push_back(std::move(d));
  return r;
}

std::vector<Diagnostic> local_spec_diagnostics(const SurfaceProgram& program) {
  std::vector<Diagnostic> out;
  for (const auto& item : program.specs) {
    const auto* sec = std::get_if<Surface::SpecSectionItem>(&item);
    if (!sec) continue;
    const auto& owner = sec->owner;
    if (!owner.nested) continue;
    if (owner.kind != Surface::SpecOwnerKind::Signature && owner.kind != Surface::SpecOwnerKind::Equation) continue;
    auto scope = Analysis::local_scope(program, owner.span);
    if (!scope || scope->captures.empty()) continue;
    const Analysis::Capture& cap = scope->captures.front();
    const std::string key = cap.via == owner.name ? "captures" : "captures_via";
    Diagnostic d = Diagnostic::make("E0023", key, Severity::Error, sec->section.word_span,
                                    {{"kw", sec->section.word},
                                     {"name", owner.name},
                                     {"var", cap.name},
                                     {"fn", scope->name},
                                     {"via", cap.via}});
    if (!(cap.binder == Span::none))
      d.secondary.push_back(Diagnostic::labelled(cap.binder, "", "captured_bound_here",
                                                 {{"var", cap.name}, {"fn", scope->name}}));
    out.push_back(std::move(d));
  }
  return out;
}

const CompileEnv& chain_env(const CompileEnv& env) {
  const auto& w = env.reference_world;
  if (!w || !w->env) return env;
  const CompileEnv& we = *w->env;
  const bool same = we.source_resolver == env.source_resolver && we.profile == env.profile &&
                    we.opt_level == env.opt_level && we.fixity == env.fixity && we.notations == env.notations &&
                    we.data_env == env.data_env && we.iface_env == env.iface_env;
  return same ? we : env;
}

void reset_state() {
  auto& s = pipeline_state();
  s = Pipeline_state{};
  detail::proof_gate() = detail::Proof_gate{};
}

}  // namespace zorv::Pipeline
