// The clause report: every sentence from the catalogue under Q0001, long fragments cut.
#include <cstdio>
#include <cstdlib>

#include "clauses/clause_analysis.h"
#include "clauses/clause_reduce.h"
#include "support/overloaded.h"
#include "unicode/utf8.h"

namespace zorv::Clause_forme {

// Turns the results of the clause analysis into lines of text and prints them. Control runs from
// print_outcome to render_report for each function, and from there through msg, which looks up and
// fills a sentence. Fragments of terms go through cut to coupe, which counts characters rather
// than bytes and prefers to end at a space. When coupe is given a companion text, it keeps the
// prefix up to and including the first byte where the two differ, so two shortened texts can still
// be told apart.
std::string coupe(const std::string& marker, const std::optional<std::string>& companion, const std::string& s) {
  size_t cut = 0;
  // Advancing by at least one byte makes the loop end even when the decoder reports a length of
  // zero or less. Stepping by whole characters leaves cut at the start of a character, so a cut
  // made there does not split a UTF-8 sequence.
  for (size_t chars = 0; chars < limit && cut < s.size(); ++chars)
    cut += size_t(std::max<int32_t>(1, Utf8::decode_len(s, cut).length));
  if (cut >= s.size()) return s;
  size_t keep = 0;
  if (companion) {
    size_t common = 0;
    while (common < s.size() && common < companion->size() && s[common] == (*companion)[common]) ++common;
    // One more than the common prefix, so that the first differing byte is kept: for "f 12"
    // against "f 13" common is 3 and keep is 4.
    keep = 1 + common;
  }
  size_t p = cut;
  if (keep > cut) {
    // The difference lies beyond the normal limit, so the text runs on to the next space after it.
    // If s is a prefix of its companion, keep is one past the end; the clamp then makes the search
    // fail and s comes back whole.
    p = s.find(' ', std::min(keep, s.size()));
    if (p == std::string::npos) p = s.size();
  } else {
    // Searches backwards for a space, but not below half the limit or below keep. With cut at 40
    // and keep at 30, a space at 25 is ignored and p stays at 40, in the middle of a word.
    const size_t lo = std::max(keep, cut / 2);
    for (size_t x = cut + 1; x-- > lo;)
      if (x < s.size() && s[x] == ' ') {
        p = x;
        break;
      }
  }
  if (p >= s.size()) return s;
  return s.substr(0, p) + " " + marker;
}

}  // namespace zorv::Clause_forme

