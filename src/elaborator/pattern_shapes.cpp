// Constructor-pattern shapes: the fault search, the regrouping that suggests parentheses,
// and the diagnostics.
#include "elaborator/pattern_shapes.h"

#include <algorithm>
#include <span>

#include "core/con_unknown.h"
#include "core/core_term.h"
#include "elaborator/elaborator.h"
#include "elaborator/name_scope.h"
#include "errors/render.h"

namespace zorv::Pattern_shapes {

using namespace Surface;

// Finds the first ill-shaped constructor pattern in a list and turns it into a diagnostic, with
// parentheses as a fix where they cure the list. check starts with a depth-first fault search that
// only reads the constructor table. After an arity fault the list is regrouped: a bare constructor
// with a single arity takes that many units from the patterns behind it, and the places for
// parentheses are recorded on the way. The regrouped list must pass the same fault search before
// its insertions are turned into edits. No state is kept between calls.
std::vector<ConstructorInfo> con_candidates(const DataEnv& data, std::string_view name) {
  std::function<std::vector<ConstructorInfo>(std::string_view)> lookup = [&](std::string_view n) {
    const auto* entries = whole_candidates(data, n);
    return entries ? *entries : std::vector<ConstructorInfo>{};
  };
  // Without a qualifier only the whole name can have candidates: most names asked about
  // (every variable at the head of a call) are not constructors at all.
  if (!Qname::namespace_dot(name)) return lookup(name);
  std::function<std::string(const ConstructorInfo&)> owner = [](const ConstructorInfo& c) {
    return c.type_name.str();
  };
  return Name_scope::con_candidates(lookup, owner, name);
}

const std::vector<ConstructorInfo>* whole_candidates(const DataEnv& data, std::string_view name) {
  // A name never interned names no constructor: looking it up interns nothing.
  const std::optional<Sym> key = Sym::find(name);
  return key ? whole_candidates(data, *key) : nullptr;
}

// An entry with an empty list counts as no entry, so a non-null result has at least one record and
// callers may read its front.
const std::vector<ConstructorInfo>* whole_candidates(const DataEnv& data, Sym name) {
  const auto* whole = data.constructors_by_name.find(name);
  return whole && !whole->empty() ? whole : nullptr;
}

// Nothing means the name is unknown, which the fault search reports differently from a wrong
// count. Homonyms with 2, 0 and 2 fields give 2, 0, 2, sorted to 0, 2, 2 and reduced to 0, 2.
std::optional<std::vector<int>> arities_of(const DataEnv& data, std::string_view name) {
  std::vector<int> arities;
  if (const auto* whole = whole_candidates(data, name)) {
    for (const ConstructorInfo& c : *whole) arities.push_back(static_cast<int>(c.fields.size()));
  } else {
    std::vector<ConstructorInfo> cands = con_candidates(data, name);
    if (cands.empty()) return std::nullopt;
    for (const ConstructorInfo& c : cands) arities.push_back(static_cast<int>(c.fields.size()));
  }
  // std::unique drops only adjacent duplicates, so the sort has to come first; it also gives the
  // ascending order that the message prints.
  std::sort(arities.begin(), arities.end());
  arities.erase(std::unique(arities.begin(), arities.end()), arities.end());
  return arities;
}

// Position in the text decides, not position in the list: if p ends at offset 9, patterns starting
// at 9 or 12 are kept and one starting at 3 is dropped.
std::vector<SurfacePattern> written_after(const SurfacePattern& p, const std::vector<SurfacePattern>& after) {
  std::vector<SurfacePattern> out;
  for (const SurfacePattern& a : after)
    if (a->span.file == p->span.file && a->span.start.offset >= p->span.stop.offset) out.push_back(a);
  return out;
}

namespace {

// `after`: the patterns that follow p in its sequence, seen in place (a copy per element
// would make long sequences quadratic).
using Later = std::span<const SurfacePattern>;

std::optional<ShapeFault> walk_shape(const DataEnv& data, const SurfacePattern& p, Later after);

std::optional<ShapeFault> walk_shape_list(const DataEnv& data, const std::vector<SurfacePattern>& ps) {
  // A view on ps, valid only while ps lives. For the last element subspan(i + 1) starts at the
  // size, which is allowed and gives an empty view.
  const Later all(ps);
  for (size_t i = 0; i < ps.size(); ++i)
    if (auto f = walk_shape(data, ps[i], all.subspan(i + 1))) return f;
  return std::nullopt;
}

// Whether one of the constructors written under a name takes `got` arguments: the common
// answer, found without building the sorted arity list a fault reports.
bool takes_arity(const DataEnv& data, Sym name, int got) {
  // Only the whole name is tried here, so false is not yet a fault: a qualified name may still
  // have candidates through the slower path in arities_of.
  const auto* whole = whole_candidates(data, name);
  if (!whole) return false;
  for (const ConstructorInfo& c : *whole)
    if (static_cast<int>(c.fields.size()) == got) return true;
  return false;
}

// The pattern is read under its parentheses, at its own span.
std::optional<ShapeFault> walk_shape(const DataEnv& data, const SurfacePattern& p, Later after) {
  // The walk recurses once per nesting level, so the depth check stands at the entry, ahead of any
  // descent.
  Core::check_depth(p->span);
  return std::visit(
      overloaded{
          [&](const PCon& c) -> std::optional<ShapeFault> {
            // Arguments go first, so a fault inside an argument is reported before one of the
            // constructor around it.
            if (auto f = walk_shape_list(data, c.args)) return f;
            int got = static_cast<int>(c.args.size());
            if (takes_arity(data, c.con.text.sym(), got)) return std::nullopt;
            auto arities = arities_of(data, c.con.text);
            if (!arities) return Fault::UnknownCon{p->span, c.con.text};
            // Reached with a match when the candidates came from the qualifier rule, which
            // takes_arity does not apply. Without this second test a correct qualified pattern
            // would be reported as an arity fault.
            if (std::find(arities->begin(), arities->end(), got) != arities->end()) return std::nullopt;
            std::vector<SurfacePattern> apart;
            // Neighbours matter only when the constructor has no arguments of its own. The view is
            // copied into a vector here, on the fault path, so well-formed patterns never pay for
            // it.
            if (got == 0) apart = written_after(p, std::vector<SurfacePattern>(after.begin(), after.end()));
            return Fault::ArityFault{p->span, c.con.text, *arities, got, std::move(apart)};
          },
          [&](const PAs& a) { return walk_shape(data, a.inner, after); },
          [&](const PAnnot& a) { return walk_shape(data, a.pat, Later{}); },
          [&](const PTuple& t) { return walk_shape_list(data, t.elems); },
          [&](const PList& l) { return walk_shape_list(data, l.elems); },
          [&](const PRecord& r) {
            std::vector<SurfacePattern> ps;
            for (const auto& [label, fp] : r.fields) ps.push_back(fp);
            return walk_shape_list(data, ps);
          },
          [&](const PParen& g) { return walk_shape(data, g.inner, after); },
          [](const PWild&) -> std::optional<ShapeFault> { return std::nullopt; },
          [](const PInt&) -> std::optional<ShapeFault> { return std::nullopt; },
          [](const PFloat&) -> std::optional<ShapeFault> { return std::nullopt; },
          [](const PVar&) -> std::optional<ShapeFault> { return std::nullopt; },
          [](const PString&) -> std::optional<ShapeFault> { return std::nullopt; },
          [](const PChar&) -> std::optional<ShapeFault> { return std::nullopt; },
      },
      static_cast<const PatternDesc::Base&>(Elaborator::bare_pat_desc(p)));
}

// A constructor standing alone (not in parentheses) whose one arity is at least 1.
std::optional<Absorber> of_con(const DataEnv& data, const SurfacePattern& p) {
  // Looks at the node itself without stripping parentheses: a constructor already enclosed is a
  // finished pattern and must not take its neighbours.
  const auto* c = std::get_if<PCon>(&p->desc);
  // The name's span must equal the whole pattern's span; if the pattern covers more text than the
  // name, it is not a bare constructor.
  if (!c || !c->args.empty() || !c->con.span || !(*c->con.span == p->span)) return std::nullopt;
  auto arities = arities_of(data, c->con.text);
  // With homonyms of arities 1 and 3 there is no single number of patterns to take, so no guess is
  // made. Arity 0 has nothing to take.
  if (!arities || arities->size() != 1 || (*arities)[0] < 1) return std::nullopt;
  LocatedName con = c->con;
  Span con_span = *c->con.span;
  // The closure captures copies of the name and its span, so it does not depend on p staying
  // alive. It reads args.back(), so args must not be empty; the arity test above ensures at least
  // one when arity patterns are passed.
  return Absorber{(*arities)[0], con_span.start, [con, con_span](const std::vector<SurfacePattern>& args) {
                    return mk_pat(PCon{con, args}, Span::merge(con_span, args.back()->span));
                  }};
}

// Declared ahead because take_unit and take_units call each other: an argument may itself be a
// constructor that takes arguments.
std::optional<RegroupUnit> take_unit(const DataEnv& data, const std::vector<SurfacePattern>& seq);

// k units from the front of seq, or nothing when it runs out.
std::optional<std::pair<std::vector<RegroupUnit>, std::vector<SurfacePattern>>> take_units(
    const DataEnv& data, int k, std::vector<SurfacePattern> seq) {
  std::vector<RegroupUnit> units;
  for (int i = 0; i < k; ++i) {
    auto u = take_unit(data, seq);
    if (!u) return std::nullopt;
    // The remainder is read before u is moved into units; after the move u->rest could no longer
    // be relied on.
    seq = u->rest;
    units.push_back(std::move(*u));
  }
  return std::make_pair(std::move(units), std::move(seq));
}

// Takes one complete pattern from the front. With Cons of arity 2 and Just of arity 1, the
// sequence Cons, x, Just, y is a single unit: Cons asks for two units, gets x and then Just with
// y, and the result reads (Cons x (Just y)) with nothing left over.
std::optional<RegroupUnit> take_unit(const DataEnv& data, const std::vector<SurfacePattern>& seq) {
  if (seq.empty()) return std::nullopt;
  Core::check_depth(seq.front()->span);
  std::vector<SurfacePattern> rest(seq.begin() + 1, seq.end());
  if (auto a = absorber(data, seq.front())) {
    auto taken = take_units(data, a->arity, rest);
    // Too few patterns behind the constructor fails the whole unit; a partly filled constructor
    // would only be another arity fault.
    if (!taken) return std::nullopt;
    std::vector<SurfacePattern> args;
    for (const RegroupUnit& u : taken->first) args.push_back(u.pattern);
    SurfacePattern rebuilt = a->rebuild(args);
    // Own opening, then those of the arguments, then own closing: the list stays properly nested
    // even where two closings share one offset, as after y in (Cons x (Just y)).
    std::vector<ParenInsertion> ins{{rebuilt->span.file, a->open, "("}};
    for (const RegroupUnit& u : taken->first) ins.insert(ins.end(), u.insertions.begin(), u.insertions.end());
    ins.push_back({rebuilt->span.file, rebuilt->span.stop, ")"});
    return RegroupUnit{rebuilt, std::move(ins), std::move(taken->second)};
  }
  // A pattern that takes nothing gets no parentheses of its own, but its children may still need
  // some.
  std::vector<ParenInsertion> ins;
  SurfacePattern inside = regroup_children(data, seq.front(), ins);
  return RegroupUnit{inside, std::move(ins), std::move(rest)};
}

}  // namespace

std::optional<ShapeFault> first_fault(const DataEnv& data, const std::vector<SurfacePattern>& patterns) {
  return walk_shape_list(data, patterns);
}

// Sees through one as-pattern, since the inner pattern is tested with of_con and not with this
// function again.
std::optional<Absorber> absorber(const DataEnv& data, const SurfacePattern& p) {
  if (auto a = of_con(data, p)) return a;
  const auto* as = std::get_if<PAs>(&p->desc);
  if (!as) return std::nullopt;
  auto inner = of_con(data, as->inner);
  if (!inner) return std::nullopt;
  std::string name = as->name;
  Span as_span = p->span;
  auto rebuild_inner = inner->rebuild;
  // The opening position is that of the inner constructor, so the parenthesis goes after the bound
  // name and the name ends up bound to the constructor with its arguments.
  return Absorber{inner->arity, inner->open, [name, as_span, rebuild_inner](const std::vector<SurfacePattern>& args) {
                    SurfacePattern c = rebuild_inner(args);
                    return mk_pat(PAs{name, c}, Span::merge(as_span, c->span));
                  }};
}

// All or nothing: one constructor short of arguments discards the regrouping of the whole
// sequence. An empty sequence succeeds with an empty result. Each unit uses up at least its front
// pattern, so the loop ends.
std::optional<Regrouped> regroup_seq(const DataEnv& data, const std::vector<SurfacePattern>& patterns) {
  // Iterative over the sequence: one unit at a time from the front.
  Regrouped out;
  std::vector<SurfacePattern> seq = patterns;
  while (!seq.empty()) {
    auto u = take_unit(data, seq);
    if (!u) return std::nullopt;
    out.patterns.push_back(u->pattern);
    out.insertions.insert(out.insertions.end(), u->insertions.begin(), u->insertions.end());
    seq = std::move(u->rest);
  }
  return out;
}

// Only constructor arguments are regrouped as a sequence. Elements of tuples, lists and records
// are handled one by one, so a bare constructor there never takes the next element. Rebuilt nodes
// keep the span of p, so positions still refer to the source as written.
SurfacePattern regroup_children(const DataEnv& data, const SurfacePattern& p, std::vector<ParenInsertion>& out) {
  Core::check_depth(p->span);
  auto each = [&](const std::vector<SurfacePattern>& ps) {
    std::vector<SurfacePattern> r;
    for (const SurfacePattern& e : ps) r.push_back(regroup_children(data, e, out));
    return r;
  };
  return std::visit(
      overloaded{
          [&](const PCon& c) -> SurfacePattern {
            if (c.args.empty()) return p;
            auto r = regroup_seq(data, c.args);
            // On failure the pattern stays as it was and nothing has been added to out, because
            // regroup_seq collects into its own result first.
            if (!r) return p;
            out.insert(out.end(), r->insertions.begin(), r->insertions.end());
            return mk_pat(PCon{c.con, r->patterns}, p->span);
          },
          [&](const PTuple& t) -> SurfacePattern { return mk_pat(PTuple{each(t.elems)}, p->span); },
          [&](const PList& l) -> SurfacePattern { return mk_pat(PList{each(l.elems)}, p->span); },
          [&](const PRecord& r) -> SurfacePattern {
            std::vector<std::pair<std::string, SurfacePattern>> fields;
            for (const auto& [label, fp] : r.fields) fields.emplace_back(label, regroup_children(data, fp, out));
            return mk_pat(PRecord{std::move(fields)}, p->span);
          },
          [&](const PParen& g) -> SurfacePattern { return mk_pat(PParen{regroup_children(data, g.inner, out)}, p->span); },
          [&](const PAs& a) -> SurfacePattern { return mk_pat(PAs{a.name, regroup_children(data, a.inner, out)}, p->span); },
          [&](const PAnnot& a) -> SurfacePattern {
            return mk_pat(PAnnot{regroup_children(data, a.pat, out), a.ty}, p->span);
          },
          [&](const PWild&) { return p; },
          [&](const PInt&) { return p; },
          [&](const PFloat&) { return p; },
          [&](const PVar&) { return p; },
          [&](const PString&) { return p; },
          [&](const PChar&) { return p; },
      },
      static_cast<const PatternDesc::Base&>(p->desc));
}

std::vector<ParenInsertion> gesture(const DataEnv& data, std::optional<int> expected,
                                    const std::vector<SurfacePattern>& patterns) {
  auto r = regroup_seq(data, patterns);
  // Offers nothing when regrouping failed, changed nothing or left a fault behind, so a suggestion
  // is made only if the regrouped list passes the shape search.
  if (!r || r->insertions.empty() || first_fault(data, r->patterns)) return {};
  // For f Cons x xs the three patterns become one, which fits expected 1; with expected 2 the
  // parentheses would only trade one error for another.
  if (expected && static_cast<int>(r->patterns.size()) != *expected) return {};
  return r->insertions;
}

std::vector<Suggestion> edits_of(std::vector<ParenInsertion> ins) {
  if (ins.empty()) return {};
  // At equal offsets a closing parenthesis goes before an opening one, giving ")(" rather than
  // "()". Stability keeps the recorded order among equal signs.
  std::stable_sort(ins.begin(), ins.end(), [](const ParenInsertion& a, const ParenInsertion& b) {
    if (a.pos.offset != b.pos.offset) return a.pos.offset < b.pos.offset;
    return a.text == ")" && b.text == "(";
  });
  Span whole;
  whole.file = ins.front().file;
  whole.start = ins.front().pos;
  whole.stop = ins.back().pos;
  std::optional<std::string> text = errors::Render::source_slice(whole);
  std::vector<Suggestion> fixes;
  // One edit over the whole stretch is made only if its text is available and lies on one line;
  // otherwise each parenthesis becomes an edit of its own.
  if (text && text->find('\n') == std::string::npos) {
    std::string out;
    int64_t base = whole.start.offset;
    size_t copied = 0;
    // For Cons x xs at offsets 4 to 13, the insertion at 4 copies nothing and adds "(", the one at
    // 13 copies characters 0 to 9 and adds ")", giving (Cons x xs). The sort above is required: at
    // - copied would wrap around if an offset went backwards.
    for (const ParenInsertion& i : ins) {
      size_t at = static_cast<size_t>(i.pos.offset - base);
      out.append(*text, copied, at - copied);
      copied = at;
      out += i.text;
    }
    out.append(*text, copied, std::string::npos);
    fixes.push_back({whole, out});
    return fixes;
  }
  // Start and stop are equal, so these edits insert without replacing any text.
  for (const ParenInsertion& i : ins) {
    Span at;
    at.file = i.file;
    at.start = i.pos;
    at.stop = i.pos;
    fixes.push_back({at, i.text});
  }
  return fixes;
}

// Reports at most one fault per list. An unknown name returns at once, without a parenthesis
// suggestion, as its arity is not known.
Result<void, std::vector<Diagnostic>> check(const DataEnv& data, std::optional<int> expected,
                                            const std::vector<SurfacePattern>& patterns) {
  auto fault = first_fault(data, patterns);
  if (!fault) return {};
  if (const auto* u = std::get_if<Fault::UnknownCon>(&*fault))
    return Err(Con_unknown::unknown_constructor_error({}, false, data, u->span, u->name));
  const auto& f = std::get<Fault::ArityFault>(*fault);
  Diagnostic d;
  if (f.arities.size() == 1) {
    d = Diagnostic::make("E0099", "constructor_pattern_arity", Severity::Error, f.span,
                         {{"con", f.name}, {"n", std::to_string(f.arities[0])}, {"got", std::to_string(f.got)}});
  } else {
    // Homonyms with different arities get their own message listing them all, for example "1, 3".
    std::string joined;
    for (int a : f.arities) joined += (joined.empty() ? "" : ", ") + std::to_string(a);
    d = Diagnostic::make("E0099", "constructor_pattern_arity_homonyms", Severity::Error, f.span,
                         {{"con", f.name}, {"arities", joined}, {"got", std::to_string(f.got)}});
  }
  if (!f.read_apart.empty())
    d.secondary.push_back(Diagnostic::labelled(Span::merge(f.read_apart.front()->span, f.read_apart.back()->span), "",
                                               std::string("pattern_read_apart"), {{"con", f.name}}));
  // The suggestion is worked out from the whole list, not from the faulty pattern alone, and stays
  // empty when gesture finds no cure.
  d.suggestions = edits_of(gesture(data, expected, patterns));
  return Err(std::vector<Diagnostic>{std::move(d)});
}

}  // namespace zorv::Pattern_shapes
