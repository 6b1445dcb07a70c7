/*
 * Keeps each file's elaborated declarations in a process-wide state, so that claim expressions can
 * be compiled against them one by one. ctx_entry_for finds or makes a file's entry under the
 * current scope; ctx_compile compiles an expression inside that entry's build, and a result of
 * none tells the caller to compile a whole program instead. compile_strict and compile_degraded do
 * the latter, and record in the same entry the outcomes that can serve again. Warnings and stub
 * tables live in Pipeline, outside the entries, so each cached outcome is stored with its warnings
 * or its stubs, and these are put back when it is reused.
 */
#include "spec_tests/spec_context.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>

#include "common/content_memo.h"
#include "pipeline/decl_reuse.h"
#include "pipeline/import_context.h"
#include "pipeline/pipeline.h"
#include "sealed/oracle_resolve.h"
#include "spec_tests/relocate.h"
#include "spec_tests/spec_depends.h"
#include "support/strf.h"

namespace zorv::Spec_runner {

namespace {

// Entries leave one at a time, least recently used first; the rebase table and an entry's program
// cache are emptied whole when they reach their limit.
constexpr size_t max_entries = 32;
constexpr size_t max_rebase = 32;
constexpr size_t max_programs = 8;

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == value;
}

struct Rebase_stored {
  Pipeline::Context token;  // the import context the build was made against
  std::shared_ptr<CtxBuild> build;
};

// table and recency hold the same keys and must change together. rebase is keyed without the
// scope's tag, so its builds outlive a change of tag.
struct Ctx_state {
  std::optional<Ctx_detail::Scope> scope;
  std::unordered_map<std::string, std::shared_ptr<CtxEntry>> table;
  std::list<std::string> recency;  // most recent first
  std::string last_tag;
  std::unordered_map<std::string, Rebase_stored> rebase;
  bool trace = env_is("ZORV_SPEC_CTX_DEBUG", "1");
  Ctx_stats stats;
};

Ctx_state& state() {
  static Ctx_state s;
  return s;
}

void trace(const std::string& line) {
  if (!state().trace) return;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string base_name(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The key just touched goes to the front, so eviction from the back cannot drop it. An evicted
// entry stays alive for callers that still hold its shared_ptr.
void touch(const std::string& key) {
  auto& st = state();
  st.recency.remove(key);
  st.recency.push_front(key);
  while (st.recency.size() > max_entries) {
    st.table.erase(st.recency.back());
    st.recency.pop_back();
  }
}

std::string diags_trace(const std::vector<Diagnostic>& ds) {
  std::string out;
  for (const Diagnostic& d : ds) {
    if (!out.empty()) out += " | ";
    out += strf("%s/%s %s:%d", d.code.c_str(), d.key.c_str(), base_name(d.primary.span.file.str()).c_str(),
                d.primary.span.start.line);
  }
  return out;
}

// Elaborates a file's declarations on top of its import context (none: on the environment).
Build_result build(bool degraded, const Env& file_env, const std::optional<Import_context::ChainContext>& ic,
                   const std::string& label, const std::string& file, const std::string& decls) {
  // Rebased or reused builds do not come through here, so they leave this counter alone.
  ++state().stats.builds;
  Pipeline::stub_tables_reset();
  // Warnings already pending are set aside so that the take after elaboration yields this build's
  // own; they are replayed afterwards, so the caller's pending warnings survive a build that
  // happens in the middle of its work.
  const std::vector<Diagnostic> aside = Pipeline::take_warnings();
  // With an import context the elaboration starts from that context, and the ranges in
  // import_places are blanked in the text; without one the whole declarations go on a null parent.
  const std::string text = ic ? Decl_reuse::blank_ranges(decls, ic->import_places) : decls;
  const Pipeline::Context parent = ic ? ic->context : nullptr;
  (void)label;  // the context carries no name of its own; the label shows in the traces
  Pipeline::Context_result r = with_file_source_restored(file, [&] {
    return degraded ? Pipeline::elaborate_context_degraded(parent, std::nullopt, *file_env, file, text)
                    : Pipeline::elaborate_context(parent, std::nullopt, *file_env, file, text);
  });
  std::vector<Diagnostic> own = Pipeline::take_warnings();
  Pipeline::replay_warnings(aside);
  const char* mark = degraded ? " (d\xC3\xA9grad\xC3\xA9)" : "";
  if (!r.ok()) {
    // The literal is split after \x89 because the C that follows is a hex digit and would
    // otherwise be read as part of the escape.
    trace(strf("[ctx] BUILD-\xC3\x89" "CHEC%s %s (decls %d o) : %s\n", mark, file.c_str(), int(decls.size()),
               diags_trace(r.error()).c_str()));
    // The build's own warnings are kept for a failure only, since compile_degraded replays them
    // when it answers with these diagnostics.
    return std::make_shared<const CtxBuildFailure>(
        CtxBuildFailure{r.error(), std::move(own), Pipeline::stub_tables_snapshot()});
  }
  trace(strf("[ctx] BUILD%s %s (decls %d o, %d noms ouverts)\n", mark, file.c_str(), int(decls.size()),
             int(r.value()->open_names.size())));
  auto b = std::make_shared<CtxBuild>();
  b->context = r.value();
  b->expr_cache.reserve(16);
  b->stubs = Pipeline::stub_tables_snapshot();
  return b;
}

std::shared_ptr<CtxBuild> build_of(const Build_result& r) {
  const auto* b = std::get_if<std::shared_ptr<CtxBuild>>(&r);
  return b ? *b : nullptr;
}

// A pure lookup: it neither builds an entry nor changes its recency. The key must be composed
// exactly as in ctx_entry_for, or recorded failures and cached programs would not be found.
std::shared_ptr<CtxEntry> existing_entry(const Env& env, const std::string& file, const std::string& decls) {
  auto& st = state();
  if (!st.scope || st.scope->env != env) return nullptr;
  const std::string key = st.scope->tag + " " + file + " " + Content_memo::md5(decls);
  auto it = st.table.find(key);
  return it == st.table.end() ? nullptr : it->second;
}

std::string diags_with_slots(const std::vector<Diagnostic>& ds) {
  std::string out;
  for (const Diagnostic& d : ds) {
    if (!out.empty()) out += " | ";
    out += d.code + "/" + d.key + " ";
    bool first = true;
    for (const auto& [n, v] : d.slots) {
      if (!first) out += ",";
      first = false;
      out += n + "=" + v;
    }
  }
  return out;
}

}  // namespace

namespace Ctx_detail {
// saved copies the current scope before the body replaces it, so nested scopes unwind in order,
// also when an exception leaves the inner one.
Scope_guard::Scope_guard(Scope s) : saved(state().scope) { state().scope = std::move(s); }
Scope_guard::~Scope_guard() { state().scope = std::move(saved); }
bool no_ctx() { return env_is("ZORV_SPEC_NO_CTX", "1"); }
}  // namespace Ctx_detail

// When the strict build succeeded, degraded_ is already filled and make_degraded stays empty, so
// it must not be called without this test. The reference points into the entry, which the caller
// has to keep alive while using it.
const Build_result& CtxEntry::degraded() {
  if (!degraded_) degraded_ = make_degraded();
  return *degraded_;
}

std::shared_ptr<CtxEntry> ctx_entry_for(const Env& env, const std::string& file, const std::string& decls) {
  auto& st = state();
  if (!st.scope) return nullptr;
  if (st.scope->env != env) {
    trace(strf("[ctx] HORS-PORT\xC3\x89" "E (env \xE2\x89\xA0) %s\n", file.c_str()));
    return nullptr;
  }
  // A new tag starts a new run: entries of the previous one are dropped, but the rebase table
  // stays, so an unchanged file can still avoid a full build.
  if (st.scope->tag != st.last_tag) {
    st.table.clear();
    st.recency.clear();
    st.last_tag = st.scope->tag;
  }
  const std::string digest = Content_memo::md5(decls);
  const std::string key = st.scope->tag + " " + file + " " + digest;
  if (auto it = st.table.find(key); it != st.table.end()) {
    std::shared_ptr<CtxEntry> e = it->second;
    touch(key);
    return e;
  }
  // A miss: the file's environment and its import context.
  const Env file_env = Oracle_resolve::add_zpack_resolver(env, file);
  const std::optional<Import_context::ChainContext> ic =
      with_file_source_restored(file, [&] { return Import_context::for_file(file_env, file, decls); });
  const std::string label = file + " " + (ic ? ic->key : std::string("(sans cha\xC3\xAEne)"));
  std::optional<std::string> fingerprint;
  // The fingerprint joins file, digest of the declarations and import key, without the tag, so it
  // matches across runs. A file without an import context gets none and is built afresh on each
  // miss.
  if (ic) fingerprint = file + " " + digest + " " + ic->key;
  trace(strf("[ctx] INTERFACE %s : %s\n", base_name(file).c_str(),
             ic ? ic->key.c_str() : "(pas de cha\xC3\xAEne)"));
  std::shared_ptr<CtxBuild> made;
  if (fingerprint && !env_is("ZORV_NO_REBASE", "1")) {
    if (auto it = st.rebase.find(*fingerprint); it != st.rebase.end()) {
      const Rebase_stored& stored = it->second;
      // The same import context means the build can be shared as it is, including the expressions
      // already compiled in it.
      if (stored.token == ic->context) {
        made = stored.build;
        ++st.stats.rebases;
      } else if (Pipeline::Context moved =
                     Pipeline::rebase_context(stored.build->context, stored.token->groups, ic->context)) {
        // A moved context gets a new CtxBuild with an empty expr_cache, because the cached results
        // were compiled against the old context. If the rebase yields no context, made stays null
        // and a full build follows.
        made = std::make_shared<CtxBuild>();
        made->context = moved;
        made->expr_cache.reserve(16);
        made->stubs = stored.build->stubs;
        ++st.stats.rebases;
        trace(strf("[ctx] REBASE %s\n", file.c_str()));
      }
    }
  }
  Build_result strict = made ? Build_result(made) : build(false, file_env, ic, label, file, decls);
  std::shared_ptr<CtxBuild> ok = build_of(strict);
  // Failed builds are not stored for rebasing. The size test comes before the insertion, so the
  // table can reach 33 entries; the next store then clears it and leaves one.
  if (ok && fingerprint) {
    if (st.rebase.size() > max_rebase) st.rebase.clear();
    st.rebase[*fingerprint] = Rebase_stored{ic->context, ok};
  }
  auto entry = std::make_shared<CtxEntry>();
  entry->strict = ok;
  // A strict success also serves as the degraded build. After a failure, the closure captures its
  // inputs by value because it may run long after this call has returned.
  if (ok) entry->degraded_ = strict;
  else entry->make_degraded = [file_env, ic, label, file, decls] { return build(true, file_env, ic, label, file, decls); };
  entry->program_cache.reserve(4);
  st.table[key] = entry;
  touch(key);
  return entry;
}

std::optional<Pipeline::CompileResult> ctx_compile(const Env& env, const std::string& file, const std::string& decls,
                                                   const std::string& expr, bool degraded,
                                                   const Positioned_claims& claims) {
  std::shared_ptr<CtxEntry> entry = ctx_entry_for(env, file, decls);
  if (!entry) return std::nullopt;
  // Asking for the degraded build may run a whole elaboration here, the first time it is needed
  // for this entry.
  std::shared_ptr<CtxBuild> b = degraded ? build_of(entry->degraded()) : entry->strict;
  if (!b) return std::nullopt;
  // The stub tables may still describe another file's build, so this build's snapshot must be in
  // place before the expression is compiled or served from the cache.
  Pipeline::stub_tables_restore(b->stubs);
  // An expression that mentions one of the context's open names is left to the whole-program path.
  for (Sym open : b->context->open_names)
    if (mentions_word(expr, open.str())) {
      trace(strf("[ctx] BYPASS nom-ouvert (%s\xE2\x80\xA6)\n", expr.substr(0, 40).c_str()));
      return std::nullopt;
    }
  // Replaying the stored warnings makes a hit look to the caller like a fresh compilation.
  if (auto it = b->expr_cache.find(expr); it != b->expr_cache.end()) {
    Pipeline::replay_warnings(it->second.second);
    return it->second.first;
  }
  Pipeline::CompileResult r = Pipeline::compile_expr_in_context(
      b->context, file, expr, claim_origins_in("ctx://" + file, 0, expr, claims));
  if (!r.ok()) {
    // A failure is neither returned nor cached: with none, the caller compiles the whole program,
    // whose diagnostics carry positions in the real file.
    trace(strf("[ctx] EXPR-\xC3\x89" "CHEC (%s\xE2\x80\xA6) : %s\n", expr.substr(0, 60).c_str(),
               diags_with_slots(r.error()).c_str()));
    return std::nullopt;
  }
  // Taking and replaying at once copies the pending warnings for the cache while leaving them
  // pending for the caller.
  std::vector<Diagnostic> warnings = Pipeline::take_warnings();
  Pipeline::replay_warnings(warnings);
  b->expr_cache.emplace(expr, std::pair{r, std::move(warnings)});
  return r;
}

Pipeline::CompileResult compile_strict(const Env& env, const std::string& file, const std::string& decls,
                                       const std::string& full, bool optimize, const Positioned_claims& claims) {
  // One byte is added for the newline between declarations and expression: with 120 bytes of
  // declarations, the expression starts at offset 121.
  Pipeline::Claim_origins origins = claim_origins_in(file, int64_t(decls.size()) + 1, full, claims);
  std::shared_ptr<CtxEntry> failed = existing_entry(env, file, decls);
  // From here on, failed is non-null only for an entry whose strict build failed; in any other
  // case nothing is looked up or recorded.
  if (failed && failed->strict) failed = nullptr;
  if (failed && failed->strict_failure) {
    Pipeline::replay_warnings(failed->strict_failure->second);
    return Err(failed->strict_failure->first);
  }
  Pipeline::Compile_settings s;
  s.optimize = optimize;
  s.claim_origins = std::move(origins);
  Pipeline::CompileResult r = Pipeline::compile_program(*Oracle_resolve::add_zpack_resolver(env, file), file, full, s);
  // Errors that all lie in the declarations do not depend on the claim, so they can answer later
  // claims on this file without compiling again. One error inside the expression is enough to
  // prevent recording.
  if (!r.ok() && failed && all_in_decls(file, decls, r.error())) {
    std::vector<Diagnostic> warnings = Pipeline::take_warnings();
    Pipeline::replay_warnings(warnings);
    failed->strict_failure = std::pair{r.error(), std::move(warnings)};
  }
  return r;
}

Pipeline::CompileResult compile_degraded(const Env& env, const std::string& file, const std::string& decls,
                                         const std::string& expr, const std::string& full, bool optimize,
                                         const Positioned_claims& claims) {
  Pipeline::Claim_origins origins = claim_origins_in(file, int64_t(decls.size()) + 1, full, claims);
  // Contexts serve unoptimised code only; an optimised request goes on to the entry's recorded
  // failure and program cache.
  if (!optimize)
    if (std::optional<Pipeline::CompileResult> r = ctx_compile(env, file, decls, expr, true, claims)) return *r;
  std::shared_ptr<CtxEntry> entry = existing_entry(env, file, decls);
  if (entry) {
    const Build_result& d = entry->degraded();
    // If even the degraded build fails, and within the declarations alone, its diagnostics are the
    // answer whatever the claim says.
    if (const auto* f = std::get_if<std::shared_ptr<const CtxBuildFailure>>(&d);
        f && all_in_decls(file, decls, (*f)->diagnostics)) {
      Pipeline::stub_tables_restore((*f)->stubs);
      Pipeline::replay_warnings((*f)->warnings);
      return Err((*f)->diagnostics);
    }
  }
  auto fallback = [&] {
    Pipeline::Degraded_settings s;
    s.optimize = optimize;
    s.upto = int64_t(decls.size()) + 1;
    s.claim_origins = origins;
    return Pipeline::compile_program_degraded(*Oracle_resolve::add_zpack_resolver(env, file), file, full, s);
  };
  // Only optimised results go into program_cache, which is why its key can be the program text
  // without the optimize flag.
  if (!entry || !optimize) return fallback();
  if (auto it = entry->program_cache.find(full); it != entry->program_cache.end()) {
    Pipeline::stub_tables_restore(it->second.stubs);
    Pipeline::replay_warnings(it->second.warnings);
    return it->second.result;
  }
  Pipeline::CompileResult r = fallback();
  std::vector<Diagnostic> warnings = Pipeline::take_warnings();
  Pipeline::replay_warnings(warnings);
  if (entry->program_cache.size() >= max_programs) entry->program_cache.clear();
  // The stubs are captured right after the compilation, before another build can reset the tables.
  entry->program_cache.emplace(full, Program_cached{r, std::move(warnings), Pipeline::stub_tables_snapshot()});
  return r;
}

Reach_fn reach_resolver(const Env& env, const std::string& file, const std::string& decls) {
  // The graph sits behind a shared_ptr so that copies of the returned function share it, and the
  // work is done once, at the first query. The scope that counts is the one active at that query,
  // not at this call.
  auto graph = std::make_shared<std::optional<Spec_depends::Graph>>();
  return [graph, env, file, decls](const std::function<bool(Sym)>& root) {
    if (!*graph) {
      std::shared_ptr<CtxEntry> entry = ctx_entry_for(env, file, decls);
      std::shared_ptr<CtxBuild> b = entry ? build_of(entry->degraded()) : nullptr;
      if (b && b->context->body) {
        *graph = Spec_depends::of_term(*b->context->body);
      } else {
        // Without a usable context body the declarations are compiled just to obtain their term;
        // the warnings of that compilation are discarded and the caller's are put back.
        const std::vector<Diagnostic> aside = Pipeline::take_warnings();
        *graph = with_file_source_restored(file, [&] {
          Pipeline::CompileResult r =
              Pipeline::compile_program_degraded(*Oracle_resolve::add_zpack_resolver(env, file), file, decls);
          // This reads the term left by the latest compilation, so no other compilation may come
          // between. A failure gives an empty graph, which is kept and not retried.
          const std::optional<CoreTerm>& term = Pipeline::ann_source_term_of_last();
          return r.ok() && term ? Spec_depends::of_term(*term) : Spec_depends::empty();
        });
        (void)Pipeline::take_warnings();
        Pipeline::replay_warnings(aside);
      }
    }
    return Spec_depends::reach(**graph, root);
  };
}

bool all_in_decls(const std::string& file, const std::string& decls, const std::vector<Diagnostic>& diagnostics) {
  if (diagnostics.empty()) return false;
  return std::all_of(diagnostics.begin(), diagnostics.end(), [&](const Diagnostic& d) {
    const std::string& f = d.primary.span.file.str();
    // A diagnostic with no file name is judged by its offset, like one in this file. With 120
    // bytes of declarations, offset 119 is inside and 120, the separating newline, is not.
    return (f != file && !f.empty()) || d.primary.span.start.offset < int64_t(decls.size());
  });
}

bool mentions_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  auto is_word = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '\'';
  };
  // The search resumes one byte after each rejected match. For the word f in "f' + foo f", the
  // first is rejected by the quote, the second by the o, and the last one matches.
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool before = at > 0 && is_word(text[at - 1]);
    const size_t end = at + word.size();
    const bool after = end < text.size() && is_word(text[end]);
    if (!before && !after) return true;
  }
  return false;
}

