/*
 * Turns a marked correction into the subject given to students, by collecting text edits and
 * applying them in one pass. strip_plan parses the text, gathers removals from several sources
 * (solutions, constructors, marker lines, private comments, masked sections, holes, headers) as
 * byte ranges, and puts them in the order set by ordre. chevauchement then refuses ranges that
 * cross, appliquer builds the new text, and survivants parses that text again to look for
 * solutions still present. The order is shared by the crossing check and the application, and
 * decides which edit wins when one contains another. A failure comes back as a Refusal holding
 * either messages or diagnostics, and no plan is returned.
 */
#include "teaching/sujet_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "analysis/analysis.h"
#include "lexer/lexer.h"
#include "lexer/line_kind.h"
#include "sealed/private_comments.h"
#include "spec_block/spec_block.h"
#include "support/strf.h"
#include "teaching/text_format.h"

namespace zorv::Sujet_plan {

using Exercise_markers::DefKind;
using Exercise_markers::line_end_incl;
using Exercise_markers::line_of;
using Exercise_markers::line_start;
using Exercise_markers::MarkedCorrection;
using Exercise_markers::SpecExtent;
using K = Nature::Kind;

bool masque_le_genre(const Masking& m, std::string_view word) {
  return Spec_block::genre_masque(m.properties, m.examples, word);
}

// Fills only the messages, where diag_refusal fills only the diagnostics; refusal_message relies
// on this split and takes an empty message list to mean that diagnostics tell the story.
Refusal named_refusal(std::vector<std::string> messages) { return Refusal{std::move(messages), {}}; }
Refusal diag_refusal(std::vector<Diagnostic> diagnostics) { return Refusal{{}, std::move(diagnostics)}; }

std::string refusal_message(const Refusal& r) {
  if (r.messages.empty()) return "le fichier ne se relit pas (voir les diagnostics)";
  std::string out;
  for (size_t i = 0; i < r.messages.size(); ++i) {
    if (i > 0) out += " · ";
    out += r.messages[i];
  }
  return out;
}

std::string string_of_nature(const Nature& n) {
  switch (n.kind) {
    case K::LigneMarqueur: return "ligne de marqueur";
    case K::CommentairePrive: return "note privée";
    case K::Trou: return "trou";
    case K::EnTete: return "en-tête d'exercice";
    case K::Equations: return "équations de " + n.payload;
    case K::Constructeurs: return "constructeurs de " + n.payload;
    case K::BlocMasque: return "bloc " + n.payload + " masqué";
    case K::MotVisibilite: return "mot de visibilité";
  }
  return "";
}

// Orders by start, then puts empty ranges (insertions) before removals, then longer before
// shorter. With [5,9), [5,20) and [5,5) the order is [5,5), [5,20), [5,9): the insertion is
// written before the removal begins, and a container is met before what it contains. Changing this
// breaks both sweep and chevauchement, which rely on it.
int ordre(const Edit& e1, const Edit& e2) {
  if (e1.de != e2.de) return e1.de < e2.de ? -1 : 1;
  const bool empty1 = e1.a == e1.de;
  const bool empty2 = e2.a == e2.de;
  if (empty1 != empty2) return empty1 ? -1 : 1;
  const int64_t l1 = e1.a - e1.de;
  const int64_t l2 = e2.a - e2.de;
  if (l1 != l2) return l1 > l2 ? -1 : 1;
  return 0;
}

namespace {

// The sort must stay stable: edits with the same range compare equal, and of two equal non-empty
// ranges sweep keeps the first, so the caller's order picks the replacement that is used.
std::vector<Edit> sorted(std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) { return ordre(x, y) < 0; });
  return edits;
}

