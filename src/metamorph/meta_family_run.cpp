// The `metamorph` command: the seed's diagnostics, the candidates of every selected
// transformation within the budget, one verdict per variant, the repair-gesture (T5) and
// added-error (T6) passes, and the tally that decides the exit status.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <tuple>

#include "errors/render.h"
#include "metamorph/compile.h"
#include "metamorph/diagnostic_view.h"
#include "metamorph/meta_check.h"
#include "metamorph/meta_family.h"
#include "metamorph/splice.h"
#include "support/failure.h"
#include "support/ordered_map.h"
#include "support/strf.h"

namespace zorv::Meta_family {

namespace {

// Takes one seed program through the whole check and ends by throwing ExitRequest. run() parses
// the seed, collects its diagnostics, has gather() order the candidates, and hands those within
// the budget to Run::judge, which splices the variant's text, recompiles it and compares
// diagnostics. t5_pass and t6_pass then work directly on the seed's text, outside the budget.
// Verdicts all land in one Tally, whose four counters must add up to the candidates judged plus
// the pass outcomes. The seed's program must be filled before gather() runs, and its primaries
// before judge() does.
bool ends_with_newline(const std::string& s) { return !s.empty() && s.back() == '\n'; }

// Keeps the order and the repeats of the diagnostics, so a message built from it shows one key per
// error.
std::vector<std::string> keys_of(const errors::Catalog& catalog, const std::vector<Diagnostic>& diags) {
  std::vector<std::string> out;
  for (const Diagnostic& d : diags) out.push_back(errors::Catalog::resolved_key(catalog, d));
  return out;
}

// The declaration T6 appends: a string given to an Int, 32 bytes.
constexpr std::string_view added_error = "_meta_err : Int\n_meta_err = \"x\"\n";

}  // namespace

// An empty selection means everything, T5 and T6 included, since run() asks the same question
// before those two passes.
bool want(const std::vector<MetaTransformation>& selection, MetaTransformation t) {
  return selection.empty() || std::find(selection.begin(), selection.end(), t) != selection.end();
}

Candidates gather(const Seed_ptr& seed, const std::vector<MetaTransformation>& selection) {
  using T = MetaTransformation;
  using Finder = Candidates (*)(const Seed_ptr&, Seed_walks&);
  // In the order the finders run: their not-applicable lines print in this order.
  const std::vector<std::pair<T, Finder>> finders = {
      {T::T4f, t4f_candidates}, {T::T4e, t4e_candidates}, {T::T4d, t4d_candidates}, {T::T4c, t4c_candidates},
      {T::T4b, t4b_candidates}, {T::T4a, t4a_candidates}, {T::T3c, t3c_candidates}, {T::T3b, t3b_candidates},
      {T::T3a, t3a_candidates}, {T::T2d, t2d_candidates}, {T::T2a, t2a_candidates}, {T::T1p, t1p_candidates},
      {T::T1, t1_candidates}};
  // One Seed_walks goes by reference to each finder that runs, so they all work from the same
  // object for this seed.
  Seed_walks walks(seed->program);
  std::vector<Candidates> found;
  // The finder of an unselected transformation is not called at all; an empty list takes its
  // place.
  for (const auto& [t, finder] : finders) found.push_back(want(selection, t) ? finder(seed, walks) : Candidates{});
  // A stable sort by priority, done as one pass into a list per priority (there are two):
  // merging moved every candidate about log2(n) times.
  std::map<int64_t, Candidates> by_priority;
  // Going backwards puts T1's candidates first and T4f's last within a priority, the reverse of
  // the order the finders ran in, while each finder's own order is kept. With a T4f and a T1
  // candidate at priority 0 and a T2a at priority 1, the result is T1, T4f, T2a. run() cuts the
  // list at the budget, so this order decides which candidates are dropped.
  for (auto it = found.rbegin(); it != found.rend(); ++it)
    for (MetaCandidate& c : *it) by_priority[c.priority].push_back(std::move(c));
  Candidates all;
  size_t total = 0;
  for (const auto& [priority, list] : by_priority) total += list.size();
  all.reserve(total);
  // std::map iterates by ascending key, so the lowest priority number comes out first. The lists
  // are moved from and are not usable afterwards.
  for (auto& [priority, list] : by_priority)
    all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  return all;
}

// ---- passes ----------------------------------------------------------------------------

Key_pos key_pos(const errors::Catalog& catalog, const Diagnostic& d) {
  // Position is kept as byte offsets, without line or column, so two diagnostics compare equal
  // when key and primary range agree, whatever their messages say.
  return Key_pos{errors::Catalog::resolved_key(catalog, d), d.primary.span.start.offset, d.primary.span.stop.offset};
}

std::vector<Key_pos> kp(const errors::Catalog& catalog, const std::vector<Diagnostic>& diags) {
  std::vector<Key_pos> out;
  for (const Diagnostic& d : diags) out.push_back(key_pos(catalog, d));
  // Sorting makes the comparisons in t6_pass independent of the order in which diagnostics are
  // reported. Repeats stay in the list, so the same error reported twice differs from the same
  // error reported once.
  std::sort(out.begin(), out.end(), [](const Key_pos& a, const Key_pos& b) {
    return std::tie(a.key, a.start, a.stop) < std::tie(b.key, b.start, b.stop);
  });
  return out;
}

// Applies each suggestion of the seed's diagnostics by itself to the original source, so gestures
// are not combined, and recompiles the result. A gesture holds when no diagnostic overlaps the
// text it wrote; errors elsewhere do not count against it. Suggestions that cannot be applied
// yield no entry, so they do not enter the caller's count of passes.
std::vector<std::pair<std::string, PassOutcome>> t5_pass(const CompileEnv& env, const errors::Catalog& catalog,
                                                        const std::string& file, const std::string& source,
                                                        const std::vector<Diagnostic>& seed) {
  std::vector<std::pair<std::string, PassOutcome>> out;
  const auto length = static_cast<int64_t>(source.size());
  for (const Diagnostic& d : seed)
    for (const Suggestion& s : d.suggestions) {
      const int64_t start = s.span.start.offset, stop = s.span.stop.offset;
      // A gesture located elsewhere (another file, a made-up span) cannot be applied here.
      if (s.span.file.str() != file || start < 0 || stop < start || stop > length) continue;
      const std::string edited = Metamorph::splice(source, {{start, stop, s.replacement}});
      // The edited range is measured in the new text. Replacing [10, 12) with four bytes gives the
      // region [10, 14), and a diagnostic at [13, 20) touches it, while one at [14, 20) does not.
      const int64_t region_stop = start + static_cast<int64_t>(s.replacement.size());
      std::vector<Diagnostic> after = Metamorph::diagnostics(env, file, edited);
      std::vector<Diagnostic> on_region;
      for (const Diagnostic& e : after)
        if (e.primary.span.start.offset < region_stop && start < e.primary.span.stop.offset) on_region.push_back(e);
      const std::string label = "T5 geste " + quoted(s.replacement);
      if (on_region.empty()) {
        out.emplace_back(label, Tient{});
      } else {
        // The edited text travels with the outcome because the diagnostics' offsets refer to it
        // and not to the seed, and the caller needs both to render them.
        out.emplace_back(label, Casse{strf("R-C: %zu erreur(s) sur l'étendue éditée, %s", on_region.size(),
                                           join(keys_of(catalog, on_region), ", ").c_str()),
                                      edited, std::move(after)});
      }
    }
  return out;
}

// Appends one unrelated error and asks two questions: whether the collected diagnostics are the
// seed's plus exactly one in the addition, and whether the shown ones stay as they were. Two
// outcomes come back in either case, so this pass adds two to the tally.
T6_result t6_pass(const CompileEnv& env, const errors::Catalog& catalog, const std::string& file,
                  const std::string& source, const std::vector<Diagnostic>& seed) {
  // The addition must start on a line of its own. An empty source also gets a newline here, since
  // it does not end with one.
  const std::string base = ends_with_newline(source) ? source : source + "\n";
  T6_result r;
  r.text = base + "\n" + std::string(added_error);
  // First byte of the added declaration. A source of 5 bytes without a final newline gives a base
  // of 6, a text of 6 + 1 + 32 = 39 and a boundary of 7.
  const auto boundary = static_cast<int64_t>(r.text.size() - added_error.size());
  r.diagnostics = Metamorph::diagnostics(env, file, r.text);
  std::vector<Diagnostic> inside, outside;
  for (const Diagnostic& d : r.diagnostics) (d.primary.span.start.offset >= boundary ? inside : outside).push_back(d);
  PassOutcome collected = Tient{};
  // Text is added only after the source, so the seed's offsets do not move and can be compared
  // unshifted. The text and diagnostics of the Casse stay empty because run() renders those of the
  // T6_result.
  if (kp(catalog, outside) != kp(catalog, seed) || inside.size() != 1)
    collected = Casse{strf("collecté : %zu hors ajout (base %zu), %zu dans l'ajout", outside.size(), seed.size(),
                           inside.size()),
                      {}, {}};
  const std::vector<Diagnostic> shown_before = Metamorph::shown(env, file, source);
  const std::vector<Diagnostic> shown_after = Metamorph::shown(env, file, r.text);
  PassOutcome shown = Tient{};
  // The shown list has to be identical before and after: this outcome breaks if the added error
  // appears in it as well as if one of the seed's disappears.
  if (kp(catalog, shown_after) != kp(catalog, shown_before))
    shown = Casse{strf("canal montré : %s au lieu de %s", join(keys_of(catalog, shown_after), ",").c_str(),
                       join(keys_of(catalog, shown_before), ",").c_str()),
                  {}, {}};
  r.outcomes.emplace_back("T6 erreur indépendante ajoutée [collecté]", "R-collecté", std::move(collected));
  r.outcomes.emplace_back("T6 erreur indépendante ajoutée [montré]", "R-montré", std::move(shown));
  return r;
}

// ---- the command -----------------------------------------------------------------------

std::string render_all(const errors::Catalog& catalog, const std::string& file, const std::string& text,
                       const std::vector<Diagnostic>& diags) {
  // The source is registered again on each call because base and variant are rendered under the
  // same file name. Text and diagnostics must belong together, since the spans are offsets into
  // that text.
  errors::Render::register_source(file, text);
  std::string out;
  for (const Diagnostic& d : diags) out += errors::Render::render_to_string(catalog, d, false);
  return out;
}

namespace {

// The verdict counts of one run. Each judged candidate or pass outcome must raise exactly one of
// holds, order, broken and na; passes is not a verdict but counts the T5 and T6 outcomes for the
// final check.
struct Tally {
  int64_t holds = 0, order = 0, broken = 0, na = 0, passes = 0;
  OrderedMap<std::string, int64_t> reasons;  // in the order first met
  OrderedMap<std::string, int64_t> labels;

