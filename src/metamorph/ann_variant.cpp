// Annotation variants: candidate collection over typed Core, selection of the outermost
// sites, and one rewrite of the text.
#include "metamorph/ann_variant.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/known_names.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Ann_variant {

namespace {

State the_state;

// The apostrophe counts as part of a name, so `x` and `x'` are kept apart when splice_safe looks
// for a cut identifier.
bool is_ident_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '\'';
}

// The dot lets qualified names through. A name starting with `$`, or holding a byte outside ASCII
// letters, digits, `_`, `'` and `.`, is refused.
bool writable_name(std::string_view name) {
  if (name.empty() || name[0] == '$') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_ident_byte(c) || c == '.'; });
}

// The shape a list literal takes once its dictionary is resolved: fromListLit dict xs.
bool is_list_literal(const TermNode& t) {
  // An App node takes one argument, so a call with two is a pair of nested nodes: the outer one
  // holds the list, the inner one the dictionary, and the function inside must be the variable
  // known as fromListLit.
  const auto* app = std::get_if<Kind::App>(&t.kind);
  if (!app) return false;
  const auto* inner = std::get_if<Kind::App>(&app->fn->kind);
  if (!inner) return false;
  const auto* var = std::get_if<Kind::Var>(&inner->fn->kind);
  if (!var) return false;
  auto known = Known_names::of_binding(var->name.view());
  return known && *known == Known_names::fromListLit;
}

// The birth of an array literal: a do-block opening with `$arrlit… <- …`.
bool is_array_birth(const TermNode& t) {
  const auto* block = std::get_if<Kind::Do>(&t.kind);
  if (!block || block->stmts.empty()) return false;
  const auto* bind = std::get_if<Stmt::Bind>(&block->stmts.front());
  if (!bind) return false;
  const auto* var = std::get_if<Pat::Var>(&bind->pattern->desc);
  return var && var->binder.name.view().starts_with("$arrlit");
}

// Gathers sites in the order of the walk. They may nest or repeat; collect sorts them and drops
// the overlaps, so nothing here needs to check for either.
struct Collector {
  std::string_view file;
  std::vector<Site> sites;
  int64_t visited = 0;

  void add(const Span& span, const std::optional<CoreType>& type) {
    // Worked out before the debug line, so that the trace also shows the candidates refused below
    // and why.
    bool ok = type && ann_ok(*type);
    if (the_state.debug) {
      std::string ty = type ? strf("%s ok=%s", quoted(Core::pp_ty(*type)).c_str(), ok ? "true" : "false") : "<none>";
      std::fprintf(stderr, "ann-variant candidate: file=%s (want %s) %lld-%lld ty=%s\n",
                   quoted(span.file.view()).c_str(), quoted(file).c_str(), static_cast<long long>(span.start.offset),
                   static_cast<long long>(span.stop.offset), ty.c_str());
    }
    // Offsets mean something only in the text of `file`, so spans from other files are dropped. So
    // are empty or reversed spans, which cover no text to wrap.
    if (!type || span.file.view() != file || span.stop.offset <= span.start.offset || !ok) return;
    sites.push_back(Site{span.start.offset, span.stop.offset, *type});
  }
  void add_term(const CoreTerm& t) {
    std::optional<CoreType> type;
    if (t->node_type) type = *t->node_type;
    add(t->span, type);
  }
  // Bindings that already have a type are left alone, as are those whose name starts with `$`. A
  // right-hand side offered here can be offered again by walk when it is a list literal; collect
  // removes the duplicate.
  void binding(Sym name, bool typed, const CoreTerm& rhs) {
    if (!typed && !name.view().starts_with("$")) add_term(rhs);
  }

