// The surface lints: W0013, I0002, W0010 and W0005 on the parsed program; E0200, W0015 and
// W0016 on the typed Core program.
#include "pipeline/surface_lints.h"

#include <cctype>
#include <cstring>

#include "pipeline/decl_reuse.h"
#include "surface/surface_children.h"
#include "repair/clause_typos.h"

#include "surface/walk_depth.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/core_children.h"
#include "core/pure_block.h"
#include "desugar/fixity.h"
#include "errors/deprecations.h"
#include "spec_block/spec_block.h"

namespace zorv::Surface_lints {

using namespace Surface;

namespace {

// Finds mistakes that compile but probably do not mean what was written, in two stages. On the
// parsed program, `scan` adds the spec-block check and hands the rest to scan_from, which can also
// start at a later declaration. unused_definitions then needs those lints as input, to drop what a
// braces warning already explains. On the typed Core program, judge_unused decides from each
// definition's type how to report that list, and judge_discarded looks for lines without effect.
// Spans, compared through lint_key, are what connects the surface definitions to Core terms.
const std::pair<const char*, const char*> lint_lower_builtins[] = {
    {"int", "Int"},       {"bool", "Bool"},     {"string", "String"}, {"char", "Char"},
    {"double", "Double"}, {"float", "Double"},  {"nat", "Nat"},       {"unit", "()"},
};

// Matches the exact lowercase spelling, so `Int` gives nothing. The suggestion is not always the
// same word: `float` gives Double and `unit` gives ().
std::optional<std::string> lint_cap_of(const std::string& name) {
  for (const auto& [w, c] : lint_lower_builtins)
    if (name == w) return std::string(c);
  return std::nullopt;
}

// Only type variables are tested, since that is what a lowercase name in a type is. Each
// occurrence gets its own warning: `int -> string -> int` gives three.
void lint_lower_types(const SurfaceType& t, std::vector<Diagnostic>& out) {
  check_walk_depth(t->span);
  std::visit(overloaded{
                 [&](const TWild&) {},
                 [&](const TCon&) {},
                 [&](const TVar& v) {
                   if (auto cap = lint_cap_of(v.name))
                     out.push_back(Diagnostic::make("W0010", "lowercase_builtin_type", Severity::Warning, t->span,
                                                    {{"written", v.name}, {"cap", *cap}}));
                 },
                 [&](const TApp& a) { lint_lower_types(a.head, out), lint_lower_types(a.arg, out); },
                 [&](const TArrow& a) { lint_lower_types(a.domain, out), lint_lower_types(a.codomain, out); },
                 [&](const TTuple& a) {
                   for (const auto& e : a.elems) lint_lower_types(e, out);
                 },
                 [&](const TParen& a) { lint_lower_types(a.inner, out); },
                 [&](const TKinded& a) { lint_lower_types(a.kind, out); },
                 [&](const TQual& a) { lint_lower_types(a.body, out); },
                 [&](const TForall& a) {
                   // A name bound by `forall` really is a variable. One such name silences the
                   // whole quantified type: nothing is reported in `forall int. int -> string`,
                   // not even for `string`.
                   for (const auto& v : a.vars)
                     if (lint_cap_of(v)) return;
                   lint_lower_types(a.body, out);
                 },
                 [&](const TWith& a) {
                   lint_lower_types(a.ty, out);
                   for (const auto& e : a.effects) lint_lower_types(e, out);
                 },
             },
             static_cast<const Surface::TypeDesc::Base&>(t->desc));
}

// Reports deprecated interface names in constraints, superinterfaces and implementations. It holds
// references only, so the set and the output vector must outlive it.
struct Deprecation_walk {
  const std::set<std::string>& own_ifaces;
  std::vector<Diagnostic>& out;

