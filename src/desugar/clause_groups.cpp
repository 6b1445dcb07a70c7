// Clause groups: splitting a declaration list into groups of equations, the contiguity
// check and the checks of `variant` markers.
#include "desugar/clause_groups.h"

#include <unordered_map>

#include "common/qname.h"
#include "support/strf.h"

namespace zorv::Clause_groups {

using namespace Surface;

// Peels DPub and DOnce layers in whatever order they nest and returns the node beneath. The
// pointer is borrowed from `d`, so it is good only while `d` keeps the tree alive. `once` may be
// null; otherwise it is cleared first and set when a DOnce is met at any depth.
const Located<DeclDesc>* innermost_decl(const SurfaceDecl& d, bool* once) {
  const Located<DeclDesc>* n = d.get();
  if (once) *once = false;
  for (;;) {
    if (const auto* p = std::get_if<DPub>(&n->desc)) {
      n = p->inner.get();
    } else if (const auto* o = std::get_if<DOnce>(&n->desc)) {
      if (once) *once = true;
      n = o->inner.get();
    } else {
      return n;
    }
  }
}

namespace {

// Puts the dot before each part but the first: {"a", "b"} gives "a.b", and an empty path gives "".
std::string dotted(const std::vector<std::string>& path) {
  std::string s;
  for (size_t i = 0; i < path.size(); ++i) s += (i ? "." : "") + path[i];
  return s;
}

// Tests the outermost node only; unlike equation_of it does not look through DPub or DOnce.
bool is_variant_marker(const SurfaceDecl& d) { return std::holds_alternative<DVariant>(d->desc); }

// The "other" slot exists only when the separator has a name, which matches the choice between the
// plain and the `_anon` messages in diagnostic().
Slots violation_slots(const ClauseViolation& v, const std::optional<std::string>& other) {
  Slots slots{{"name", v.name}};
  if (other) slots.emplace_back("other", *other);
  return slots;
}

}  // namespace

// Sees through the wrappers to find the equation but stores `decl` as it was given, so the
// wrappers and the outer span stay reachable from the result. Gives nullopt for anything that is
// not an equation.
std::optional<ClauseEquation> equation_of(const SurfaceDecl& decl) {
  const auto* eq = std::get_if<DEquation>(&innermost_decl(decl)->desc);
  if (!eq) return std::nullopt;
  return ClauseEquation{decl, eq->name, eq->params, eq->body};
}

SurfaceDecl bare(const ClauseEquation& eq) { return unwrapped(eq.decl); }

SurfaceDecl unwrapped(const SurfaceDecl& decl) {
  const Located<DeclDesc>* n = innermost_decl(decl);
  if (n == decl.get()) return decl;
  // No node is copied: this is a second handle on a node the wrapper already holds, so the handle
  // type must accept a raw pointer to a node that is already owned.
  return SurfaceDecl(n);
}

// Puts `kind` in place of the innermost declaration and keeps the wrappers around it. New nodes
// are built throughout, each taking the span of the node it replaces, and the input tree is left
// alone.
SurfaceDecl rewrap(const SurfaceDecl& decl, DeclDesc kind) {
  // The wrappers from the outside in, then rebuilt from the inside out.
  std::vector<const Located<DeclDesc>*> wrappers;
  const Located<DeclDesc>* n = decl.get();
  for (;;) {
    if (const auto* p = std::get_if<DPub>(&n->desc)) {
      wrappers.push_back(n);
      n = p->inner.get();
    } else if (const auto* o = std::get_if<DOnce>(&n->desc)) {
      wrappers.push_back(n);
      n = o->inner.get();
    } else {
      break;
    }
  }
  SurfaceDecl r = mk_decl(std::move(kind), n->span);
  // Runs backwards because the innermost wrapper was pushed last. For DPub around DOnce the list
  // is [DPub, DOnce], so DOnce goes on first and DPub ends up outermost again. Counting with `i--
  // > 0` ends the loop at zero without wrapping the unsigned index.
  for (size_t i = wrappers.size(); i-- > 0;) {
    const Located<DeclDesc>* w = wrappers[i];
    if (std::holds_alternative<DPub>(w->desc)) r = mk_decl(DPub{r}, w->span);
    else r = mk_decl(DOnce{r}, w->span);
  }
  return r;
}

Span head_span(const ClauseEquation& eq) { return eq.name.span ? *eq.name.span : eq.decl->span; }

// Walks the list once, gathering each run of neighbouring equations of one name into a Group and
// passing every other declaration through as a Single, in source order. A marker directly before
// an equation is absorbed into that equation's group.
std::vector<ClauseItem> split(const std::vector<SurfaceDecl>& decls) {
  std::vector<ClauseItem> items;
  // Keyed by views of the names inside `decls`, which outlive the call.
  std::unordered_map<std::string_view, int> groups_seen;
  size_t i = 0;
  while (i < decls.size()) {
    std::optional<SurfaceDecl> marker;
    std::optional<ClauseEquation> first;
    if (is_variant_marker(decls[i])) {
      // A marker needs an equation right after it. Otherwise it stays a Single, which is how
      // variant_diagnostics later recognises an orphan; of two markers in a row, only the second
      // can open a group.
      if (i + 1 < decls.size()) first = equation_of(decls[i + 1]);
      if (!first) {
        items.push_back(Single{decls[i]});
        ++i;
        continue;
      }
      marker = decls[i];
      ++i;
    } else {
      first = equation_of(decls[i]);
      if (!first) {
        items.push_back(Single{decls[i]});
        ++i;
        continue;
      }
    }
    ClauseGroup g;
    // Read from the declaration's own node, not from `first` or `g`: both are moved from further
    // down, and a view into either could dangle while the map still uses it.
    const std::string_view key = std::get<DEquation>(innermost_decl(first->decl)->desc).name.text;
    g.name = first->name.text;
    g.equations.push_back(std::move(*first));
    ++i;
    while (i < decls.size()) {
      auto next = equation_of(decls[i]);
      // A marker is not an equation, so it ends the run too. That is what splits f, marker, f into
      // two groups of the same name.
      if (!next || next->name.text != g.name) break;
      g.equations.push_back(std::move(*next));
      ++i;
    }
    // A new key starts at 0, so the first group of a name gets index 1. Groups are counted over
    // the whole list, adjacent or not: f, g, f gives the two f groups indexes 1 and 2.
    int& seen = groups_seen[key];
    seen += 1;
    g.variant.index = seen;
    if (marker) {
      g.variant.label = std::get<DVariant>((*marker)->desc).label;
      g.variant.marker = marker;
    }
    // Built in place: g++ 12 warns falsely when a moved Group initialises the variant.
    items.emplace_back(std::in_place_index<0>);
    std::get<Group>(items.back()).group = std::move(g);
  }
  return items;
}

// The first group keeps the plain name, so a function without variants is unaffected; index 2 of f
// gives "f$variant$2".
std::string variant_binding_name(std::string_view name, int index) {
  if (index == 1) return std::string(name);
  return strf("%s$variant$%d", std::string(name).c_str(), index);
}

std::vector<ClauseViolation> violations(const std::vector<SurfaceDecl>& decls) { return violations(split(decls)); }

// Reports each group that is cut off from the previous group of its name by at least one other
// item. Groups of one name standing side by side, as markers produce them, are accepted.
std::vector<ClauseViolation> violations(const std::vector<ClauseItem>& items) {
  struct Seen {
    size_t first;
    size_t last;
  };
  std::unordered_map<std::string, Seen> seen;
  std::vector<ClauseViolation> out;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto* g = std::get_if<Group>(&items[i]);
    if (!g) continue;
    auto [it, fresh] = seen.try_emplace(g->group.name, Seen{i, i});
    if (fresh) continue;
    size_t p = it->second.last;
    // Moved forward even when a violation follows, so each gap is reported once. With items f, g,
    // f, f only the third is reported; the fourth is compared with the third.
    it->second.last = i;
    if (p + 1 >= i) continue;
    // The item right after the previous group stands for whatever lies between; the check above
    // guarantees that it exists and comes before `i`. A Group is represented by its first
    // equation.
    SurfaceDecl separator = std::visit(overloaded{
                                           [](const Group& sg) { return sg.group.equations.front().decl; },
                                           [](const Single& s) { return s.decl; },
                                       },
                                       items[p + 1]);
    // Points at the very first group of the name, not the previous one, so all reports for a name
    // share one origin. Only indexes of Groups are recorded in `seen`, so this get cannot throw.
    const ClauseGroup& first_group = std::get<Group>(items[it->second.first]).group;
    out.push_back(ClauseViolation{g->group.name, first_group.equations.front(), g->group.equations.front(),
                                  separator});
  }
  return out;
}