  // Visits the term depth first, with the depth check made before each further descent. The
  // visitor has no catch-all case, so a new kind of node does not compile until its children are
  // handled here.
  void walk(const CoreTerm& t) {
    Core::check_depth(t->span);
    ++visited;
    if (is_list_literal(*t) || is_array_birth(*t)) add_term(t);
    std::visit(overloaded{
                   [](const Kind::IntLit&) {},
                   [](const Kind::DoubleLit&) {},
                   [](const Kind::CharLit&) {},
                   [](const Kind::StringLit&) {},
                   [](const Kind::Var&) {},
                   [](const Kind::Known& k) { Core::ref_after_typing(k.name); },
                   [&](const Kind::Con& c) {
                     for (const auto& a : c.args) walk(a);
                   },
                   [&](const Kind::Delay& d) { walk(d.term); },
                   [&](const Kind::Force& f) { walk(f.term); },
                   [&](const Kind::App& a) {
                     walk(a.fn);
                     walk(a.arg);
                   },
                   [&](const Kind::Lam& l) { walk(l.body); },
                   [&](const Kind::Let& l) {
                     binding(l.name, l.type.has_value(), l.rhs);
                     walk(l.rhs);
                     walk(l.body);
                   },
                   [&](const Kind::LetRec& l) {
                     for (const auto& b : l.bindings) {
                       binding(b.name, b.type.has_value(), b.rhs);
                       walk(b.rhs);
                     }
                     walk(l.body);
                   },
                   [&](const Kind::LetTop& l) {
                     for (const auto& g : l.groups)
                       for (const auto& b : g.bindings) {
                         binding(b.name, b.type.has_value(), b.rhs);
                         walk(b.rhs);
                       }
                     walk(l.body);
                   },
                   [&](const Kind::Prim& p) {
                     for (const auto& a : p.args) walk(a);
                   },
                   [&](const Kind::Case& c) {
                     walk(c.scrutinee);
                     for (const auto& arm : c.arms) walk(arm.body);
                   },
                   [&](const Kind::CaseMulti& c) {
                     for (const auto& s : c.scrutinees) walk(s);
                     for (const auto& row : c.rows) walk(row.body);
                   },
                   [&](const Kind::Handle& h) {
                     walk(h.body);
                     for (const auto& clause : h.clauses) walk(clause.body);
                     if (h.value.has_value()) walk(h.value->body);
                   },
                   [&](const Kind::Annot& a) { walk(a.term); },
                   [](const Kind::DictHole&) {},
                   [](const Kind::Hole&) {},
                   [&](const Kind::Do& d) {
                     for (const auto& stmt : d.stmts)
                       std::visit(overloaded{
                                      [&](const Stmt::LetStmt& s) {
                                        // Only the name is tested for a `let` statement, with no
                                        // check for a declared type as in the other bindings. The
                                        // terms of Bind and Line statements are walked but are not
                                        // candidates merely for standing there.
                                        if (!s.name.view().starts_with("$")) add_term(s.term);
                                        walk(s.term);
                                      },
                                      [&](const Stmt::Bind& s) { walk(s.term); },
                                      [&](const Stmt::Line& s) { walk(s.term); },
                                  },
                                  stmt);
                   },
                   [&](const Kind::Site& s) { walk(s.term); },
               },
               t->kind);
  }
};

}  // namespace

State& state() { return the_state; }

void read_debug_switch() { the_state.debug = std::getenv("ZORV_ANN_DEBUG") != nullptr; }

void reset_for_tests() { the_state = State{}; }

// One refused part refuses the whole type: a named type applied to Int passes, while the same type
// applied to a type variable does not. Each alternative is listed, so a new kind of type must be
// decided here before the code compiles.
bool ann_ok(const CoreType& t) {
  return std::visit(overloaded{
                        [](const Ty::Int&) { return true; },
                        [](const Ty::Double&) { return true; },
                        [](const Ty::Char&) { return true; },
                        [](const Ty::String&) { return true; },
                        [](const Ty::Lazy&) { return false; },
                        [](const Ty::Named& n) { return writable_name(n.name.view()); },
                        [](const Ty::Var&) { return false; },
                        [](const Ty::TApp& a) { return ann_ok(a.head) && ann_ok(a.arg); },
                        [](const Ty::Dict&) { return false; },
                        [](const Ty::Arrow&) { return false; },
                        [](const Ty::Forall&) { return false; },
                        [](const Ty::Comp&) { return false; },
                    },
                    t->desc);
}