// Walks the edits in edit order, handing each kept one to `keep`; answers the final reach.
template <typename F>
int64_t sweep(const std::vector<Edit>& in_order, F&& keep, const char* label) {
  // End of the last kept edit; bytes before it are already settled.
  int64_t reach = 0;
  const Edit* container = nullptr;
  for (const Edit& x : in_order) {
    // Ranges are half-open, so an edit that starts exactly where the previous one ended is a
    // neighbour and is kept.
    if (x.de >= reach) {
      keep(x);
      reach = x.a;
      // An empty edit cannot contain anything, so it never becomes the container. In sorted order
      // a later edit can start before reach only if a non-empty one was kept, hence the pointer is
      // set whenever the throw below reads it.
      if (x.a != x.de) container = &x;
    } else if (x.a <= reach) {
      // Lies wholly inside a kept edit, so it is dropped along with its replacement: after
      // [10,40), a hole at [20,25) leaves no "?" behind.
      continue;
    } else {
      const Edit& c = *container;
      // Starts inside the kept edit and ends beyond it, such as [30,50) after [10,40). Neither
      // range can be dropped without losing part of the other, so the pass stops.
      throw std::invalid_argument(Text_format::format(
          "Sujet_plan.%s : %s [%lld..%lld) à cheval sur %s [%lld..%lld)", label, string_of_nature(x.nature).c_str(),
          static_cast<long long>(x.de), static_cast<long long>(x.a), string_of_nature(c.nature).c_str(),
          static_cast<long long>(c.de), static_cast<long long>(c.a)));
    }
  }
  return reach;
}

}  // namespace

// Finds the first pair that crosses without nesting, outer edit first, using a stack of the ranges
// still open. It is stricter than sweep: with [10,40), [20,30) and [25,35), sweep drops the last
// two as contained, while this reports [20,30) against [25,35).
std::optional<std::pair<Edit, Edit>> chevauchement(const std::vector<Edit>& edits) {
  const std::vector<Edit> s = sorted(edits);
  std::vector<const Edit*> open;  // innermost last
  for (const Edit& x : s) {
    while (!open.empty() && open.back()->a <= x.de) open.pop_back();
    // Testing the innermost open range is enough, because the stack is nested: if that one reaches
    // the end of x, so do those around it.
    if (!open.empty() && open.back()->a < x.a) return std::make_pair(*open.back(), x);
    if (x.a != x.de) open.push_back(&x);
  }
  return std::nullopt;
}

// Copies the text between kept edits and writes each replacement where its range stood. Offsets
// are bytes of the original text, so no edit shifts another. Crossing edits raise
// std::invalid_argument from sweep, so callers check with chevauchement first.
std::string appliquer(std::string_view text, const std::vector<Edit>& edits) {
  if (edits.empty()) return std::string(text);
  const std::vector<Edit> s = sorted(edits);
  std::string out;
  out.reserve(text.size());
  int64_t cursor = 0;
  const int64_t reach = sweep(
      s,
      [&](const Edit& e) {
        out.append(text.substr(cursor, e.de - cursor));
        out += e.remplacement;
        cursor = e.a;
      },
      "appliquer");
  out.append(text.substr(reach));
  return out;
}

// ---------------------------------------------------------------------------------------
// Ranges

namespace {

// The spec extents sorted by start with the running largest end, so that whether a byte
// range meets one of them is a binary search.
struct Spec_index {
  std::vector<int64_t> starts;
  // max_end[i] is the largest end among the extents 0 to i in start order, which lets one lookup
  // stand for all of them.
  std::vector<int64_t> max_end;
  explicit Spec_index(const std::vector<SpecExtent>& extents) {
    std::vector<std::pair<int64_t, int64_t>> v;
    v.reserve(extents.size());
    for (const SpecExtent& x : extents) v.emplace_back(x.start, x.end);
    std::sort(v.begin(), v.end());
    int64_t best = std::numeric_limits<int64_t>::min();
    for (const auto& [a, b] : v) {
      best = std::max(best, b);
      starts.push_back(a);
      max_end.push_back(best);
    }
  }
  // Some extent starts before `hi` and ends after `lo`.
  bool meets(int64_t lo, int64_t hi) const {
    // k counts the extents starting before hi. For [0,50) and [10,20), asking about [30,40) gives
    // k = 2 and max_end[1] = 50 > 30, so they meet, even though the nearest start belongs to an
    // extent that ended at 20.
    const size_t k = static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), hi) - starts.begin());
    return k > 0 && max_end[k - 1] > lo;
  }
};

// Tests the whole line of pos, newline included. The empty line at the end of the text has no
// bytes and so touches nothing.
bool touches(std::string_view text, const Spec_index& index, int64_t pos) {
  const int64_t ls = line_start(text, pos);
  const int64_t le = line_end_incl(text, pos);
  return le > ls && index.meets(ls, le);
}