  // An interface the program declares itself is not the deprecated one, even under the same name,
  // so it is let through first. A name without a place is reported at Span::none.
  void name(const LocatedName& n) {
    if (own_ifaces.count(n.text)) return;
    if (auto repl = Deprecations::interface_replacement(n.text))
      out.push_back(Deprecations::warn(n.span ? *n.span : Span::none, n.text, *repl));
  }
  void constraints(const std::vector<Constraint>& cs) {
    for (const auto& c : cs) name(c.class_name);
  }
  void type(const SurfaceType& t) {
    check_walk_depth(t->span);
    std::visit(overloaded{
                   [&](const TWild&) {},
                   [&](const TCon&) {},
                   [&](const TVar&) {},
                   [&](const TApp& a) { type(a.head), type(a.arg); },
                   [&](const TArrow& a) { type(a.domain), type(a.codomain); },
                   [&](const TTuple& a) {
                     for (const auto& e : a.elems) type(e);
                   },
                   [&](const TParen& a) { type(a.inner); },
                   [&](const TKinded& a) { type(a.kind); },
                   [&](const TQual& a) {
                     constraints(a.constraints);
                     type(a.body);
                   },
                   [&](const TForall& a) { type(a.body); },
                   [&](const TWith& a) {
                     type(a.ty);
                     for (const auto& e : a.effects) type(e);
                   },
               },
               static_cast<const Surface::TypeDesc::Base&>(t->desc));
  }
  // Interface and implementation bodies come back through this function, so signatures inside them
  // are checked too. Equations match no branch and add nothing.
  void decl(const SurfaceDecl& d) {
    if (auto* s = std::get_if<DSig>(&d->desc)) {
      type(s->ty);
    } else if (auto* dd = std::get_if<DData>(&d->desc)) {
      for (const auto& c : dd->cons)
        for (const auto& a : c.args) type(a);
    } else if (auto* i = std::get_if<DInterface>(&d->desc)) {
      constraints(i->decl.supers);
      for (const auto& m : i->decl.body) decl(m);
    } else if (auto* im = std::get_if<DImpl>(&d->desc)) {
      name(im->decl.iface);
      constraints(im->decl.constraints);
      for (const auto& t : im->decl.types) type(t);
      for (const auto& m : im->decl.body) decl(m);
    }
  }
};

// `"{name} is {age}"`: braces around a name the definition can see, the way other
// languages interpolate; here the braces stay in the text. One warning per literal.
// The top-level names are one table shared by every declaration's walk: a copy per
// declaration, or a search of them per literal, made a long program quadratic.
// The table is built at the first braced name met: most programs have none.
struct Top_level_names {
  // The set holds views into the names stored in this program, so the program must stay alive and
  // unchanged while the table is in use.
  const SurfaceProgram& program;
  // Empty means not built yet, which differs from a built table with no names; the latter is not
  // built again.
  std::optional<std::unordered_set<std::string_view>> names;

  bool count(std::string_view name) {
    if (!names) {
      names.emplace();
      // Only equations count as top-level names; a signature alone does not make a name visible to
      // a text.
      for (const auto& d : program.decls)
        if (const auto* eq = std::get_if<DEquation>(&Decl_reuse::unwrap_pub(d)->desc)) names->insert(eq->name.text);
    }
    return names->count(name) != 0;
  }
};

struct Brace_text_walk {
  // Shared between declarations, whereas `locals` starts empty for each walk.
  Top_level_names& top;
  std::vector<std::string> locals;  // the names the declaration binds
  std::vector<Diagnostic>& out;
  bool collecting = false;  // the first walk only gathers the names, wherever they are bound

  // Although const, this may build the shared table through the reference. The table covers the
  // whole program; `locals` covers one declaration.
  bool sees(const std::string& name) const {
    return top.count(name) || std::find(locals.begin(), locals.end(), name) != locals.end();
  }
  // Returns the first braced name that is in scope and goes on past those that are not. In "{x y}
  // and {age}" the first brace fails at the space, and the search resumes at the second and tries
  // `age`.
  std::optional<std::string> braced_name(const std::string& text) const {
    for (size_t i = text.find('{'); i != std::string::npos; i = text.find('{', i + 1)) {
      size_t j = i + 1;
      // isalnum is undefined for negative values other than EOF, and bytes outside ASCII may be
      // negative as char; hence the cast, here and before islower.
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' || text[j] == '\''))
        ++j;
      // Rejects "{}", a brace never closed, a name followed by anything but the closing brace, and
      // a name that does not start in lowercase, such as "{Name}".
      if (j == i + 1 || j >= text.size() || text[j] != '}' || !std::islower(static_cast<unsigned char>(text[i + 1])))
        continue;
      std::string name = text.substr(i + 1, j - i - 1);
      if (sees(name)) return name;
    }
    return std::nullopt;
  }
  void operator()(const SurfaceExpr& e) {
    if (const auto* l = std::get_if<ELit>(&e->desc); l && !collecting)
      if (const auto* s = std::get_if<LString>(&l->lit))
        if (std::optional<std::string> name = braced_name(s->text))
          out.push_back(Diagnostic::make("W0012", "braces_not_interpolated", Severity::Warning, e->span,
                                         {{"name", *name}, {"braced", "{" + *name + "}"}, {"escaped", "\\{" + *name + "}"}}));
    // Children are visited in both walks: the first needs the patterns and definitions below, the
    // second the literals.
    each_child(e, *this);
  }
  void operator()(const SurfacePattern& p) {
    // Names are gathered without regard to scope, so a variable bound in one branch also counts
    // for a text in another branch of the same declaration.
    if (const auto* v = std::get_if<PVar>(&p->desc); v && collecting) locals.push_back(v->name);
    each_child(p, *this);
  }
  void operator()(const SurfaceType&) {}
  void operator()(const SurfaceDecl& d) {
    if (const auto* eq = std::get_if<DEquation>(&d->desc)) {
      // A local definition (a block's `name = ...`, a `where`) is seen by the whole
      // declaration, as its parameters are.
      if (collecting) locals.push_back(eq->name.text);
      for (const SurfacePattern& p : eq->params) (*this)(p);
      (*this)(eq->body);
      return;
    }
    each_child(d, *this);
  }
  // The warnings of one top-level declaration.
  void declaration(const SurfaceDecl& d) {
    // Gathering comes first because a text may name something bound after it. In a single walk the
    // literal would be judged before that name was known.
    collecting = true;
    (*this)(d);
    collecting = false;
    (*this)(d);
  }
};