bool splice_safe(std::string_view text, const Site& site) {
  const int64_t size = static_cast<int64_t>(text.size());
  // Must come before the loop, which indexes the text without checking.
  if (site.start < 0 || site.stop > size || site.start > site.stop) return false;
  int64_t depth = 0;
  for (int64_t i = site.start; i < site.stop; ++i) {
    char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      // A depth below zero means the bracket was opened before the site. The running test is
      // needed because `)(` ends at depth zero and would pass the final one.
      if (--depth < 0) return false;
    }
  }
  if (depth != 0) return false;
  // Both sides of the boundary must be identifier bytes for a name to be cut: in `foo`, a site
  // starting at offset 1 is refused, while in `(foo` it is accepted. The range tests keep both
  // indexes inside the text; the stop end is tested the same way below.
  if (site.start > 0 && site.start < size && is_ident_byte(text[site.start - 1]) && is_ident_byte(text[site.start]))
    return false;
  if (site.stop < size && site.stop > 0 && is_ident_byte(text[site.stop - 1]) && is_ident_byte(text[site.stop]))
    return false;
  return true;
}

// Types that cannot be written were dropped by add before the outermost sites are chosen, so a
// nested site can be kept when the one around it had such a type.
std::vector<Site> collect(std::string_view file, const CoreTerm& term) {
  Collector c{file, {}, 0};
  c.walk(term);
  if (the_state.debug)
    std::fprintf(stderr, "ann-variant: %lld nodes visited, %lld raw sites\n", static_cast<long long>(c.visited),
                 static_cast<long long>(c.sites.size()));
  std::vector<Site> sites = std::move(c.sites);
  // At equal starts the longer span comes first, so an enclosing site is met before those inside
  // it. Spans 4-9, 22-30, 4-20 and 10-15 sort to 4-20, 4-9, 10-15, 22-30; the loop keeps 4-20 and
  // 22-30, and the result lists 22-30 first.
  std::stable_sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) {
    return a.start != b.start ? a.start < b.start : a.stop > b.stop;
  });
  std::vector<Site> kept;
  for (const Site& s : sites) {
    // Sorted, so an equal span follows the kept one; a nested one starts before its stop.
    if (!kept.empty() && s.start < kept.back().stop) continue;
    kept.push_back(s);
  }
  // variant reads this list backwards to go through the text from the front, so the two orders
  // must change together.
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// `text` must be the text that the spans in `term` were measured on. With "xs = [1, 2]\n" and a
// site 5-11 whose type prints as T, the result is "xs = ([1, 2] : T)\n" and a count of 1.
std::pair<std::string, int64_t> variant(std::string_view file, std::string_view text,
                                        const std::function<bool(std::string_view)>& validate,
                                        const CoreTerm& term) {
  std::vector<Site> sites = collect(file, term);
  struct Kept {
    // Points into `sites`, which must not change or move while `kept` is in use.
    const Site* site;
    std::string type;
  };
  std::vector<Kept> kept;
  for (const Site& s : sites) {
    // Checked before the substr calls, which throw when the start lies past the end of the text. A
    // site refused here or by `validate` stays as it was, and no nested site takes its place,
    // since collect has already dropped those.
    if (!splice_safe(text, s)) continue;
    std::string type = Core::pp_ty(s.type);
    // The probe wraps the expression in the same form as the final rewrite, so the answer is about
    // the very characters that will be put in the text.
    std::string probe = "x = (";
    probe += text.substr(s.start, s.stop - s.start);
    probe += " : ";
    probe += type;
    probe += ")\n";
    if (validate(probe)) kept.push_back(Kept{&s, std::move(type)});
  }
  // The sites come last to first and never overlap: rewrite in one pass from the front.
  std::string out;
  // Sixteen bytes a site is only an estimate of the added punctuation and type; longer types just
  // make the string grow.
  out.reserve(text.size() + kept.size() * 16);
  int64_t at = 0;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    const Site& s = *it->site;
    // `at` is the end of the last site copied. As sites do not overlap, it is at most s.start;
    // otherwise the length would turn negative and wrap to a huge unsigned value.
    out.append(text.substr(at, s.start - at));
    out += '(';
    out.append(text.substr(s.start, s.stop - s.start));
    out += " : ";
    out += it->type;
    out += ')';
    at = s.stop;
  }
  // Copies what follows the last site, or the whole text when no site was kept.
  out.append(text.substr(at));
  return {std::move(out), static_cast<int64_t>(kept.size())};
}

}  // namespace zorv::Ann_variant