// Widens a span to whole lines, then takes in the following lines that are indented deeper than
// its first line. Blank lines are crossed but taken only when a deeper line follows. From indent
// 0, a blank line, a line at indent 2, another blank and a line at indent 0 give an end just after
// the indent-2 line.
std::pair<int64_t, int64_t> range_of(std::string_view text, const Spec_index& specs, const Span& span) {
  const auto n = static_cast<int64_t>(text.size());
  const int64_t start = line_start(text, span.start.offset);
  // Counts characters, not columns: a tab weighs the same as one space.
  auto indent = [&](int64_t p) {
    int64_t k = 0;
    while (p + k < n && (text[p + k] == ' ' || text[p + k] == '\t')) ++k;
    return k;
  };
  const int64_t base = indent(start);
  // The stop is exclusive, so stepping back one byte avoids taking the next line when the span
  // ends right at its start; the max covers an empty span.
  int64_t end = line_end_incl(text, std::max<int64_t>(span.start.offset, span.stop.offset - 1));
  // p scans ahead while end stays behind the last line taken, so trailing blank lines remain in
  // the subject.
  int64_t p = end;
  while (p < n) {
    const int64_t next = line_end_incl(text, p);
    bool blank = true;
    for (int64_t i = p; i < next; ++i) {
      const char c = text[i];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\n') {
        blank = false;
        break;
      }
    }
    if (blank) {
      p = next;
      continue;
    }
    // A line that meets a spec extent ends the range even when it is indented deeper, otherwise
    // the removal would carry away part of the specification.
    if (touches(text, specs, p)) break;
    if (indent(p) > base) {
      end = next;
      p = next;
      continue;
    }
    break;
  }
  return {start, end};
}

}  // namespace

// Builds an index for this single question, as eqn_range does; strip_plan builds one and reuses it
// for its definitions.
bool line_touches_spec(std::string_view text, const std::vector<SpecExtent>& extents, int64_t pos) {
  return touches(text, Spec_index(extents), pos);
}

std::pair<int64_t, int64_t> eqn_range(std::string_view text, const std::vector<SpecExtent>& extents, const Span& span) {
  return range_of(text, Spec_index(extents), span);
}

namespace {

// The start of the comment lines right above the line of `pos`, given the text's lines.
int64_t doc_start_with(std::string_view text, const std::optional<LineIndexRef>& index,
                       const std::vector<DocLine>& docs, int64_t pos) {
  // Without a line index, comment lines cannot be recognised, so the answer is just the start of
  // the line.
  if (!index) return line_start(text, pos);
  int32_t n = Line_kind::ligne_de(**index, pos);
  int64_t s = line_start(text, pos);
  while (s > 0 && n - 1 >= 1 && static_cast<size_t>(n - 1) < docs.size() &&
         std::holds_alternative<DocLine::CommentLine>(docs[n - 1].v)) {
    // s is a line start, so s - 1 is the newline of the line above; s and n step back together.
    s = line_start(text, s - 1);
    --n;
  }
  return s;
}

}  // namespace

// Classifies the lines of the whole text for one position; headers does that work once and calls
// doc_start_with for each exercise.
int64_t doc_block_start(std::string_view text, int64_t pos) {
  const std::optional<LineIndexRef> index = Line_kind::of_default(text);
  const std::vector<DocLine> docs = index ? Line_kind::doc_lines(**index) : std::vector<DocLine>{};
  return doc_start_with(text, index, docs, pos);
}

namespace {

// The names of the functions one of whose equations holds a hole.
std::set<std::string> names_with_holes(const MarkedCorrection& marked) {
  // Gives for all functions at once the answer a_un_trou gives for one name. Holes are sorted by
  // start so that each equation jumps to its first candidate instead of scanning the full list.
  std::set<std::string> out;
  if (marked.holes.empty()) return out;
  std::vector<std::pair<int64_t, int64_t>> holes;
  for (const Span& h : marked.holes) holes.emplace_back(h.start.offset, h.stop.offset);
  std::sort(holes.begin(), holes.end());
  for (const auto& v : marked.value_defs) {
    if (v.kind != DefKind::Eqn || out.count(v.name)) continue;
    // Holes starting inside the equation, in start order: one that also ends inside is enough.
    auto it = std::lower_bound(holes.begin(), holes.end(), std::make_pair(int64_t(v.span.start.offset), int64_t{0}));
    // A hole that starts in the equation but ends past it does not count, so the loop goes on to
    // the next one.
    for (; it != holes.end() && it->first < v.span.stop.offset; ++it)
      if (it->second <= v.span.stop.offset) {
        out.insert(v.name);
        break;
      }
  }
  return out;
}

}  // namespace

