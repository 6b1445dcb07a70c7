// Degraded compilation, diagnostic collection, the rejection table and the warning harvest.
#include "pipeline/degraded.h"

#include <algorithm>
#include <set>

#include "common/io.h"
#include "common/qname.h"
#include "errors/render.h"
#include "pipeline/context.h"
#include "pipeline/pipeline.h"

namespace zorv::Pipeline {

namespace {

// Shared by both compile entry points and outlives each call. Each entry point clears `rounds`
// when it starts; only compile_program_degraded resets and fills `rejections`, so a collection
// leaves the answers of rejection_of as they were.
struct Degraded_state {
  OrderedMap<std::string, std::vector<Diagnostic>> rejections;
  std::vector<Degraded_round> rounds;
};

Degraded_state& degraded_state() {
  static Degraded_state s;
  return s;
}

// Rounds 0 to this one are followed by stubbing; the next one's errors are final.
constexpr int last_stubbing_round = 64;

// Key under which two diagnostics count as the same one. The NUL separators keep neighbouring
// fields apart: code "A1" with key "2b" would otherwise equal code "A12" with key "b". The message
// text takes no part.
std::string diag_identity(const Diagnostic& d) {
  const Span& s = d.primary.span;
  std::string id = d.code;
  id += '\0';
  id += d.key;
  id += '\0';
  id += s.file.str();
  id += '\0';
  id += std::to_string(s.start.line);
  id += '\0';
  id += std::to_string(s.start.offset);
  return id;
}

Position position_in(std::string_view text, int64_t offset) {
  Position p{int32_t(offset), 1, 0};
  const int64_t end = std::min<int64_t>(offset, int64_t(text.size()));
  for (int64_t i = 0; i < end; ++i) {
    if (text[size_t(i)] == '\n') {
      ++p.line;
      p.col = 0;
    } else {
      ++p.col;
    }
  }
  return p;
}

// The working tables of one call: blanked texts of the files other than the main one, which
// import loading then reads through the environment's resolver.
struct Stub_work {
  std::shared_ptr<OrderedMap<std::string, std::string>> stubbed =
      std::make_shared<OrderedMap<std::string, std::string>>();
  std::shared_ptr<const Source_resolver> own;
  CompileEnv env;
  std::string file;
  std::string main;

  Stub_work(const CompileEnv& given, const std::string& main_file, const std::string& text)
      : own(given.source_resolver), env(given), file(main_file), main(text) {
    // The resolver captures the two shared pointers by value, not `this`, so copies of `env` may
    // outlive this object. The table itself is shared, so a text stored after a round is what the
    // next round's imports read.
    auto table = stubbed;
    auto fallback = own;
    env.source_resolver = std::make_shared<const Source_resolver>([table, fallback](const std::string& path) {
      if (const std::string* t = table->find(path)) return std::optional<std::string>(*t);
      if (fallback) return (*fallback)(path);
      return std::optional<std::string>();
    });
  }

  // The text to stub for F; the disk is read only when READ_DISK is set and the
  // environment has no resolver of its own.
  std::optional<std::string> text_of(const std::string& f, bool read_disk) const {
    if (f == file) return main;
    if (const std::string* t = stubbed->find(f)) return *t;
    // A resolver that is present has the last word: when it finds nothing, the disk isn't tried.
    if (own) return (*own)(f);
    if (!read_disk) return std::nullopt;
    auto r = Io::read_file(f);
    if (!r.ok()) return std::nullopt;
    return r.value();
  }

  // The main text is held apart from the table because compile_program takes it as an argument,
  // while the other files reach it through the resolver.
  void store(const std::string& f, std::string blanked) {
    if (f == file) main = std::move(blanked);
    else stubbed->set(f, std::move(blanked));
  }