namespace zorv::Clauses {

namespace {

// Tests presence alone, so setting the variable to an empty value also turns debugging on.
bool debug_on() { return std::getenv("ZORV_CLAUSES_DEBUG") != nullptr; }

std::string cut(const errors::Catalog& c, const std::optional<std::string>& companion, const std::string& s) {
  return Clause_forme::coupe(msg(c, "truncated"), companion, s);
}

}  // namespace

std::string msg(const errors::Catalog& c, const std::string& key, const Slots& slots) {
  const auto tmpl = errors::Catalog::resolve_template(c, "Q0001", key, errors::Catalog::active_detail(c));
  // A key without a template yields a visible placeholder naming it, so the report still prints.
  if (!tmpl) return "<Q0001." + key + ": missing template>";
  return errors::Catalog::interpolate(tmpl->first, slots);
}

std::string ints(const std::vector<int>& xs) {
  std::string out;
  for (int x : xs) out += (out.empty() ? "" : ", ") + std::to_string(x);
  return out;
}

std::vector<std::string> render_report(const std::function<std::string(const std::string&)>& display,
                                       const errors::Catalog& c, const ClauseFnResult& r) {
  std::vector<std::string> lines;
  const std::string shown = Span::display_file(r.fn.span.file.str());
  lines.push_back(r.fn.name + "  " + (display ? display(shown) : shown) + ":" + std::to_string(r.fn.span.start.line));
  const std::string n = std::to_string(r.fn.equations.size());
  // One unforced lazy note is enough to select the ordered wording of the all-disjoint sentence.
  const bool ordered =
      std::any_of(r.lazy_notes.begin(), r.lazy_notes.end(), [](const LazyNote& l) { return !l.forced; });
  switch (r.verdict) {
    case FnVerdict::AllDisjoint:
      lines.push_back("  ✔ " + msg(c, ordered ? "all_disjoint_ordered" : "all_disjoint", {{"n", n}}));
      break;
    case FnVerdict::Independent: lines.push_back("  ✔ " + msg(c, "independent", {{"n", n}})); break;
    case FnVerdict::NotIndependent: lines.push_back("  ✘ " + msg(c, "not_independent")); break;
    case FnVerdict::Undetermined: lines.push_back("  ? " + msg(c, "undetermined")); break;
    case FnVerdict::NotApplicable: lines.push_back("  ? " + msg(c, "not_applicable_effect")); break;
  }
  for (const LazyNote& l : r.lazy_notes) {
    const Slots s{{"i", std::to_string(l.i)}, {"j", std::to_string(l.j)}, {"k", std::to_string(l.k)},
                  {"call", cut(c, std::nullopt, l.call)}};
    if (l.forced) {
      // The shared slots hold l.k under "k", whereas this sentence names clause j, hence its own
      // slot list.
      lines.push_back("    " + msg(c, "blame", {{"k", std::to_string(l.j)}}));
      lines.push_back("      " + msg(c, "lazy_forced", s));
    } else {
      lines.push_back("    " + msg(c, "lazy_order", s));
    }
  }
  // A single component adds nothing to the verdict, so groups appear when there are several, and
  // then without singletons: {1, 2} and {3} print just "1, 2".
  if (r.components.size() > 1)
    for (const std::vector<int>& g : r.components)
      if (g.size() > 1) lines.push_back("    " + msg(c, "group", {{"group", ints(g)}}));
  for (const ClausePair& p : r.pairs) {
    const Slots s{{"i", std::to_string(p.i)}, {"j", std::to_string(p.j)}, {"witness", cut(c, std::nullopt, p.witness)}};
    std::visit(overloaded{
                   [](const Verdict::Disjoint&) {},
                   [&](const Verdict::Agree&) {
                     lines.push_back("    " + msg(c, "pair_agree", s));
                     if (p.guarded) lines.push_back("      " + msg(c, "guarded_note"));
                   },
                   [&](const Verdict::Conflict& x) {
                     // Without a known culprit the sentence names the pair. The return leaves this
                     // visitor, not render_report, so the remaining pairs are still reported.
                     if (x.blame.empty()) {
                       lines.push_back("    " + msg(c, "blame_one_of", s));
                       return;
                     }
                     for (const Blame& b : x.blame) {
                       const std::string k = std::to_string(b.k);
                       lines.push_back("    " + msg(c, "blame", {{"k", k}}));
                       // A non-empty endless list selects another sentence, which shows its first
                       // and last entries; with one entry both slots show the same text.
                       if (!b.endless.empty()) {
                         lines.push_back("      " + msg(c, "blame_endless",
                                                        {{"call", cut(c, std::nullopt, b.call)},
                                                         {"truth", cut(c, std::nullopt, b.truth)},
                                                         {"winner", std::to_string(b.winner)},
                                                         {"k", k},
                                                         {"next", cut(c, std::nullopt, b.endless[0])},
                                                         {"then", cut(c, std::nullopt, b.endless.back())}}));
                         lines.push_back("      " + msg(c, "masked", {{"k", k}}));
                         continue;
                       }
                       // Truth and claim are each other's companion when cut, so their first
                       // difference stays visible in both.
                       lines.push_back("      " + msg(c, "blame_detail",
                                                      {{"call", cut(c, std::nullopt, b.call)},
                                                       {"truth", cut(c, b.claim, b.truth)},
                                                       {"winner", std::to_string(b.winner)},
                                                       {"k", k},
                                                       {"claim", cut(c, b.truth, b.claim)}}));
                       lines.push_back("      " + msg(c, "masked", {{"k", k}}));
                     }
                   },
                   [&](const Verdict::Undecided& x) {
                     lines.push_back("    " + msg(c, "pair_undecided", s));
                     for (const auto& [l, rr] : x.residuals)
                       lines.push_back("      " + msg(c, "residual", {{"left", cut(c, rr, l)}, {"right", cut(c, l, rr)}}));
                     if (p.interrupted) lines.push_back("      " + msg(c, "interrupted"));
                     if (p.trials > 0) lines.push_back("      " + msg(c, "trials", {{"n", std::to_string(p.trials)}}));
                     if (p.guarded) lines.push_back("      " + msg(c, "guarded_note"));
                   },
                   [&](const Verdict::Undecidable& x) {
                     // A reason other than "indexed_type" gets the overload sentence.
                     lines.push_back("    " +
                                     msg(c, x.reason == "indexed_type" ? "undecidable_indexed" : "undecidable_overload", s));
                   },
               },
               p.verdict);
  }
  return lines;
}

void print_outcome(const errors::Catalog& c, const ClauseOutcome& outcome) {
  for (const ClauseFnResult& r : outcome.results)
    for (const std::string& line : render_report({}, c, r)) std::printf("%s\n", line.c_str());
  for (const auto& [name, reason] : outcome.unrecognised)
    std::printf("%s\n", msg(c, "unrecognized", {{"name", debug_on() ? name + " <- " + reason : name}}).c_str());
  if (outcome.results.empty() && outcome.unrecognised.empty()) {
    std::printf("%s\n", msg(c, "none").c_str());
    return;
  }
  // Each result falls into exactly one counter, so ok + bad + open equals fns; undetermined and
  // not-applicable functions both count as open. Unrecognised names are not part of the tally.
  int ok = 0, bad = 0, open = 0;
  for (const ClauseFnResult& r : outcome.results) switch (r.verdict) {
      case FnVerdict::AllDisjoint: case FnVerdict::Independent: ++ok; break;
      case FnVerdict::NotIndependent: ++bad; break;
      default: ++open; break;
    }
  std::printf("%s\n", msg(c, "summary",
                          {{"fns", std::to_string(outcome.results.size())},
                           {"ok", std::to_string(ok)},
                           {"bad", std::to_string(bad)},
                           {"open", std::to_string(open)}})
                          .c_str());
  // Flushed before the debug line goes to stderr, so that the report comes first when both streams
  // reach the same terminal.
  std::fflush(stdout);
  if (debug_on())
    std::fprintf(stderr, "clauses: %.2f ms · profondeur max du normaliseur %d (borne %d)\n", outcome.elapsed_ms,
                 Clause_reduce::deepest_depth(), 1000);
}

}  // namespace zorv::Clauses