// A name may own several equations; one hole lying fully inside one of them is enough.
bool a_un_trou(const MarkedCorrection& marked, const std::string& name) {
  for (const auto& v : marked.value_defs) {
    if (v.kind != DefKind::Eqn || v.name != name) continue;
    for (const Span& h : marked.holes)
      if (h.start.offset >= v.span.start.offset && h.stop.offset <= v.span.stop.offset) return true;
  }
  return false;
}

std::vector<Removal> blocs_masques(const Masking& masking, std::string_view text) {
  std::vector<Removal> out;
  if (!masking.properties && !masking.examples) return out;
  // A newline at the very end of the text adds a last, empty line, which L counts.
  std::vector<int64_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(static_cast<int64_t>(i) + 1);
  const auto L = static_cast<int32_t>(starts.size());
  for (const auto& [word, first, last] : Spec_block::masked_sections(masking.properties, masking.examples, text)) {
    if (first < 1 || first > L) continue;
    const Nature nat{K::BlocMasque, word};
    if (last < L) {
      out.push_back(Removal{starts[first - 1], starts[last], "", nat});
    } else if (first == 1) {
      out.push_back(Removal{0, static_cast<int64_t>(text.size()), "", nat});
    } else {
      // The section reaches the last line, so there is no following line start to cut at; the
      // newline before it goes instead, and no empty line is left.
      out.push_back(Removal{starts[first - 1] - 1, static_cast<int64_t>(text.size()), "", nat});
    }
  }
  return out;
}

namespace {

// The exercise header lines: one per exercise with a visible piece, numbered by position.
std::vector<Removal> headers(std::string_view text, const MarkedCorrection& m, const Exercise_markers::Name_set& keep,
                             const std::set<std::string>& holes) {
  // Smallest start among the visible pieces of each exercise. A signature is visible, equations
  // only when the function has a hole, and a data type only when it is not in keep.
  std::map<std::string, int64_t> first_visible;
  for (const auto& v : m.value_defs) {
    if (!m.is_exercise(v.name)) continue;
    bool visible = false;
    if (v.kind == DefKind::Sig) visible = true;
    if (v.kind == DefKind::Eqn) visible = holes.count(v.name) > 0;
    if (v.kind == DefKind::Data) visible = !keep.count(v.name);
    if (!visible) continue;
    auto [it, fresh] = first_visible.emplace(v.name, v.span.start.offset);
    // Definitions need not arrive in text order, so a smaller offset replaces the recorded one.
    if (!fresh && v.span.start.offset < it->second) it->second = v.span.start.offset;
  }
  std::vector<int64_t> starts;
  for (const auto& [name, s] : first_visible) starts.push_back(s);
  // The map yields names alphabetically; sorting by offset makes the exercise numbers follow the
  // text.
  std::stable_sort(starts.begin(), starts.end());
  std::vector<Removal> out;
  if (starts.empty()) return out;
  const std::optional<LineIndexRef> index = Line_kind::of_default(text);
  const std::vector<DocLine> docs = index ? Line_kind::doc_lines(**index) : std::vector<DocLine>{};
  int k = 0;
  for (int64_t s : starts) {
    ++k;
    std::string line = Text_format::format("-- ── Exercice %d ──", k);
    // size() counts bytes, and each "─" takes three in UTF-8. For exercise 1 the line holds 27
    // bytes, so 45 dashes are added and it is 64 columns wide; exercise 10 gets 44 and the same
    // width.
    const int64_t pad = 72 - static_cast<int64_t>(line.size());
    for (int64_t i = 0; i < pad; ++i) line += "─";
    line += "\n";
    // The header goes above the comment lines attached to the definition. Its range is empty, so
    // ordre places it ahead of a removal starting at the same byte.
    const int64_t at = doc_start_with(text, index, docs, s);
    out.push_back(Removal{at, at, std::move(line), Nature{K::EnTete, ""}});
  }
  return out;
}

// Only the presence of the variable matters: an empty value turns the trace on too.
bool debug_on() { return std::getenv("ZORV_STRIP_DEBUG") != nullptr; }

// A visibility word and the blanks after it; the whole line when the word stands alone on it.
Removal visibility_removal(std::string_view text, const Span& word) {
  // Taking the blanks after the word lets the next token move into its place: a 6-byte word at
  // offset 2 followed by one space gives [2,9).
  const int64_t from = word.start.offset;
  int64_t to = word.stop.offset;
  while (to < static_cast<int64_t>(text.size()) && (text[to] == ' ' || text[to] == '\t')) ++to;
  const int64_t line = line_start(text, from);
  const bool alone_before = text.substr(line, from - line).find_first_not_of(" \t") == std::string_view::npos;
  // A carriage return counts as the end of the line, so a lone word is also recognised in a file
  // with CRLF line ends.
  const bool alone_after = to == static_cast<int64_t>(text.size()) || text[to] == '\n' || text[to] == '\r';
  if (alone_before && alone_after) return Removal{line, line_end_incl(text, to), "", Nature{K::MotVisibilite, ""}};
  return Removal{from, to, "", Nature{K::MotVisibilite, ""}};
}

}  // namespace