// The name a message can use for a declaration, or nullopt when it has none to show, which leads
// diagnostic() to the anonymous wording. Wrappers defer to what they hold, and an implementation
// goes by its interface's name.
std::optional<std::string> display_name(const SurfaceDecl& decl) {
  using R = std::optional<std::string>;
  return std::visit(
      overloaded{
          [](const DSig& d) -> R { return d.name.text; },
          [](const DEquation& d) -> R { return d.name.text; },
          [](const DVariant&) -> R { return std::nullopt; },
          [](const DData& d) -> R { return d.name.text; },
          [](const DDerive&) -> R { return std::nullopt; },
          [](const DFixity& d) -> R {
            std::string s;
            for (size_t i = 0; i < d.ops.size(); ++i) s += (i ? ", " : "") + d.ops[i];
            return s;
          },
          [](const DRecord& d) -> R { return d.decl.name.text; },
          [](const DTypeAlias& d) -> R { return d.name.text; },
          [](const DNotation&) -> R { return std::nullopt; },
          [](const DAssocType& d) -> R { return d.decl.name; },
          [](const DAssocEffect& d) -> R { return d.decl.name; },
          [](const DInterface& d) -> R { return d.decl.name.text; },
          [](const DEffect& d) -> R { return d.decl.name.text; },
          [](const DImpl& d) -> R { return d.decl.iface.text; },
          [](const DModule& d) -> R { return dotted(d.path); },
          [](const DNamespace&) -> R { return std::nullopt; },
          [](const DImport& d) -> R { return dotted(d.decl.path); },
          [](const DPub& d) -> R { return display_name(d.inner); },
          [](const DOnce& d) -> R { return display_name(d.inner); },
          [](const DExport& d) -> R { return dotted(d.path); },
      },
      decl->desc);
}