// Identifies a span by file, offsets and whether it was fabricated, so a generated node does not
// share a key with a written one at the same place. Keys sort by file and then by position, which
// judge_discarded relies on.
Span_key lint_key(const Span& s) { return {s.file.str(), s.start.offset, s.stop.offset, s.fabricated}; }

// Removes quantifiers in any nesting, and laziness as well when `lazy` is set, until another type
// former is on top.
CoreType lint_strip(CoreType t, bool lazy) {
  for (;;) {
    if (auto* f = std::get_if<Ty::Forall>(&t->desc)) t = f->body;
    else if (auto* l = lazy ? std::get_if<Ty::Lazy>(&t->desc) : nullptr) t = l->type;
    else return t;
  }
}

}  // namespace

// A cheap look at the raw text, not a proof: true means only that an opening brace or a backslash
// occurs somewhere.
bool may_hold_braces(std::string_view text) {
  return std::memchr(text.data(), '{', text.size()) || std::memchr(text.data(), '\\', text.size());
}

// Without the source text the spec-block check is skipped, as it reads the text and not the tree.
// Its warnings come before those of scan_from.
std::vector<Diagnostic> scan(bool dialect, const std::string& file, const std::optional<std::string>& source,
                             const SurfaceProgram& program, const FixityEnv* fixity, bool braces) {
  std::vector<Diagnostic> out;
  if (source)
    for (const auto& [span, name, kw] : Spec_block::misplaced_eqn_sites(file, *source))
      out.push_back(Diagnostic::make("W0013", "equation_in_spec_block", Severity::Warning, span,
                                     {{"name", name}, {"kw", kw}}));
  for (Diagnostic& d : scan_from(dialect, program, 0, fixity, braces)) out.push_back(std::move(d));
  return out;
}

