/*
 * Turns the text of a correction into a MarkedCorrection record, or into the front end's errors
 * when it does not lex or parse. parse_marked drives the work: lex, lay out, parse, collect the
 * declarations and spec blocks with their spans, then match the markers to the declarations by
 * byte offset. value_defs and guardables share one walk, each_counted, so both see the same
 * declarations in the same order. Placement faults do not stop the reading; they go into
 * `refusals`, so a caller has to look there before relying on the record. The resulting
 * is_exercise predicate owns its data and can outlive the parse.
 */
#include "teaching/exercise_markers.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "desugar/clause_groups.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/overloaded.h"
#include "teaching/text_format.h"

namespace zorv::Exercise_markers {

using namespace Surface;

std::string_view kind_word(DefKind k) {
  switch (k) {
    case DefKind::Sig: return "sig";
    case DefKind::Eqn: return "eqn";
    case DefKind::Data: return "data";
  }
  // Reached only by a value outside the three enumerators.
  return "";
}

// Offset of the first character of the line holding `pos`, which is clamped into the text first.
// In "ab\ncd", 4 gives 3 and 2 (the newline itself) gives 0, since a newline belongs to the line
// it ends.
int64_t line_start(std::string_view text, int64_t pos) {
  int64_t p = std::min<int64_t>(pos, static_cast<int64_t>(text.size()));
  if (p < 0) p = 0;
  while (p > 0 && text[p - 1] != '\n') --p;
  return p;
}

// Offset just past the newline that ends the line of `pos`, or the text's size when the last line
// has none. In "ab\ncd", 0 and 2 both give 3, and 3 gives 5. Together with line_start this yields
// a half-open range covering whole lines.
int64_t line_end_incl(std::string_view text, int64_t pos) {
  const auto n = static_cast<int64_t>(text.size());
  for (int64_t p = std::max<int64_t>(0, pos); p < n; ++p)
    if (text[p] == '\n') return p + 1;
  return n;
}

int32_t line_of(std::string_view text, int64_t pos) {
  const auto stop = std::min<int64_t>(std::max<int64_t>(pos, 0), static_cast<int64_t>(text.size()));
  return 1 + static_cast<int32_t>(std::count(text.begin(), text.begin() + stop, '\n'));
}

// The keys are node addresses, so a lookup works only with declarations from the same tree, and
// only while those nodes live. A `variant` declaration carries no function name of its own here;
// its group supplies it.
std::unordered_map<const void*, std::string> variant_marker_owner(const std::vector<SurfaceDecl>& decls) {
  std::unordered_map<const void*, std::string> out;
  for (const auto& item : Clause_groups::split(decls))
    if (const auto* g = std::get_if<Clause_groups::Group>(&item))
      if (g->group.variant.marker)
        out[Clause_groups::innermost_decl(*g->group.variant.marker)] = g->group.name;
  return out;
}

namespace {

// The label of a declaration kind that the strip cannot empty, or "" for the others.
std::string_view opaque_label(const DeclDesc& d) {
  // The generic last lambda catches the remaining kinds and returns an empty label, which
  // each_counted reads as "do not count". A new declaration kind therefore goes uncounted until it
  // gets its own line here.
  return std::visit(overloaded{
                        [](const DRecord&) { return std::string_view("record"); },
                        [](const DTypeAlias&) { return std::string_view("type"); },
                        [](const DNotation&) { return std::string_view("notation"); },
                        [](const DAssocType&) { return std::string_view("type associé"); },
                        [](const DAssocEffect&) { return std::string_view("type associé"); },
                        [](const DInterface&) { return std::string_view("interface"); },
                        [](const DEffect&) { return std::string_view("effect"); },
                        [](const DImpl&) { return std::string_view("implementation"); },
                        [](const auto&) { return std::string_view(); },
                    },
                    static_cast<const DeclDesc::Base&>(d));
}

// Walks the counted declarations: (outer span, named?, name or label, value kind if any).
template <typename F>
void each_counted(const std::vector<SurfaceDecl>& decls, F&& f) {
  const auto owners = variant_marker_owner(decls);
  for (const SurfaceDecl& d : decls) {
    // The innermost declaration decides the kind and the name, but the span reported is that of
    // the outer `d`, so whatever wraps the declaration belongs to its extent.
    const auto* in = Clause_groups::innermost_decl(d);
    const DeclDesc& desc = in->desc;
    if (const auto* s = std::get_if<DSig>(&desc)) {
      f(d->span, true, s->name.text, DefKind::Sig);
    } else if (const auto* e = std::get_if<DEquation>(&desc)) {
      f(d->span, true, e->name.text, DefKind::Eqn);
    } else if (std::holds_alternative<DVariant>(desc)) {
      // A `variant` counts as one more equation of the function that follows it. Without an owner
      // it is not reported at all.
      auto it = owners.find(in);
      if (it != owners.end()) f(d->span, true, it->second, DefKind::Eqn);
    } else if (const auto* t = std::get_if<DData>(&desc)) {
      f(d->span, true, t->name.text, DefKind::Data);
    } else if (auto label = opaque_label(desc); !label.empty()) {
      // The kind passed here is a filler: value_defs drops unnamed declarations and guardables
      // ignores the kind.
      f(d->span, false, std::string(label), DefKind::Sig);
    }
  }
}

}  // namespace

// One entry per declaration, not per name: a signature and its equation give two entries with the
// same name, which parse_marked later merges by taking the smallest start.
std::vector<ValueDef> value_defs(const std::vector<SurfaceDecl>& decls) {
  std::vector<ValueDef> out;
  each_counted(decls, [&](const Span& sp, bool named, const std::string& name, DefKind k) {
    if (named) out.push_back(ValueDef{name, sp, k});
  });
  return out;
}

// Like value_defs, but keeps the unnamed declarations too, with their label in place of a name.
// These are the declarations a marker can stand in front of.
std::vector<Guardable> guardables(const std::vector<SurfaceDecl>& decls) {
  std::vector<Guardable> out;
  each_counted(decls, [&](const Span& sp, bool named, const std::string& name, DefKind) {
    out.push_back(Guardable{named, name, sp});
  });
  return out;
}

// Reduces each spec item to a half-open byte range running from its keyword to its furthest known
// part. Only sections carry an owner; tests, oracles and budgets get an empty one.
std::vector<SpecExtent> spec_extents(const std::vector<SpecItem>& items) {
  std::vector<SpecExtent> out;
  auto test_end = [](const SpecTest& t) {
    return std::max<int64_t>({t.kw_span.stop.offset, t.name_span.stop.offset, spec_test_stop(t).stop.offset});
  };
  for (const SpecItem& item : items) {
    std::visit(overloaded{
                   [&](const SpecSectionItem& s) {
                     const SpecSectionNode& n = s.section;
                     // The end is a running maximum, so no assumption is made about which part
                     // comes last or whether the optional ones exist. With the word ending at 10,
                     // a header at 25, an entry at 40 and the closing span at 44, the end is 44.
                     int64_t end = n.word_span.stop.offset;
                     if (n.header) end = std::max<int64_t>(end, n.header->stop.offset);
                     for (const auto& [sp, entry] : n.entries) end = std::max<int64_t>(end, sp.stop.offset);
                     for (const SpecTest& t : n.tests) end = std::max(end, test_end(t));
                     end = std::max<int64_t>(end, n.end_span.stop.offset);
                     // True only when the section belongs to a signature or an equation, so that a
                     // consumer can tell the name of a value from the name of any other kind of
                     // owner.
                     const bool value = s.owner.kind == SpecOwnerKind::Signature ||
                                        s.owner.kind == SpecOwnerKind::Equation;
                     out.push_back(SpecExtent{n.word_span.start.offset, end, s.owner.name, value, s.owner.nested});
                   },
                   [&](const SpecTestItem& t) {
                     out.push_back(SpecExtent{t.test.kw_span.start.offset, test_end(t.test), "", false, false});
                   },
                   [&](const SpecOracleItem& o) {
                     out.push_back(SpecExtent{o.kw_span.start.offset,
                                              std::max<int64_t>(o.kw_span.stop.offset, o.path_span.stop.offset), "", false,
                                              false});
                   },
                   [&](const SpecBudgetItem& b) {
                     int64_t end = b.kw_span.stop.offset;
                     if (b.slice) end = std::max<int64_t>(end, b.slice->stop.offset);
                     out.push_back(SpecExtent{b.kw_span.start.offset, end, "", false, false});
                   },
               },
               item);
  }
  return out;
}

namespace {

// Stands for "no offset" and compares greater than real ones. No header can start after it, and no
// definition can start after a first mark equal to it, so both tests below come out false without
// a special case.
constexpr int64_t k_none = std::numeric_limits<int64_t>::max();

// One target for a marker: a whole named definition, however many declarations it is made of, or a
// single unnamed declaration.
struct Entry {
  int64_t start;
  bool def;          // Def(name) or Opaque(label)
  std::string name;  // name or label
};

}  // namespace

// Lexical errors return before the parser runs, and parse errors before any marker is examined, so
// the offsets used below always come from a program that parsed without errors. Less severe
// diagnostics are dropped.
Reading parse_marked(const Syntax_def& syntax, std::string_view file, std::string_view text) {
  LexResult lexed = Lexer::lex_full(syntax, file, text);
  {
    std::vector<Diagnostic> errs;
    for (const Diagnostic& d : lexed.diagnostics)
      if (d.severity == Severity::Error) errs.push_back(d);
    if (!errs.empty()) return errs;
  }
  auto [program, pdiags] = Parser::parse_program(Layout::apply(syntax, *lexed.tokens, true), ParseOptions{});
  {
    std::vector<Diagnostic> errs;
    for (const Diagnostic& d : pdiags)
      if (d.severity == Severity::Error) errs.push_back(d);
    if (!errs.empty()) return errs;
  }

  MarkedCorrection m;
  m.decls = program.decls;
  for (const auto& [span, word] : program.modifier_words) m.visibility_words.push_back(span);
  m.spec_extents = spec_extents(program.specs);
  m.value_defs = value_defs(m.decls);
  m.guardables = guardables(m.decls);
  // Walking the marks backwards gives the lists their last-to-first order. Refusals and warnings
  // built from those lists come out in the same order.
  for (auto it = program.marks.rbegin(); it != program.marks.rend(); ++it) {
    std::visit(overloaded{
                   [&](const MarkExercise& x) { m.exercise_marks.push_back(x.span); },
                   [&](const MarkGiven& x) { m.given_marks.push_back(x.span); },
                   [&](const MarkQueryBang& x) { m.holes.push_back(x.span); },
                   [&](const MarkExercises& x) { m.headers.push_back(x.span); },
               },
               *it);
  }
  m.comments = *lexed.comments;

  // Declaration entries: one per value name (at its smallest start), one per opaque declaration.
  std::map<std::string, int64_t> smallest;
  std::map<std::string, int64_t> largest;
  // Records the range each named definition covers, from its earliest start to its latest stop. A
  // signature at 100..120 and an equation at 130..150 give 100 and 150.
  for (const Guardable& g : m.guardables) {
    if (!g.named) continue;
    auto [it, fresh] = smallest.emplace(g.name, g.span.start.offset);
    if (!fresh) it->second = std::min<int64_t>(it->second, g.span.start.offset);
    auto [jt, fresh2] = largest.emplace(g.name, g.span.stop.offset);
    if (!fresh2) jt->second = std::max<int64_t>(jt->second, g.span.stop.offset);
  }
  std::vector<Entry> entries;
  {
    // Only the first sight of a name creates an entry, placed at the smallest start computed
    // above, so equations do not appear as targets of their own. The sort matters:
    // `entries.front()` and the binary search in `attach` both need ascending starts.
    std::set<std::string> seen;
    for (const Guardable& g : m.guardables) {
      if (!g.named) {
        entries.push_back(Entry{g.span.start.offset, false, g.name});
      } else if (seen.insert(g.name).second) {
        entries.push_back(Entry{smallest[g.name], true, g.name});
      }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
  }

  const std::string f(file);
  auto line = [&](int64_t pos) { return line_of(text, pos); };

  const int64_t first = entries.empty() ? k_none : entries.front().start;
  // With no declaration `first` is k_none, so a header alone in a file is accepted.
  for (const Span& h : m.headers)
    if (h.start.offset > first)
      m.refusals.push_back(Text_format::format("%s:%d: `exercises` doit précéder la PREMIÈRE déclaration du fichier.",
                                               f.c_str(), line(h.start.offset)));
  if (m.headers.size() > 1)
    m.refusals.push_back(Text_format::format("%s: l'en-tête `exercises` est écrit %d fois.", f.c_str(),
                                             static_cast<int>(m.headers.size())));

  // Three modes follow. With a header, every entry must be marked. With markers but no header, the
  // older scope rule applies (`transition`). With neither, nothing is an exercise.
  const bool header_mode = !m.headers.empty();
  const bool transition = !header_mode && (!m.exercise_marks.empty() || !m.given_marks.empty());
  if (transition)
    m.warnings.push_back(Text_format::format(
        "%s: fichier NON MIGRÉ (marqueurs de portée, pas d'en-tête `exercises`) — règle de portée appliquée en "
        "transition. Migrez-le : `zorv exercise plan` puis scripts/quality/migrate-markers.py.",
        f.c_str()));

  // Entry start -> the marker kind attached to it (header mode and plain files).
  std::map<int64_t, MarkerKind> attached;
  if (transition) {
    // A mark strictly inside a definition's range is refused. For a range of 100..150, a mark at
    // 125 is refused and one at 90 is not. The `break` limits this to one message per mark, even
    // if it lies in several ranges.
    for (const Span& mk : m.exercise_marks) {
      const int64_t s = mk.start.offset;
      for (const auto& [name, lo] : smallest)
        if (lo < s && s < largest[name]) {
          m.refusals.push_back(Text_format::format(
              "%s:%d: marqueur `exercise` SANS EFFET — il est posé DANS une définition (entre sa signature et ses "
              "équations), donc il n'en vide aucune et la solution partirait dans le sujet. Placez-le en tête de "
              "la définition, avant sa SIGNATURE (§2 ③).",
              f.c_str(), line(s)));
          break;
        }
    }
  } else {
    // Binds each mark to the entry that follows it. Marks exist in this branch only when there is
    // a header, since marks without one select the transition branch.
    auto attach = [&](const std::vector<Span>& marks, MarkerKind kind) {
      const char* word = kind == MarkerKind::Exercise ? "exercise" : "given";
      for (const Span& mk : marks) {
        const int64_t s = mk.start.offset;
        // Finds the first entry starting strictly after the mark. With entries at 100 and 200, a
        // mark at 90 goes to 100, one at 150 goes to 200, and one at 210 has no target and is
        // refused.
        auto it = std::upper_bound(entries.begin(), entries.end(), s,
                                   [](int64_t pos, const Entry& e) { return pos < e.start; });
        if (it == entries.end()) {
          m.refusals.push_back(Text_format::format(
              "%s:%d: marqueur `%s` SANS EFFET — aucune déclaration ne le suit. Placez-le en tête de la définition "
              "(avant sa SIGNATURE, §2 ③), pas entre sa signature et ses équations.",
              f.c_str(), line(s), word));
          continue;
        }
        auto held = attached.find(it->start);
        // Two different kinds on one definition are a refusal, and the first kind attached stays.
        // The same kind twice changes nothing and is only a warning.
        if (held != attached.end() && held->second != kind) {
          m.refusals.push_back(Text_format::format(
              "%s:%d: cette définition porte À LA FOIS `exercise` et `given` — choisissez.", f.c_str(), line(s)));
        } else if (held != attached.end()) {
          m.warnings.push_back(Text_format::format("%s:%d: marqueur `%s` en double sur la même définition.",
                                                   f.c_str(), line(s), word));
        } else {
          attached[it->start] = kind;
        }
      }
    };
    // Because `given` marks are attached first, a definition carrying both kinds keeps `given`,
    // and the refusal names the line of the `exercise` mark.
    attach(m.given_marks, MarkerKind::Given);
    attach(m.exercise_marks, MarkerKind::Exercise);
    if (header_mode) {
      // A header promises that every declaration is classified, so an unmarked entry is refused.
      // Named and unnamed entries get different messages because an unnamed body cannot be
      // emptied, which leaves `given` as its only possible mark.
      for (const Entry& e : entries) {
        auto held = attached.find(e.start);
        if (held == attached.end()) {
          if (!e.def)
            m.refusals.push_back(Text_format::format(
                "%s:%d: cette déclaration `%s` ne porte ni `exercise` ni `given`, dans un fichier `exercises` — "
                "marquez-la `given` (le strip ne sait pas vider ce corps-là).",
                f.c_str(), line(e.start), e.name.c_str()));
          else
            m.refusals.push_back(Text_format::format(
                "%s:%d: `%s` ne porte ni `exercise` ni `given`, dans un fichier `exercises` — marquez-la.",
                f.c_str(), line(e.start), e.name.c_str()));
        } else if (!e.def && held->second == MarkerKind::Exercise) {
          m.refusals.push_back(Text_format::format(
              "%s:%d: `exercise` sur une déclaration `%s` : le strip ne sait pas en vider le corps, la promesse « ce "
              "sera un trou dans le sujet » ne peut pas être tenue. Sortez l'exercice en fonction de premier niveau "
              "et branchez `%s` dessus, ou marquez-la `given`.",
              f.c_str(), line(e.start), e.name.c_str(), e.name.c_str()));
        }
      }
    }
  }

  // Finds, for each `given`, the nearest declaration start at or after the marker's end: a marker
  // at 50..55 with starts at 56 and 100 records 56. The starts here are those of individual
  // declarations, equations included, not the merged entries. A marker with nothing after it
  // records nothing.
  if (!m.given_marks.empty()) {
    std::vector<int64_t> starts;
    for (const Guardable& x : m.guardables) starts.push_back(x.span.start.offset);
    std::sort(starts.begin(), starts.end());
    for (const Span& g : m.given_marks) {
      auto it = std::lower_bound(starts.begin(), starts.end(), g.stop.offset);
      if (it != starts.end()) m.given_starts.push_back(*it);
    }
  }

  // The exercise test closes over copies of what it needs.
  auto def_start = std::make_shared<std::map<std::string, int64_t>>();
  // The shared pointer keeps this map alive inside the predicate, and copies of the record share
  // it. The smallest start per name is the key that ties a name to its marker.
  for (const ValueDef& v : m.value_defs) {
    auto [it, fresh] = def_start->emplace(v.name, v.span.start.offset);
    if (!fresh) it->second = std::min<int64_t>(it->second, v.span.start.offset);
  }
  if (transition) {
    int64_t first_mark = k_none;
    for (const Span& s : m.exercise_marks) first_mark = std::min<int64_t>(first_mark, s.start.offset);
    std::set<int64_t> given(m.given_starts.begin(), m.given_starts.end());
    // Scope rule: a definition is an exercise when it starts after the earliest `exercise` mark
    // and no `given` stands directly before it. With the first mark at 50, a definition at 80 is
    // an exercise, one at 40 is not, and neither is one at 80 that is in `given`. If there are
    // only `given` marks, first_mark stays k_none and no name qualifies.
    m.is_exercise = [def_start, first_mark, given = std::move(given)](const std::string& name) {
      auto it = def_start->find(name);
      if (it == def_start->end()) return false;
      const int64_t s = it->second;
      return first_mark < s && !given.count(s);
    };
  } else {
    // Outside the transition an exercise needs its own mark: the name's smallest start must be an
    // attached `exercise` start. In a file without markers this set is empty, so the predicate
    // answers false for every name, as it does for unknown ones.
    std::set<int64_t> ex;
    for (const auto& [start, kind] : attached)
      if (kind == MarkerKind::Exercise) ex.insert(start);
    m.is_exercise = [def_start, ex = std::move(ex)](const std::string& name) {
      auto it = def_start->find(name);
      return it != def_start->end() && ex.count(it->second) > 0;
    };
  }
  return m;
}

}  // namespace zorv::Exercise_markers