// Parses the produced subject and looks for equations of exercise functions that should have gone.
// Answers the refusal text, or nothing when it found none.
std::optional<std::string> survivants(const Syntax_def& syntax, std::string_view file, const MarkedCorrection& m,
                                      std::string_view sujet) {
  Exercise_markers::Reading again = Exercise_markers::parse_marked(syntax, file, sujet);
  const auto* sm = std::get_if<MarkedCorrection>(&again);
  if (!sm) return std::nullopt;
  std::set<std::string> left;
  for (const auto& v : sm->value_defs)
    if (v.kind == DefKind::Eqn) left.insert(v.name);
  // Holes come from the correction, since a function with a hole legitimately keeps its equations
  // in the subject.
  const std::set<std::string> holes = names_with_holes(m);
  std::set<std::string> surviving;
  for (const auto& v : m.value_defs)
    if (v.kind == DefKind::Eqn && left.count(v.name) && m.is_exercise(v.name) && !holes.count(v.name))
      surviving.insert(v.name);
  if (surviving.empty()) return std::nullopt;
  std::string names;
  for (const auto& n : surviving) {
    if (!names.empty()) names += ", ";
    names += "`" + n + "`";
  }
  return Text_format::format(
      "%s: la solution de %s survit dans le sujet produit alors que la correction la marque `exercise` — sujet "
      "NON écrit.",
      std::string(file).c_str(), names.c_str());
}