// Checks only the declarations from index `first` on, but the earlier ones still supply names and
// interfaces. A `first` beyond the end is clamped and leaves nothing to check. With `dialect` set,
// only the deprecation walk runs.
std::vector<Diagnostic> scan_from(bool dialect, const SurfaceProgram& program, size_t first, const FixityEnv* fixity,
                                  bool braces) {
  std::vector<Diagnostic> out;
  first = std::min(first, program.decls.size());
  const auto added = program.decls.begin() + std::ptrdiff_t(first);
  if (!dialect) {
    const FixityEnv empty = Fixity::empty_env();
    // severe_parens takes a whole program, so the later declarations are copied into a temporary
    // one. When `first` is 0 the original is used and nothing is copied.
    SurfaceProgram tail;
    const SurfaceProgram* walked = &program;
    if (first > 0) {
      tail.decls.assign(added, program.decls.end());
      walked = &tail;
    }
    // The read for parentheses also tells whether the declarations hold a nested scope: a
    // program without one has no nested clause to misspell, and its walk is left out.
    bool scopes_absent = false;
    for (const auto& s : Analysis::severe_parens(fixity ? *fixity : empty, *walked, &scopes_absent))
      out.push_back(Diagnostic::make("I0002", "redundant_paren_atom", Severity::Info, s, {}));
    for (auto it = added; it != program.decls.end(); ++it) {
      SurfaceDecl cur = *it;
      while (auto* o = std::get_if<DOnce>(&cur->desc)) cur = o->inner;
      if (auto* s = std::get_if<DSig>(&cur->desc)) lint_lower_types(s->ty, out);
    }
    // Must follow the parentheses loop, whose call sets scopes_absent. It gets the whole program
    // along with `first`.
    for (auto& d : Repair::scan_clause_name_typos(program, first, !scopes_absent)) out.push_back(std::move(d));
    if (braces) {
      // Created once, outside the loop, so that the table of names is built at most once for all
      // declarations.
      Top_level_names top{program, std::nullopt};
      for (auto it = added; it != program.decls.end(); ++it) Brace_text_walk{top, {}, out}.declaration(*it);
    }
  }
  std::set<std::string> own_ifaces;
  // Covers all declarations, not just the added ones: an interface declared before `first` still
  // shields its name in later code.
  for (const auto& d : program.decls)
    if (auto* i = std::get_if<DInterface>(&d->desc)) own_ifaces.insert(i->decl.name.text);
  Deprecation_walk walk{own_ifaces, out};
  for (auto it = added; it != program.decls.end(); ++it) walk.decl(*it);
  return out;
}

// `lints` must already hold the braces warnings for this program, because they decide what is
// removed. Without any, the list is returned as found.
std::vector<Analysis::Unused_definition> unused_definitions(bool dialect, const SurfaceProgram& program,
                                                            const std::vector<Diagnostic>& lints) {
  if (dialect) return {};
  std::vector<Analysis::Unused_definition> unused = Analysis::unused_local_definitions(program);
  if (unused.empty() || std::none_of(lints.begin(), lints.end(), [](const Diagnostic& w) { return w.code == "W0012"; }))
    return unused;
  // A local definition that a text of its declaration names in braces is the one the student
  // meant to insert there: the braces warning says how, and "never used" would only send the
  // student to the definition, which is right.
  std::vector<int64_t> starts;  // of the top-level declarations, in order
  for (const auto& d : program.decls) starts.push_back(d->span.start.offset);
  // Gives the index of the top-level declaration that contains a span. With starts {0, 40}, a span
  // from 55 to 60 belongs to index 1, provided that declaration ends at 60 or later. The binary
  // search needs the starts in ascending order.
  auto declaration_of = [&](const Span& s) -> std::optional<size_t> {
    const auto after = std::upper_bound(starts.begin(), starts.end(), s.start.offset);
    if (after == starts.begin()) return std::nullopt;
    const size_t i = size_t(after - starts.begin()) - 1;
    if (s.stop.offset > program.decls[i]->span.stop.offset) return std::nullopt;
    return i;
  };
  std::set<std::pair<size_t, std::string>> braced;  // (declaration, name) of each W0012
  for (const Diagnostic& w : lints)
    if (w.code == "W0012")
      if (const auto i = declaration_of(w.primary.span))
        if (auto name = Diagnostic::slot(w.slots, "name")) braced.emplace(*i, *name);
  if (braced.empty()) return unused;
  // Declaration and name must both match, so an unused definition with the same name in another
  // declaration is still reported. Unnamed definitions are never removed.
  std::erase_if(unused, [&](const Analysis::Unused_definition& u) {
    const auto i = u.name ? declaration_of(u.span) : std::nullopt;
    return i && braced.count({*i, *u.name});
  });
  return unused;
}

// Looks at the outermost type only, under quantifiers and laziness. A function that would perform
// effects when called is not a computation itself and gives false, as does a computation with no
// effect labels.
bool performs_effect(const CoreType& t) {
  const CoreType u = lint_strip(t, true);
  if (auto* c = std::get_if<Ty::Comp>(&u->desc)) return !c->row.labels.empty();
  return false;
}