Pipeline::Claim_origins claim_origins_in(const std::string& file, int64_t offset, std::string_view text,
                                         const Positioned_claims& claims) {
  // Each claim's sites are found in the claim's own text, then placed in `text` through one
  // index of its line starts: a batch holds hundreds of claims in a long program text.
  std::vector<int64_t> line_starts{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') line_starts.push_back(int64_t(i) + 1);
  auto place = [&](int64_t base, const Position& rel) {
    const int64_t n = std::clamp<int64_t>(base + rel.offset, 0, int64_t(text.size()));
    const size_t line = size_t(std::upper_bound(line_starts.begin(), line_starts.end(), n) - line_starts.begin());
    return Position{int32_t(base + rel.offset), int32_t(line), int32_t(n - line_starts[line - 1])};
  };
  Pipeline::Claim_origins out;
  const Sym f(file);
  for (const auto& [at, claim] : claims) {
    const std::string own = Spec_claim_text::text(claim);
    const int64_t base = offset + at;
    // Each origin is taken by value because its spans, relative to the claim's own text, are
    // rewritten to places in the whole text.
    for (auto [span, kind, related] : Spec_claim_text::origins(f, 0, own, claim)) {
      span.start = place(base, span.start);
      span.stop = place(base, span.stop);
      related.start = place(base, related.start);
      related.stop = place(base, related.stop);
      out.emplace_back(span, std::move(kind), related);
    }
  }
  return out;
}

std::pair<std::string, Positioned_claims> tuple_of_texts(const std::vector<ClaimText>& claims) {
  if (claims.size() == 1) return {Spec_claim_text::text(claims[0]), {{0, claims[0]}}};
  std::string out = "(";
  Positioned_claims at;
  for (size_t i = 0; i < claims.size(); ++i) {
    if (i > 0) out += ", ";
    // The offset is noted after the separator and before the text: claims "a" and "bc" give "(a,
    // bc)" with offsets 1 and 4. An empty list gives "()" and no positions.
    at.emplace_back(int64_t(out.size()), claims[i]);
    out += Spec_claim_text::text(claims[i]);
  }
  return {out + ")", at};
}

const Ctx_stats& ctx_stats() { return state().stats; }

// The current scope and the trace switch are left as they are, so a reset inside with_ctx_scope
// does not end that scope.
void ctx_reset() {
  auto& st = state();
  st.table.clear();
  st.recency.clear();
  st.rebase.clear();
  st.last_tag.clear();
  st.stats = Ctx_stats{};
}

// Replaces the value read from ZORV_SPEC_CTX_DEBUG when the state was first used.
void set_ctx_trace(bool on) { state().trace = on; }

std::vector<std::string> ctx_recency() { return {state().recency.begin(), state().recency.end()}; }

}  // namespace zorv::Spec_runner