Outcome strip_plan(const Exercise_markers::Name_set& keep, const Masking& masking, const Syntax_def& syntax,
                   std::string_view file, std::string_view text) {
  // m below refers into read, so read must stay alive and unchanged for the rest of the function.
  Exercise_markers::Reading read = Exercise_markers::parse_marked(syntax, file, text);
  if (auto* diags = std::get_if<std::vector<Diagnostic>>(&read)) return diag_refusal(std::move(*diags));
  const MarkedCorrection& m = std::get<MarkedCorrection>(read);
  if (!m.refusals.empty()) return named_refusal(m.refusals);

  const std::set<std::string> hole_names = names_with_holes(m);
  auto has_hole = [&](const std::string& name) { return hole_names.count(name) > 0; };
  const Spec_index specs(m.spec_extents);

  std::vector<Removal> defs;
  for (const auto& v : m.value_defs) {
    // One function may give several such entries, each removed separately; a function with a hole
    // is left out here and only its holes are replaced.
    if (v.kind == DefKind::Eqn && m.is_exercise(v.name) && !has_hole(v.name)) {
      auto [s, e] = range_of(text, specs, v.span);
      defs.push_back(Removal{s, e, "", Nature{K::Equations, v.name}});
    } else if (v.kind == DefKind::Data && m.is_exercise(v.name) && !keep.count(v.name)) {
      auto [s, e] = range_of(text, specs, v.span);
      const std::string_view c = text.substr(s, e - s);
      const size_t eq = c.find('=');
      // With no "=" there are no constructors to hide, so the declaration is left as it stands.
      if (eq == std::string_view::npos) continue;
      std::string rep(c.substr(0, eq + 1));
      rep += " TODO\n";
      size_t p = 0;
      while (p < c.size()) {
        size_t nl = c.find('\n', p);
        const size_t stop = nl == std::string_view::npos ? c.size() : nl;
        std::string_view ln = c.substr(p, stop - p);
        const size_t b = ln.find_first_not_of(" \t\n\r\f");
        if (b != std::string_view::npos && ln.substr(b).rfind("deriving", 0) == 0) {
          // The line keeps its indentation: at column 0 it would end the declaration.
          const size_t e2 = ln.find_last_not_of(" \t\n\r\f");
          rep += std::string(ln.substr(0, e2 + 1));
          rep += "\n";
        }
        // Steps over the newline, or past the end when the last line has none, which ends the
        // loop.
        p = stop + 1;
      }
      defs.push_back(Removal{s, e, std::move(rep), Nature{K::Constructeurs, v.name}});
    }
  }
  std::vector<Removal> marker_lines;
  for (const auto* list : {&m.exercise_marks, &m.given_marks, &m.headers})
    for (const Span& sp : *list)
      marker_lines.push_back(Removal{line_start(text, sp.start.offset), line_end_incl(text, sp.stop.offset), "",
                                     Nature{K::LigneMarqueur, ""}});
  std::vector<Removal> privates;
  for (const auto& e : Private_comments::edits(text, m.comments))
    privates.push_back(Removal{e.start, e.end, e.replacement, Nature{K::CommentairePrive, ""}});
  std::vector<Removal> heads = headers(text, m, keep, hole_names);
  std::vector<Removal> holes;
  // Only the bytes of the hole change, so the rest of the equation stays for the student to
  // complete.
  for (const Span& h : m.holes) holes.push_back(Removal{h.start.offset, h.stop.offset, "?", Nature{K::Trou, ""}});
  std::vector<Removal> masked = blocs_masques(masking, text);
  std::vector<Removal> visibility;
  if (masking.visibility)
    for (const Span& w : m.visibility_words) visibility.push_back(visibility_removal(text, w));

  // Among edits equal in edit order, masked sections first in their order, then the other
  // groups each in reverse of its collection order.
  std::vector<Removal> all = masked;
  for (const auto* g : {&visibility, &holes, &heads, &privates, &marker_lines, &defs})
    all.insert(all.end(), g->rbegin(), g->rend());

  // Gathers every edge, sorted and without duplicates, so the text is converted to UTF-16
  // positions in one call. After a leading "é", the byte offset is 2 and the UTF-16 offset 1.
  std::vector<int64_t> offsets;
  offsets.reserve(all.size() * 2);
  for (const Removal& r : all) {
    offsets.push_back(r.start);
    offsets.push_back(r.end);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  const std::vector<int64_t> units = Analysis::utf16_of_sorted_bytes(text, offsets);
  // The lookup is exact only for offsets collected above; a new kind of edit must be added to all
  // before this point.
  auto u16 = [&](int64_t b) { return units[std::lower_bound(offsets.begin(), offsets.end(), b) - offsets.begin()]; };
  std::vector<Edit> edits;
  edits.reserve(all.size());
  for (Removal& r : all) edits.push_back(Edit{r.start, r.end, u16(r.start), u16(r.end), std::move(r.replacement), r.nature});
  edits = sorted(std::move(edits));

  if (debug_on()) {
    for (const auto& v : m.value_defs)
      std::fprintf(stderr, "def %-12s %s [%lld..%lld]\n", v.name.c_str(), std::string(Exercise_markers::kind_word(v.kind)).c_str(),
                   static_cast<long long>(v.span.start.offset), static_cast<long long>(v.span.stop.offset));
    for (const Edit& e : edits)
      std::fprintf(stderr, "edit [%lld..%lld) %s -> %s\n", static_cast<long long>(e.de), static_cast<long long>(e.a),
                   string_of_nature(e.nature).c_str(), zorv::quoted(e.remplacement).c_str());
  }

  const std::string f(file);
  // Must run before appliquer, which throws on a crossing; here the same situation becomes a
  // refusal that gives the line of the inner edit.
  if (auto pair = chevauchement(edits)) {
    const auto& [outer, inner] = *pair;
    return named_refusal({Text_format::format(
        "%s:%d: deux retraits se chevauchent sans que l'un contienne l'autre (%s ; %s) — la fabrique ne sait pas "
        "dire ce que le sujet en retire ; sujet NON écrit.",
        f.c_str(), line_of(text, inner.de), string_of_nature(outer.nature).c_str(),
        string_of_nature(inner.nature).c_str())});
  }

  std::string sujet = appliquer(text, edits);

  // Last check, made on the finished text rather than on the edits, so it also catches a solution
  // that no edit covered.
  if (auto survived = survivants(syntax, file, m, sujet)) return named_refusal({*survived});
  return Plan{std::move(sujet), std::move(edits)};
}

}  // namespace zorv::Sujet_plan