// The main span is the equation that resumes the clauses; the secondary labels show where they
// began and what separates them.
Diagnostic diagnostic(const ClauseViolation& v) {
  std::optional<std::string> other = display_name(v.separator);
  Slots slots = violation_slots(v, other);
  Diagnostic d = other ? Diagnostic::make("E0099", "clauses_not_contiguous", Severity::Error, head_span(v.here), slots)
                       : Diagnostic::make("E0099", "clauses_not_contiguous_anon", Severity::Error,
                                          head_span(v.here), slots);
  std::string separator_key = other ? "separating_declaration" : "separating_declaration_anon";
  d.secondary = {
      Diagnostic::labelled(head_span(v.first), "", std::string("first_clause_here"), Slots{{"name", v.name}}),
      Diagnostic::labelled(v.separator->span, "", separator_key, slots),
  };
  return d;
}

Result<void, Diagnostics> check(const std::vector<SurfaceDecl>& decls) {
  Diagnostics out;
  for (const ClauseViolation& v : violations(decls)) out.push_back(diagnostic(v));
  if (out.empty()) return {};
  return Err(std::move(out));
}

Diagnostics variant_diagnostics(const std::vector<SurfaceDecl>& decls) { return variant_diagnostics(split(decls)); }

// Collects two kinds of error: markers left without equations, and labels used twice for one
// function. Orphans come first in the result, then duplicates, each in source order.
Diagnostics variant_diagnostics(const std::vector<ClauseItem>& items) {
  Diagnostics orphans;
  for (const ClauseItem& item : items)
    if (const auto* s = std::get_if<Single>(&item); s && is_variant_marker(s->decl))
      orphans.push_back(
          Diagnostic::make("E0099", "variant_without_equations", Severity::Error, s->decl->span, {}));

  Diagnostics duplicates;
  // Keyed by function name and label text; the two texts are joined with a byte that no
  // name contains.
  std::unordered_map<std::string, Span> first_label;
  for (const ClauseItem& item : items) {
    const auto* g = std::get_if<Group>(&item);
    if (!g || !g->group.variant.label) continue;
    const LocatedName& label = *g->group.variant.label;
    // A label is only ever set together with its marker in split(), so the marker can be
    // dereferenced here.
    Span at = label.span ? *label.span : (*g->group.variant.marker)->span;
    // try_emplace keeps the earliest span, so a third use of a label also points back to the
    // first. The same label on two different functions does not clash, because the function name
    // is part of the key.
    auto [it, fresh] = first_label.try_emplace(g->group.name + '\0' + label.text, at);
    if (fresh) continue;
    Diagnostic d = Diagnostic::make("E0099", "variant_label_duplicate", Severity::Error, at,
                                    {{"name", g->group.name}, {"label", label.text}});
    d.secondary = {Diagnostic::labelled(it->second, "", std::string("first_variant_here"), Slots{{"label", label.text}})};
    duplicates.push_back(std::move(d));
  }
  for (Diagnostic& d : duplicates) orphans.push_back(std::move(d));
  return orphans;
}

Result<void, Diagnostics> variant_check(const std::vector<SurfaceDecl>& decls) {
  Diagnostics ds = variant_diagnostics(decls);
  if (ds.empty()) return {};
  return Err(std::move(ds));
}

}  // namespace zorv::Clause_groups