  void na_of(const std::string& reason) {
    ++na;
    ++reasons[reason];
  }
  // Tells apart variants that share a label: the first "X" stays "X", the second becomes "X #2".
  // Each call uses up a number, so it must be called once per variant.
  std::string unique(const std::string& label) {
    const int64_t k = ++labels[label];
    return k == 1 ? label : strf("%s #%lld", label.c_str(), static_cast<long long>(k));
  }
};

// Holds references to run()'s arguments and locals and owns just the tally, so it must not outlive
// that call. It is brace-initialised there, which ties the order of the fields to that line.
struct Run {
  const CompileEnv& env;
  const errors::Catalog& catalog;
  const Seed& seed;
  const std::vector<Diagnostic>& diagnostics;
  const Meta_variant::Views& views;
  bool verbose;
  Tally tally;

  void show_casse(const std::string& variant_text, const std::vector<Diagnostic>& variant_diags) {
    say("    ── base :\n");
    say(render_all(catalog, seed.file, seed.source, diagnostics));
    say("    ── variante :\n");
    say(render_all(catalog, seed.file, variant_text, variant_diags));
    if (verbose) say("    ── texte de la variante :\n" + variant_text);
  }

  // Ends in exactly one verdict on each path. The checks before the comparison sort out variants
  // that cannot be decided; they count as n.a. and not as broken.
  void judge(const MetaCandidate& candidate) {
    auto made = candidate.make();
    // A candidate that cannot be built is counted under its reason without a line of output, and
    // takes no number from unique().
    if (!made.ok()) {
      tally.na_of(made.error());
      return;
    }
    const MetaVariant& v = made.value();
    const std::string label = tally.unique(v.label);
    // Each of the seed's primary spans needs an image in the variant; otherwise there is no
    // position to compare its error with. The first span without one settles the verdict.
    for (const Span& p : seed.primaries)
      if (!Meta_variant::image_span(v, sp(p))) {
        tally.na_of("faute dans la région réécrite");
        say(strf("  n.a.   %s — la faute est dans la région réécrite\n", label.c_str()));
        return;
      }
    std::vector<Metamorph::SourceEdit> edits;
    for (const VariantEdit& e : v.edits) edits.push_back(e.edit);
    const std::string text = Metamorph::splice(seed.source, edits);
    // The spliced text must read back as the intended tree. Without this check, a difference in
    // diagnostics could come from the splice and not from the transformation.
    if (!Metamorph::faithful(env, seed.file, v.tree, text)) {
      tally.na_of("non rendable");
      say(strf("  n.a.   %s — non rendable (le texte épissé ne se relit pas comme l'arbre voulu)\n", label.c_str()));
      if (verbose) say(text);
      return;
    }
    const std::vector<Diagnostic> variant_diags = Metamorph::diagnostics(env, seed.file, text);
    if (variant_diags.empty()) {
      tally.na_of("la faute a disparu");
      say(strf("  n.a.   %s — la faute a disparu (la variante compile) : indécidable\n", label.c_str()));
      return;
    }
    Meta_variant::Views variant_views;
    for (const Diagnostic& d : variant_diags) variant_views.push_back(Metamorph::view(catalog, d));
    std::vector<std::pair<Meta_variant::MetaRelation, Meta_variant::RelationOutcome>> outcomes;
    for (Meta_variant::MetaRelation r : v.relations)
      outcomes.emplace_back(r, Meta_variant::check(env, seed.file, seed.source, text, views, variant_views, v, r));
    // Builds one line per relation whose outcome has the requested type, and an empty string when
    // there is none, which the caller uses as its test. The type cannot be deduced from the
    // argument, hence the explicit operator() calls.
    auto lines = [&]<typename Outcome>(const char* verdict) {
      std::string printed;
      for (const auto& [r, outcome] : outcomes)
        if (const auto* o = std::get_if<Outcome>(&outcome))
          printed += strf("  %s  %s — %s: %s\n", verdict, label.c_str(),
                          std::string(Meta_variant::relation_name(r)).c_str(), o->detail.c_str());
      return printed;
    };
    // Broken wins over order-dependent, and the variant counts once however many relations fail:
    // two broken and one order-dependent add 1 to broken, and the order line is not printed.
    if (std::string broken = lines.template operator()<Meta_variant::Broken>("CASSE"); !broken.empty()) {
      ++tally.broken;
      say(broken);
      show_casse(text, variant_diags);
    } else if (std::string order = lines.template operator()<Meta_variant::OrderDependent>("ORDRE"); !order.empty()) {
      ++tally.order;
      say(order);
    } else {
      ++tally.holds;
      say(strf("  TIENT  %s\n", label.c_str()));
    }
  }
};

}  // namespace

// Reports its result by throwing: status 2 when the seed does not parse, 3 when it has no
// diagnostic, 1 when something broke or the count is off, and 0 otherwise. Order-dependent and
// n.a. verdicts leave the status at 0.
void run(const CompileEnv& env, const errors::Catalog& catalog, const std::string& file, const std::string& text,
         const std::vector<MetaTransformation>& selection, int64_t budget, bool verbose) {
  auto seed = std::make_shared<Seed>();
  seed->env = &env;
  seed->file = file;
  seed->source = Metamorph::blanched(text);
  auto parsed = Metamorph::parse_resolved(env, file, text);
  if (!parsed.ok()) {
    say("graine : NE SE PARSE PAS — aucune famille\n");
    throw ExitRequest{2};
  }
  seed->program = parsed.value();
  const std::vector<Diagnostic> diagnostics = Metamorph::diagnostics(env, file, text);
  if (diagnostics.empty()) {
    say("graine : aucun diagnostic — rien à transformer\n");
    throw ExitRequest{3};
  }
  Meta_variant::Views views;
  std::vector<std::string> shown;
  for (const Diagnostic& d : diagnostics) {
    views.push_back(Metamorph::view(catalog, d));
    seed->primaries.push_back(d.primary.span);
    shown.push_back(strf("%s@%d:%d", views.back().key.c_str(), d.primary.span.start.line, d.primary.span.start.col));
  }
  say(strf("graine      : %s — %zu diagnostic(s) : %s\n", file.c_str(), diagnostics.size(), join(shown, ", ").c_str()));

  const Candidates candidates = gather(seed, selection);
  const auto n = static_cast<int64_t>(candidates.size());
  // A negative budget keeps nothing and one above n keeps everything. With 25 candidates and a
  // budget of 10, 10 are kept and 15 are reported as not played.
  const int64_t kept = std::clamp<int64_t>(budget, 0, n);
  const int64_t unplayed = n - kept;
  say(strf("candidats   : %lld site(s), %lld retenu(s) (budget %lld)%s\n", static_cast<long long>(n),
           static_cast<long long>(kept), static_cast<long long>(budget),
           unplayed > 0 ? strf(" — TRONQUÉ, %lld non joué(s)", static_cast<long long>(unplayed)).c_str() : ""));

  Run r{env, catalog, *seed, diagnostics, views, verbose, {}};
  // Variants are built inside judge(), so nothing is made or compiled for the candidates past the
  // budget.
  for (int64_t k = 0; k < kept; ++k) r.judge(candidates[k]);

  if (want(selection, MetaTransformation::T5))
    for (auto& [label, outcome] : t5_pass(env, catalog, file, seed->source, diagnostics)) {
      ++r.tally.passes;
      if (const auto* casse = std::get_if<Casse>(&outcome)) {
        ++r.tally.broken;
        say(strf("  CASSE  %s — %s\n", label.c_str(), casse->detail.c_str()));
        say("    ── après le geste :\n" + render_all(catalog, file, casse->text, casse->diagnostics));
      } else {
        ++r.tally.holds;
        say(strf("  TIENT  %s\n", label.c_str()));
      }
    }
  if (want(selection, MetaTransformation::T6)) {
    T6_result t6 = t6_pass(env, catalog, file, seed->source, diagnostics);
    for (auto& [label, relation, outcome] : t6.outcomes) {
      ++r.tally.passes;
      if (const auto* casse = std::get_if<Casse>(&outcome)) {
        ++r.tally.broken;
        say(strf("  CASSE  %s — %s: %s\n", label.c_str(), relation.c_str(), casse->detail.c_str()));
        say("    ── collecté avec l'ajout :\n" + render_all(catalog, file, t6.text, t6.diagnostics));
      } else {
        ++r.tally.holds;
        say(strf("  TIENT  %s\n", label.c_str()));
      }
    }
  }

  const Tally& t = r.tally;
  // With 10 candidates kept, 3 gestures applied by T5 and the 2 outcomes of T6, 15 verdicts are
  // expected. Candidates cut by the budget are not part of it.
  const int64_t generated = kept + t.passes;
  std::vector<std::string> reasons;
  for (const auto& [reason, count] : t.reasons) reasons.push_back(strf("%lld %s", static_cast<long long>(count), reason.c_str()));
  say(strf("bilan       : %lld tient · %lld ordre · %lld casse · %lld n.a. — sur %lld engendrée(s)%s%s\n",
           static_cast<long long>(t.holds), static_cast<long long>(t.order), static_cast<long long>(t.broken),
           static_cast<long long>(t.na), static_cast<long long>(generated),
           unplayed > 0 ? strf(" · %lld non joué(s)", static_cast<long long>(unplayed)).c_str() : "",
           t.na != 0 ? (" · n.a. : " + join(reasons, ", ")).c_str() : ""));
  // Catches a path that forgets to count its verdict or counts it twice. It comes before the
  // normal exit, so a wrong count cannot end in status 0.
  if (t.holds + t.order + t.broken + t.na != generated) {
    say("TRIPWIRE : le compte ne tombe pas juste\n");
    throw ExitRequest{1};
  }
  throw ExitRequest{t.broken > 0 ? 1 : 0};
}

}  // namespace zorv::Meta_family