  // The errors by file, files in the order of their first error; each list holds its
  // errors in the reverse of the reported order.
  OrderedMap<std::string, std::vector<Diagnostic>> by_file(const std::vector<Diagnostic>& errors) const {
    OrderedMap<std::string, std::vector<Diagnostic>> out;
    for (const auto& d : errors) {
      std::string f = d.primary.span.file.str();
      // An error without a real file is charged to the main file, so it can still lead to a
      // declaration there.
      if (f.empty() || f == Span::none.file.str()) f = file;
      if (!out.contains(f)) out.set(f, {});
      out.find(f)->push_back(d);
    }
    // Errors A1, B1, A2 become A: [A2, A1] and B: [B1]. The order carries through stub_file into
    // the recorded rejections.
    for (auto& [f, list] : out) std::reverse(list.begin(), list.end());
    return out;
  }
};

std::vector<Diagnostic> errors_of(const std::vector<Diagnostic>& ds) {
  std::vector<Diagnostic> out;
  for (const auto& d : ds)
    if (is_error(d)) out.push_back(d);
  return out;
}

void note_blanked(Degraded_round& round, const std::string& file, const std::string& text, const Stubbed& s) {
  for (const auto& [start, stop] : s.ranges)
    round.blanked.push_back(Blanked_range{file, position_in(text, start), position_in(text, stop)});
}

}  // namespace

bool is_in_progress_diag(const Diagnostic& d) {
  return (d.code == "E0021" && d.key == "missing_body") || d.code == "H0001";
}

// Charges each diagnostic to the declaration it falls in, then blanks the charged declarations. An
// error in a named equation counts against the name, so all equations of that name go together;
// any other declaration is blanked alone. With no declarations or no usable diagnostics the text
// comes back unchanged.
Stubbed stub_file(const CompileEnv& env, const std::string& file, const std::string& text,
                  const std::vector<Diagnostic>& diags, std::optional<int64_t> upto, bool skip_layout) {
  const int64_t len = int64_t(text.size());
  // With a text of 200 bytes and `upto` 120, the bound is 120: an error at 119 is used, one at 120
  // is dropped, and no blanked range reaches past 120.
  const int64_t bound = upto ? std::min(*upto, len) : len;
  std::vector<Diagnostic> used;
  for (const auto& d : diags)
    if (!upto || d.primary.span.start.offset < *upto) used.push_back(d);
  const std::vector<SurfaceDecl> decls = parse_decls_only(env, file, text);
  Stubbed out{text, {}, {}};
  if (decls.empty() || used.empty()) return out;

  std::vector<int64_t> starts;
  for (const auto& d : decls) starts.push_back(d->span.start.offset);
  std::sort(starts.begin(), starts.end());
  // Declarations may share a start offset. Without duplicates, upper_bound below steps straight to
  // the next distinct start.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  // The first declaration, in declaration order, starting at the largest start not after POS.
  auto owner = [&](int64_t pos) -> std::optional<size_t> {
    // With starts 0, 40 and 90, positions 40 to 89 belong to the declaration at 40. A position
    // before the first start has no owner, and its diagnostic blanks nothing.
    auto after = std::upper_bound(starts.begin(), starts.end(), pos);
    if (after == starts.begin()) return std::nullopt;
    const int64_t start = *(after - 1);
    for (size_t i = 0; i < decls.size(); ++i)
      if (decls[i]->span.start.offset == start) return i;
    return std::nullopt;
  };

  OrderedMap<std::string, std::vector<Diagnostic>> by_name;
  std::set<size_t> marked;
  for (const auto& d : used) {
    if (skip_layout && is_layout_only_diag(d)) continue;
    auto i = owner(d.primary.span.start.offset);
    if (!i) continue;
    auto name = decl_value_name(decls[*i]);
    if (name && decl_is_equation(decls[*i])) {
      if (!by_name.contains(*name)) by_name.set(*name, {});
      by_name.find(*name)->push_back(d);
    } else {
      marked.insert(*i);
    }
  }

  Stub_pairs pairs;
  for (size_t i = 0; i < decls.size(); ++i) {
    const SurfaceDecl& d = decls[i];
    auto name = decl_value_name(d);
    const bool by_its_name = name && decl_is_equation(d) && by_name.contains(*name);
    if (!by_its_name && !marked.count(i)) continue;
    const int64_t start = d->span.start.offset;
    auto next = std::upper_bound(starts.begin(), starts.end(), start);
    const int64_t next_start = next != starts.end() && *next < bound ? *next : bound;
    const int64_t from = line_start_of(text, start);
    // The range ends at the nearest of the next declaration's start, the end of this one's last
    // line, and the bound, so blanking doesn't run into a following declaration.
    const int64_t to = std::min<int64_t>({next_start, line_end_of(text, d->span.stop.offset), bound});
    // Nothing is left to blank, as when the declaration's line begins at or after the bound.
    if (from >= to) continue;
    out.ranges.emplace_back(from, to);
    // Three equations of one name give three pairs with the same list; callers must expect
    // repeated names.
    if (by_its_name) pairs.emplace_back(*name, *by_name.find(*name));
  }
  std::reverse(pairs.begin(), pairs.end());
  out.pairs = std::move(pairs);
  out.text = blank_ranges(text, out.ranges);
  return out;
}

void clear_degraded_rejections() { degraded_state().rejections.clear(); }

std::optional<std::vector<Diagnostic>> rejection_of(std::string_view name) {
  const auto& table = degraded_state().rejections;
  if (const auto* r = table.find(std::string(name))) return *r;
  const std::string bare = Qname::bare_of(name);
  for (const auto& [k, r] : table)
    if (Qname::bare_of(k) == bare) return r;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::vector<Diagnostic>>> rejections_of_last() {
  std::vector<std::pair<std::string, std::vector<Diagnostic>>> out;
  for (const auto& [k, r] : degraded_state().rejections) out.emplace_back(k, r);
  return out;
}

void stub_tables_reset() {
  clear_degraded_rejections();
  set_clause_typo_pairs({});
}

// Rejections and clause typos are saved together, as copies; the blanked rounds are not part of
// the snapshot.
Stub_snapshot stub_tables_snapshot() { return Stub_snapshot{rejections_of_last(), clause_typo_pairs()}; }

// Replaces the tables, not merges into them. Entries go back in their saved order, which
// rejection_of relies on when several names share a bare name.
void stub_tables_restore(const Stub_snapshot& snapshot) {
  auto& table = degraded_state().rejections;
  table.clear();
  for (const auto& [k, r] : snapshot.rejections) table.set(k, r);
  set_clause_typo_pairs(snapshot.clause_typos);
}

Harvest new_harvest() {
  Harvest h;
  h.seen.reserve(16);
  return h;
}

// Lints are requested until one round that ran with them has parsed; a round that fails before
// that leaves the request open for the next.
bool harvest_lint(const Harvest& h) { return !h.lints_done; }

// Call it straight after the compilation it belongs to, with that round's lint setting, since it
// reads the parse flag and empties the warning buffer. Blanking keeps offsets, so a warning
// repeated in a later round has the same identity and is dropped.
void harvest_take(Harvest& h, bool lints_on) {
  if (lints_on && parsed_flag()) h.lints_done = true;
  for (auto& w : take_warnings())
    if (h.seen.insert(diag_identity(w)).second) h.warnings.push_back(std::move(w));
}

void harvest_restore(const Harvest& h) {
  // Called for its effect: whatever is still in the buffer is discarded, so that the replay leaves
  // just the harvested warnings.
  take_warnings();
  replay_warnings(h.warnings);
}

const std::vector<Degraded_round>& degraded_rounds_of_last() { return degraded_state().rounds; }

CompileResult compile_program_degraded(const CompileEnv& env, const std::string& file, const std::string& text,
                                       const Degraded_settings& settings) {
  auto& st = degraded_state();
  st.rounds.clear();
  Stub_work work(env, file, text);
  OrderedMap<std::string, std::string> unblanked;
  Harvest harvest = new_harvest();
  // Must come before the first round, so that the table ends up holding this call's rejections
  // alone.
  stub_tables_reset();
  std::optional<CompileResult> result;
  for (int round = 0;; ++round) {
    Compile_settings s;
    s.optimize = settings.optimize;
    s.keep_context = settings.keep_context;
    s.context = settings.context;
    s.claim_origins = settings.claim_origins;
    s.lints = harvest_lint(harvest);
    CompileResult r = compile_program(work.env, file, work.main, s);
    // Done before the exit test, so the warnings of the final round are harvested too.
    harvest_take(harvest, s.lints);
    // Rounds 0 to 64 may blank; round 65, the 66th compilation, is returned whatever its outcome.
    if (r.ok() || round > last_stubbing_round) {
      result = std::move(r);
      break;
    }
    Degraded_round noted{round, {}};
    bool changed = false;
    for (const auto& [f, errors] : work.by_file(errors_of(r.error()))) {
      auto current = work.text_of(f, true);
      if (!current) continue;
      // Taken before the store below, so the first time a file comes up this is its text before
      // blanking.
      unblanked.insert(f, *current);
      // The offset limit refers to the main file; other files are open to blanking throughout.
      const std::optional<int64_t> upto = f == file ? settings.upto : std::nullopt;
      Stubbed s = stub_file(work.env, f, *current, errors, upto, false);
      // An unchanged text is no progress. If every file ends up here, another round would compile
      // the same input, and the loop stops with the current errors.
      if (s.text == *current) continue;
      changed = true;
      note_blanked(noted, f, *current, s);
      for (auto& [name, diags] : s.pairs) {
        std::vector<Diagnostic> kept;
        for (auto& d : diags)
          if (!is_in_progress_diag(d)) kept.push_back(std::move(d));
        // The first recorded reason for a name wins, over both later rounds and the repeated pairs
        // of one function. A function blanked just for in-progress diagnostics gets no entry.
        if (!kept.empty() && !st.rejections.contains(name)) st.rejections.set(name, std::move(kept));
      }
      work.store(f, std::move(s.text));
    }
    st.rounds.push_back(std::move(noted));
    if (!changed) {
      result = std::move(r);
      break;
    }
  }
  harvest_restore(harvest);
  // Rendered messages should quote the code as it stood before blanking, so those texts are
  // registered once the last round is over.
  for (const auto& [f, t] : unblanked) errors::Render::register_source(f, t);
  return std::move(*result);
}

// Runs the same blanking loop as compile_program_degraded, but gathers errors from each round
// instead of returning a program, and neither resets nor fills the rejection table.
std::vector<Diagnostic> compile_program_collect(const CompileEnv& env, const std::string& file,
                                                const std::string& text, const Collect_settings& settings) {
  auto& st = degraded_state();
  st.rounds.clear();
  // Inside a context the unit compiles in the context's environment.
  Stub_work work(settings.context ? settings.context->env : env, file, text);
  Harvest harvest = new_harvest();
  std::set<std::string> blanked_names;
  std::unordered_set<std::string> kept_ids;
  kept_ids.reserve(16);
  std::vector<Diagnostic> kept;
  // Recognises errors caused by the blanking itself: once `f` is blanked in round 0, a caller of
  // `f` may fail in round 1 with an unbound variable `f`, which says nothing about the source.
  auto blanked_use = [&](const Diagnostic& d) {
    if (d.key != "unbound_variable") return false;
    auto name = Diagnostic::slot(d.slots, "name");
    return name && blanked_names.count(std::string(*name)) > 0;
  };
  auto keep = [&](const Diagnostic& d) {
    // The blanking test comes first, so a suppressed error never enters `kept_ids`.
    if (blanked_use(d) || !kept_ids.insert(diag_identity(d)).second) return;
    kept.push_back(d);
  };
  for (int round = 0;; ++round) {
    Compile_settings s;
    s.source_as_written = settings.source_as_written;
    s.optimize = settings.optimize;
    s.context = settings.context;
    s.tolerant = true;
    s.lints = harvest_lint(harvest);
    CompileResult r = compile_program(work.env, file, work.main, s);
    harvest_take(harvest, s.lints);
    if (r.ok()) break;
    const std::vector<Diagnostic> errors = errors_of(r.error());
    if (round > last_stubbing_round) {
      for (const auto& d : errors) keep(d);
      break;
    }
    // Also true for an empty list, so a failure without errors ends the loop as well. In a mixed
    // round, keep drops the follow-on errors, but they still take part in the blanking below.
    if (std::all_of(errors.begin(), errors.end(), blanked_use)) break;
    for (const auto& d : errors) keep(d);
    Degraded_round noted{round, {}};
    bool changed = false;
    for (const auto& [f, list] : work.by_file(errors)) {
      // Without a resolver, other files aren't read from disk here: their errors are kept, but
      // their declarations stay.
      auto current = work.text_of(f, false);
      if (!current) continue;
      // Layout-only diagnostics are reported like the others but don't cause a declaration to be
      // blanked.
      Stubbed s = stub_file(work.env, f, *current, list, std::nullopt, true);
      // Names must be known before the next round, whose unbound-variable errors are checked
      // against them.
      for (const auto& [name, diags] : s.pairs) blanked_names.insert(name);
      if (s.text == *current) continue;
      changed = true;
      note_blanked(noted, f, *current, s);
      work.store(f, std::move(s.text));
    }
    st.rounds.push_back(std::move(noted));
    if (!changed) break;
  }
  harvest_restore(harvest);
  return kept;
}

}  // namespace zorv::Pipeline