// Maps the span of each let-bound right-hand side to whether it performs effects. The declared
// type is preferred over the one on the term; a binding with neither is not recorded.
Natures definition_natures(const CoreTerm& program) {
  Natures natures;
  auto mark = [&](const std::optional<CoreType>& declared, const CoreTerm& rhs) {
    const std::optional<CoreType> ty = declared ? declared : std::optional<CoreType>(rhs->node_type);
    if (!ty) return;
    const bool eff = performs_effect(*ty);
    CoreTerm cur = rhs;
    for (;;) {
      // Each Delay or Annot layer gets the same answer under its own span, because the surface
      // definition may correspond to any of them. emplace keeps the first answer if two layers
      // share a span.
      natures.emplace(lint_key(cur->span), eff);
      if (auto* d = std::get_if<Kind::Delay>(&cur->kind)) cur = d->term;
      else if (auto* a = std::get_if<Kind::Annot>(&cur->kind)) cur = a->term;
      else break;
    }
  };
  Core::each_node(program, [&](const CoreTerm& t) {
    if (auto* l = std::get_if<Kind::Let>(&t->kind)) mark(l->type, l->rhs);
    else if (auto* r = std::get_if<Kind::LetRec>(&t->kind))
      for (const auto& b : r->bindings) mark(b.type, b.rhs);
  });
  return natures;
}

// An unused definition with effects is an error, since its effects never happen; a pure one is a
// warning. A leading underscore silences the warning but not the error, and a pure definition
// without a name is not reported.
std::vector<Diagnostic> judge_unused(const CoreTerm& program, const std::vector<Analysis::Unused_definition>& unused) {
  std::vector<Diagnostic> out;
  // Returns before definition_natures, which would walk the entire program for nothing.
  if (unused.empty()) return out;
  const Natures natures = definition_natures(program);
  for (const auto& u : unused) {
    // Stays false when the definition has no right-hand side or its span is not in the table, so
    // doubt leads to the milder warning and never to the error.
    bool effectful = false;
    if (u.rhs)
      if (auto it = natures.find(lint_key(*u.rhs)); it != natures.end()) effectful = it->second;
    if (effectful) {
      if (u.name)
        out.push_back(Diagnostic::make("E0200", "definition_never_executed", Severity::Error, u.span,
                                       {{"name", *u.name}}));
      else
        out.push_back(Diagnostic::make("E0200", "definition_never_executed_unnamed", Severity::Error, u.span, {}));
    } else if (u.name && !(u.name->size() > 0 && (*u.name)[0] == '_')) {
      out.push_back(Diagnostic::make("W0015", "definition_never_used", Severity::Warning, u.span,
                                     {{"name", *u.name}}));
    }
  }
  return out;
}

// True when, under quantifiers and computations, the type is just a variable, as in `forall a. a`.
// Such a line says nothing about the value it gives, so judge_discarded does not report it. A term
// without a type gives false.
bool value_is_only_a_variable(const CoreTerm& t) {
  if (!t->node_type) return false;
  CoreType ty = *t->node_type;
  for (;;) {
    if (auto* f = std::get_if<Ty::Forall>(&ty->desc)) ty = f->body;
    else if (auto* c = std::get_if<Ty::Comp>(&ty->desc)) ty = c->result;
    else break;
  }
  return std::holds_alternative<Ty::Var>(ty->desc);
}

// Reports lines of a `do` block that perform nothing and whose value is dropped, limited to the
// given files.
std::vector<Diagnostic> judge_discarded(const std::set<std::string>& files, const CoreTerm& program) {
  std::vector<Diagnostic> out;
  std::set<Span_key> reported;
  Core::each_node(program, [&](const CoreTerm& t) {
    auto* d = std::get_if<Kind::Do>(&t->kind);
    if (!d || d->stmts.empty()) return;
    // Stops before the last statement, whose value is the value of the block and so is not
    // discarded. Writing i + 1 < size avoids the wrap-around of size - 1 on an unsigned zero.
    for (size_t i = 0; i + 1 < d->stmts.size(); ++i) {
      auto* line = std::get_if<Stmt::Line>(&d->stmts[i]);
      if (!line) continue;
      const Span& s = line->term->span;
      if (!files.count(s.file.str()) || s.start.line == 0) continue;
      // Several Core nodes can carry the same source span; the set keeps such a line from being
      // reported twice.
      if (reported.count(lint_key(s))) continue;
      if (!Pure_block::stmt_performs_nothing(d->stmts[i]) || value_is_only_a_variable(line->term)) continue;
      reported.insert(lint_key(s));
      out.push_back(Diagnostic::make("W0016", "discarded_line", Severity::Warning, s, {}));
    }
  });
  // Orders the warnings by file and position, so the result does not depend on the order in which
  // Core nodes are visited.
  std::stable_sort(out.begin(), out.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return lint_key(a.primary.span) < lint_key(b.primary.span);
  });
  return out;
}

}  // namespace zorv::Surface_lints
