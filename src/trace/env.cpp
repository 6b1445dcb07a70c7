// Sites of the typed program, constructor recognition and the building of the tracer's
// environment from source texts.
#include <algorithm>
#include <unordered_set>

#include "core/con_key.h"

#include "common/io.h"
#include "desugar/clause_groups.h"
#include "desugar/monadic.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "search/search.h"
#include "support/text.h"
#include "surface/range_guard.h"
#include "trace/trace.h"

namespace zorv::Trace {

using namespace Surface;

// ---- Sites

size_t Site_key_hash::operator()(const Site_key& k) const {
  // Each round multiplies before it mixes in the next part, so start and stop play different
  // roles: offsets 3 and 7 do not hash like 7 and 3 by construction.
  size_t h = std::hash<std::string>{}(k.file);
  h = h * 1000003u ^ std::hash<int64_t>{}(k.start);
  return h * 1000003u ^ std::hash<int64_t>{}(k.stop);
}

namespace {

// The first key's hash is multiplied before the second is mixed in, so swapping head and argument
// generally gives another hash.
struct Pair_hash {
  size_t operator()(const std::pair<Site_key, Site_key>& p) const {
    return Site_key_hash{}(p.first) * 31u ^ Site_key_hash{}(p.second);
  }
};
struct Con_site_hash {
  size_t operator()(const std::pair<Site_key, std::string>& p) const {
    return Site_key_hash{}(p.first) * 31u ^ std::hash<std::string>{}(p.second);
  }
};

// The installed tables (lookups only: no order shows).
struct Site_tables {
  // Pairs of head site and argument site, in that order; pending_arg builds its lookup key the
  // same way.
  std::unordered_set<std::pair<Site_key, Site_key>, Pair_hash> lazy_args;
  std::unordered_set<Site_key, Site_key_hash> lazy_fields;
  std::unordered_set<Site_key, Site_key_hash> forced;
  // The written name is part of the key, because one span can be asked about several constructors:
  // a list literal looks up both its cons and its Nil under the span of the whole list.
  std::unordered_map<std::pair<Site_key, std::string>, std::string, Con_site_hash> cons;
  // These are plain pointers, so every pattern entered here must also be put into held.
  std::unordered_map<Site_key, const Rt_pat*, Site_key_hash> patterns;
  Gc_vector<const Rt_pat*> held;  // keeps the installed patterns from the collector
};

// The one instance lives in a function-local static, created on first use. The lookups below all
// read it, and set_sites replaces its whole content.
Site_tables& tables() {
  static Site_tables t;
  return t;
}

}  // namespace

// Two spans are the same site when file, start offset and stop offset all agree. A node rebuilt
// with its old span therefore still finds its entries.
Site_key span_key(const Span& s) { return Site_key{s.file.str(), s.start.offset, s.stop.offset}; }
Site_key site_key(const SurfaceExpr& e) { return span_key(e->span); }

// Replaces the installed sites and does not merge with the earlier ones. The new tables are filled
// in a local first and moved in at the end.
void set_sites(const TraceSites& sites) {
  // is_value asks is_forcing_site about keyword expressions, so answers remembered under the old
  // tables may no longer hold.
  state().value_memo.clear();
  Site_tables t;
  for (const auto& p : sites.lazy_args) t.lazy_args.insert(p);
  for (const auto& k : sites.lazy_fields) t.lazy_fields.insert(k);
  for (const auto& k : sites.forced) t.forced.insert(k);
  // Assignment by key means that for a repeated site and name the last entry given is kept; the
  // patterns below follow the same rule.
  for (const auto& [k, v] : sites.cons) t.cons[k] = v;
  for (const auto& [k, v] : sites.patterns) {
    t.patterns[k] = v;
    t.held.push_back(v);
  }
  tables() = std::move(t);
}

// Tests the expression itself and then what each pair of parentheses encloses, so for ((x)) up to
// three spans are tried. Only parentheses are peeled; an annotation ends the search.
bool at_site(const std::function<bool(const Site_key&)>& pred, const SurfaceExpr& e) {
  SurfaceExpr x = e;
  for (;;) {
    if (pred(site_key(x))) return true;
    const auto* p = std::get_if<EParen>(&x->desc);
    if (!p) return false;
    x = p->inner;
  }
}

// The head must match by its own span, while the argument may match at any of its parenthesis
// levels.
bool pending_arg(const SurfaceExpr& head, const SurfaceExpr& arg) {
  const Site_key h = site_key(head);
  const auto& set = tables().lazy_args;
  return at_site([&](const Site_key& k) { return set.count({h, k}) > 0; }, arg);
}

bool is_lazy_field(const SurfaceExpr& e) {
  const auto& set = tables().lazy_fields;
  return at_site([&](const Site_key& k) { return set.count(k) > 0; }, e);
}

bool is_forcing_site(const SurfaceExpr& e) {
  const auto& set = tables().forced;
  return at_site([&](const Site_key& k) { return set.count(k) > 0; }, e);
}

// Gives null when the site has no pattern. The table holds the pattern only until the next
// set_sites, so a caller should not keep the pointer beyond that.
const Rt_pat* site_pattern(const Span& s) {
  const auto& m = tables().patterns;
  auto it = m.find(span_key(s));
  return it == m.end() ? nullptr : it->second;
}

// Tries three sources in turn: the key installed for this very site, then the first key registered
// under the name, then the name itself. As env_of_sources registers the built-ins first, an
// unlisted use of Just gets the built-in key even if a source declares another Just.
std::string con_key(const TraceEnv& env, const Span& s, const std::string& name) {
  const auto& m = tables().cons;
  if (auto it = m.find({span_key(s), name}); it != m.end()) return it->second;
  if (auto it = env.con_keys.find(name); it != env.con_keys.end() && !it->second.empty()) return it->second.front();
  return name;
}

// ---- Constructor recognition

namespace {

// Rewrites an expression so that registered constructor names become ECon nodes carrying their
// key. It also unfolds lists, ranges and guards into plainer forms. It refers to the environment
// without owning it, so the environment must outlive the walk.
struct Conifier {
  const TraceEnv& env;

  bool is_con_name(const std::string& x) const { return env.con_keys.count(x) > 0; }

  SurfaceExpr at(ExprDesc d, const Span& s) const { return mk_expr(std::move(d), s); }

  std::vector<SurfaceExpr> all(const std::vector<SurfaceExpr>& xs) const {
    std::vector<SurfaceExpr> out;
    out.reserve(xs.size());
    for (const auto& x : xs) out.push_back(go(x));
    return out;
  }

  // Rebuilds the spine of a constructor application with the head's key.
  SurfaceExpr rebuild(const SurfaceExpr& e, const std::string& key) const {
    check_depth();
    // The key is handed down and not looked up again, because it was found under the span of the
    // whole application and the inner nodes have other spans. Arguments met on the way go through
    // go, as they are expressions of their own.
    return std::visit(overloaded{
        [&](const EApp& a) { return at(EApp{rebuild(a.fn, key), go(a.arg)}, e->span); },
        [&](const EParen& p) { return at(EParen{rebuild(p.inner, key)}, e->span); },
        [&](const EAnnot& t) { return at(EAnnot{rebuild(t.expr, key), t.ty}, e->span); },
        [&](const EVar&) { return at(ECon{key}, e->span); },
        [&](const ECon&) { return at(ECon{key}, e->span); },
        [&](const auto&) { return go(e); }},
        static_cast<const ExprDesc::Base&>(e->desc));
  }

  // Builds the cells from the right: for [a, b] it starts with Nil, wraps b, then wraps a, giving
  // a :: (b :: Nil). An empty list is just Nil. The new nodes are ghosts, since no text of their
  // own stands behind them, but their keys are looked up with the span of the list.
  SurfaceExpr list(const std::vector<SurfaceExpr>& elems, const Span& s) const {
    const std::string cons = con_key(env, s, "::");
    SurfaceExpr out = ghost(ECon{con_key(env, s, "Nil")});
    // The test comes before the decrement takes effect, so the unsigned index runs from size - 1
    // down to 0 and the body is skipped when there are no elements.
    for (size_t i = elems.size(); i-- > 0;) out = mk_app(ghost(ECon{cons}), {go(elems[i]), out});
    return out;
  }

  // Rebuilt nodes take the span of the node they replace, since the site tables find them by span.
  // Nodes with nothing to rewrite are returned as they are. Patterns are left alone here; only
  // expressions are converted.
  SurfaceExpr go(const SurfaceExpr& e) const {
    check_depth();
    return std::visit(overloaded{
        [&](const EVar& v) { return is_con_name(v.name) ? at(ECon{con_key(env, e->span, v.name)}, e->span) : e; },
        [&](const ECon& c) { return is_con_name(c.name) ? at(ECon{con_key(env, e->span, c.name)}, e->span) : e; },
        [&](const EKnown& k) { return at(EVar{std::string(Known_names::name(k.name))}, e->span); },
        [&](const EApp& a) {
          // The whole spine is examined before descending, because a constructor's key is looked
          // up with the span of the application. Visiting the head alone would use the head's span
          // and could miss the entry for the site.
          auto [h, args] = spine(e);
          std::string x;
          if (const auto* v = std::get_if<EVar>(&h->desc)) x = v->name;
          if (const auto* c = std::get_if<ECon>(&h->desc)) x = c->name;
          // An empty name means the head was neither a variable nor a constructor; such an
          // application is walked part by part.
          if (!x.empty() && is_con_name(x)) return rebuild(e, con_key(env, e->span, x));
          return at(EApp{go(a.fn), go(a.arg)}, e->span);
        },
        [&](const EList& l) { return list(l.elems, e->span); },
        // A range reads as the enumeration call it stands for.
        [&](const ERange& r) { return go(Range_guard::call(e->span, r.range)); },
        [&](const EGuarded& g) { return g.guards.empty() ? e : go(guard_chain(g.guards, g.fall)); },
        [&](const ELambda& l) { return at(ELambda{l.binder, l.annot, go(l.body)}, e->span); },
        [&](const ELet& l) { return at(ELet{l.binder, l.annot, go(l.bound), go(l.body)}, e->span); },
        [&](const EParen& p) { return at(EParen{go(p.inner)}, e->span); },
        [&](const ENeg& n) { return at(ENeg{go(n.operand)}, e->span); },
        [&](const ECase& c) {
          // Each branch keeps its pattern and gets a new body; the origin of the case is carried
          // over unchanged.
          std::vector<Branch> bs;
          for (const auto& b : c.branches) bs.push_back(Branch{b.pat, go(b.body)});
          return at(ECase{go(c.scrutinee), std::move(bs), c.origin}, e->span);
        },
        [&](const EAnnot& t) { return at(EAnnot{go(t.expr), t.ty}, e->span); },
        [&](const EKeyword& k) { return at(EKeyword{k.keyword, all(k.args)}, e->span); },
        [&](const ETuple& t) { return at(ETuple{all(t.elems)}, e->span); },
        [&](const ESection& s) { return at(ESection{s.side, s.op, go(s.operand)}, e->span); },
        [&](const EEqualsOp& q) {
          // Either side may be absent, so a copy is edited and only the sides present are walked.
          EqualsOp o = q.eq;
          if (o.left) o.left = go(*o.left);
          if (o.right) o.right = go(*o.right);
          return at(EEqualsOp{std::move(o)}, e->span);
        },
        [&](const EWhere& w) {
          std::vector<SurfaceDecl> ds;
          for (const auto& d : w.decls) ds.push_back(decl(d));
          return at(EWhere{go(w.body), std::move(ds)}, e->span);
        },
        [&](const auto&) { return e; }},
        static_cast<const ExprDesc::Base&>(e->desc));
  }

  // Only equations carry a body to rewrite; signatures and other local declarations are passed
  // through unchanged.
  SurfaceDecl decl(const SurfaceDecl& d) const {
    const auto* eq = std::get_if<DEquation>(&d->desc);
    if (!eq) return d;
    return mk_decl(DEquation{eq->name, eq->params, go(eq->body)}, d->span);
  }
};

}  // namespace

SurfaceExpr conify(const TraceEnv& env, const SurfaceExpr& e) { return Conifier{env}.go(e); }

// ---- Environment building

namespace {

// The built-in constructors, registered under their own names before any source.
constexpr std::pair<const char*, int> builtin_cons[] = {
    {"::", 2}, {"Nil", 0}, {"True", 0}, {"False", 0}, {"Unit", 0}, {"Just", 1}, {"Nothing", 0},
    {"Left", 1}, {"Right", 1}, {"Ok", 1}, {"Error", 1}, {"LT", 0}, {"EQ", 0}, {"GT", 0}};

// Joins the parts with newlines, which keeps the boundaries between interface, head and method
// visible in one string. The head "*" marks a default body from the interface itself.
std::string impl_key(const std::string& iface, const std::string& head, const std::string& method) {
  return iface + "\n" + head + "\n" + method;
}

// Whether the type mentions one of the interface's type variables.
bool mentions(const SurfaceType& t, const std::vector<std::string>& vars) {
  check_depth();
  const auto any = [&](const std::vector<SurfaceType>& ts) {
    for (const auto& x : ts)
      if (mentions(x, vars)) return true;
    return false;
  };
  return std::visit(overloaded{
      [&](const TVar& v) {
        for (const auto& x : vars)
          if (x == v.name) return true;
        return false;
      },
      [&](const TApp& a) { return mentions(a.head, vars) || mentions(a.arg, vars); },
      [&](const TArrow& a) { return mentions(a.domain, vars) || mentions(a.codomain, vars); },
      [&](const TTuple& t) { return any(t.elems); },
      [&](const TParen& p) { return mentions(p.inner, vars); },
      [&](const TQual& q) { return mentions(q.body, vars); },
      [&](const TForall& f) { return mentions(f.body, vars); },
      [&](const TWith& w) { return mentions(w.ty, vars); },
      [](const auto&) { return false; }},
      static_cast<const Surface::TypeDesc::Base&>(t->desc));
}

// The parameter types of an arrow chain, through parentheses and the wrapper forms.
std::vector<SurfaceType> param_types(SurfaceType t) {
  std::vector<SurfaceType> out;
  for (;;) {
    check_depth();
    if (const auto* p = std::get_if<TParen>(&t->desc)) t = p->inner;
    else if (const auto* q = std::get_if<TQual>(&t->desc)) t = q->body;
    else if (const auto* f = std::get_if<TForall>(&t->desc)) t = f->body;
    else if (const auto* w = std::get_if<TWith>(&t->desc)) t = w->ty;
    else if (const auto* a = std::get_if<TArrow>(&t->desc)) {
      out.push_back(a->domain);
      t = a->codomain;
    } else {
      return out;
    }
  }
}

// A later definition under the same key replaces the earlier one, but the key is added to order
// only the first time. So order has no duplicates and keeps the place of first registration.
void register_fn(TraceEnv& env, const std::string& key, FunctionDef def) {
  auto [it, fresh] = env.functions.insert_or_assign(key, std::move(def));
  if (fresh) env.order.push_back(key);
}

}  // namespace

// Returns whatever declarations were parsed and drops the diagnostics of lexer and parser;
// parse_expr and parse_binding are the ones that report them.
std::vector<SurfaceDecl> parse_decls_of_source(const Syntax_def& syntax, const std::string& file,
                                               const std::string& text) {
  LexResult lexed = Lexer::lex(syntax, file, text);
  std::vector<Token> laid = Layout::apply(syntax, *lexed.tokens, true);
  auto parsed = Parser::parse_decls(std::move(laid));
  return Monadic::desugar_decls(parsed.first);
}

// Returns the given sources first and then the modules reached through imports, depth first: a
// module is listed before those found through it. Imports that cannot be resolved or read are
// skipped without an error.
std::vector<TraceSource> with_imports(const Syntax_def& syntax, const Module_resolver& resolve,
                                      const std::vector<TraceSource>& sources) {
  std::unordered_set<std::string> visited;
  std::vector<TraceSource> found;
  std::function<void(const std::string&, const std::string&)> visit = [&](const std::string& file,
                                                                          const std::string& text) {
    for (const auto& d : parse_decls_of_source(syntax, file, text)) {
      const auto* imp = std::get_if<DImport>(&strip_pub(d)->desc);
      if (!imp) continue;
      const std::string full = zorv::Text::join(imp->decl.path, ".");
      // The name is marked before the file is resolved or read. This ends import cycles, since A
      // importing B importing A finds A already marked, and a module that failed once is not tried
      // again.
      if (!visited.insert(full).second) continue;
      auto path = resolve(imp->decl.path);
      if (!path) continue;
      auto content = Io::read_file(*path);
      if (!content) continue;
      found.push_back(TraceSource{full, *path, content.value()});
      const TraceSource& m = found.back();
      // The recursive visit appends to found, which may move its elements and leave m dangling, so
      // the texts are copied out before the call.
      const std::string f = m.file, t = m.text;
      visit(f, t);
    }
  };
  for (const auto& s : sources) visit(s.file, s.text);
  std::vector<TraceSource> out = sources;
  out.insert(out.end(), found.begin(), found.end());
  return out;
}

// With bare_keys the key is the constructor name itself; otherwise it is qualified by the type,
// which keeps constructors of the same name in different types apart. Registering a key again
// overwrites its arity and type.
void register_con(TraceEnv& env, bool bare_keys, const std::string& type, const std::string& con, int arity) {
  const std::string key = bare_keys ? con : Con_key::qualified(type, con).str();
  env.con_arity[key] = arity;
  env.con_type[key] = type;
  auto& keys = env.con_keys[con];
  // The order of this list matters, since con_key falls back on its first entry; a key already
  // present is not appended again.
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

// Follows applications to their leftmost part: Either Int Bool is (Either Int) Bool, so the answer
// is Either. Tuples of every size share the head "(,)", the same text value_ty_head gives for
// tuple values. Variables and arrows have no head and give nullopt.
std::optional<std::string> ty_head(const SurfaceType& t) {
  check_depth();
  return std::visit(overloaded{
      [](const TCon& c) -> std::optional<std::string> { return c.name; },
      [](const TTuple&) -> std::optional<std::string> { return "(,)"; },
      [](const TApp& a) { return ty_head(a.head); },
      [](const TParen& p) { return ty_head(p.inner); },
      [](const auto&) -> std::optional<std::string> { return std::nullopt; }},
      static_cast<const Surface::TypeDesc::Base&>(t->desc));
}

namespace {

// Turns free uses of a module's own names into qualified variables, so that they still mean that
// module's definitions when the body is unfolded elsewhere. The stack in bound tells which names
// are shadowed at the current node.
struct Qualifier {
  const std::vector<std::string>& own;
  std::vector<std::string> path;
  std::vector<std::string> bound;  // names bound locally around the current node

  // Local bindings are asked first: with own name f and an enclosing lambda over f, the inner f is
  // the parameter and must stay unqualified.
  bool is_own(const std::string& x) const {
    if (std::find(bound.begin(), bound.end(), x) != bound.end()) return false;
    return std::find(own.begin(), own.end(), x) != own.end();
  }

  SurfaceExpr at(ExprDesc d, const SurfaceExpr& like) const { return mk_expr(std::move(d), like->span); }

  // Walks `e` with `names` bound around it.
  SurfaceExpr under(const std::vector<std::string>& names, const SurfaceExpr& e) {
    // The old length marks where this scope begins: with two names bound and one added, the stack
    // grows to three and is cut back to two. Duplicates are harmless, since only the added tail is
    // removed.
    const size_t n = bound.size();
    bound.insert(bound.end(), names.begin(), names.end());
    SurfaceExpr r;
    // The walk can throw from deep inside, and the names of this scope must be removed then as
    // well.
    try {
      r = go(e);
    } catch (...) {
      bound.resize(n);
      throw;
    }
    bound.resize(n);
    return r;
  }

  std::vector<SurfaceExpr> all(const std::vector<SurfaceExpr>& xs) {
    std::vector<SurfaceExpr> out;
    for (const auto& x : xs) out.push_back(go(x));
    return out;
  }

  // Only plain variables change; the other arms rebuild the tree and open scopes. Expression forms
  // without an arm are returned unvisited, which is why post_body runs conify first.
  SurfaceExpr go(const SurfaceExpr& e) {
    check_depth();
    return std::visit(overloaded{
        [&](const EVar& v) { return is_own(v.name) ? at(EQualVar{path, v.name}, e) : e; },
        [&](const EApp& a) { return at(EApp{go(a.fn), go(a.arg)}, e); },
        [&](const ELambda& l) { return at(ELambda{l.binder, l.annot, under({l.binder.text}, l.body)}, e); },
        [&](const ELet& l) {
          // The binder is in scope in its own right-hand side as well as in the body, so a
          // recursive local function keeps calling itself and not a top-level definition of the
          // same name.
          return at(ELet{l.binder, l.annot, under({l.binder.text}, l.bound), under({l.binder.text}, l.body)}, e);
        },
        [&](const EParen& p) { return at(EParen{go(p.inner)}, e); },
        [&](const ENeg& n) { return at(ENeg{go(n.operand)}, e); },
        [&](const ECase& c) {
          std::vector<Branch> bs;
          // Variables bound by a pattern shadow own names in that branch only; the scrutinee below
          // is walked outside of them.
          for (const auto& b : c.branches) bs.push_back(Branch{b.pat, under(pat_vars(b.pat), b.body)});
          return at(ECase{go(c.scrutinee), std::move(bs), c.origin}, e);
        },
        [&](const EAnnot& t) { return at(EAnnot{go(t.expr), t.ty}, e); },
        [&](const EKeyword& k) { return at(EKeyword{k.keyword, all(k.args)}, e); },
        [&](const ETuple& t) { return at(ETuple{all(t.elems)}, e); },
        [&](const ESection& s) { return at(ESection{s.side, s.op, go(s.operand)}, e); },
        [&](const EEqualsOp& q) {
          EqualsOp o = q.eq;
          if (o.left) o.left = go(*o.left);
          if (o.right) o.right = go(*o.right);
          return at(EEqualsOp{std::move(o)}, e);
        },
        [&](const EList& l) { return at(EList{all(l.elems)}, e); },
        [&](const EWhere& w) {
          // All local equation names are gathered before any body is walked, because the equations
          // may refer to each other and to later ones, and the main body sees them too.
          std::vector<std::string> names;
          for (const auto& d : w.decls)
            if (const auto* eq = std::get_if<DEquation>(&d->desc)) names.push_back(eq->name.text);
          std::vector<SurfaceDecl> ds;
          for (const auto& d : w.decls) {
            const auto* eq = std::get_if<DEquation>(&d->desc);
            if (!eq) {
              ds.push_back(d);
              continue;
            }
            // Parameters are added to a fresh copy of the names, so those of one equation do not
            // shadow anything in the next.
            std::vector<std::string> inner = names;
            for (const auto& p : eq->params)
              for (auto& v : pat_vars(p)) inner.push_back(std::move(v));
            ds.push_back(mk_decl(DEquation{eq->name, eq->params, under(inner, eq->body)}, d->span));
          }
          return at(EWhere{under(names, w.body), std::move(ds)}, e);
        },
        [&](const auto&) { return e; }},
        static_cast<const ExprDesc::Base&>(e->desc));
  }
};

}  // namespace

// The module name becomes the path, so Data.Map gives the components Data and Map. The names in
// bound, usually the equation's parameters, count as shadowed from the start.
SurfaceExpr qualify_own(const std::vector<std::string>& own, const std::string& module, const SurfaceExpr& e,
                        const std::vector<std::string>& bound) {
  return Qualifier{own, zorv::Text::owned(zorv::Text::split(module, '.')), bound}.go(e);
}

// The order matters: conify unfolds ranges and guards, for which Qualifier has no arm, so own
// names inside them would otherwise stay unqualified. An empty prefix means the definitions live
// under bare names and need no qualifying.
SurfaceExpr post_body(const std::vector<std::string>& own, const TraceEnv& env, const std::string& prefix,
                      const SurfaceExpr& e, const std::vector<std::string>& bound) {
  SurfaceExpr c = conify(env, e);
  return prefix.empty() ? c : qualify_own(own, prefix, c, bound);
}

// Enters one module into the environment in passes over the same declarations. Constructors must
// come first, because the later passes run conify on bodies and it recognises only registered
// names. Signatures are collected before the definitions that pick them up.
void add_module(TraceEnv& env, const std::string& prefix, bool bare_keys, const std::vector<SurfaceDecl>& decls) {
  // Constructors.
  for (const auto& d : decls)
    if (const auto* data = std::get_if<DData>(&strip_pub(d)->desc))
      for (const auto& c : data->cons)
        register_con(env, bare_keys, data->name.text, c.name.text, static_cast<int>(c.args.size()));
  // Signature texts.
  std::unordered_map<std::string, std::string> sigs;
  // Kept by name, so of several signatures for one name the last one is used.
  for (const auto& d : decls)
    if (const auto* sig = std::get_if<DSig>(&strip_pub(d)->desc)) sigs[sig->name.text] = Search::pp_ty(sig->ty);
  // Equations: the first group of each name only.
  std::vector<std::string> own;
  std::unordered_map<std::string, std::vector<std::pair<std::vector<SurfacePattern>, SurfaceExpr>>> eqs;
  for (const auto& item : Clause_groups::split(decls)) {
    const auto* g = std::get_if<Clause_groups::Group>(&item);
    if (!g || eqs.count(g->group.name)) continue;
    own.push_back(g->group.name);
    auto& list = eqs[g->group.name];
    for (const auto& eq : g->group.equations) list.emplace_back(eq.params, eq.body);
  }
  // Definitions.
  for (const auto& name : own) {
    FunctionDef def;
    const auto& list = eqs[name];
    // The first equation decides the arity. Taking front is valid, since a name's list is created
    // together with its group.
    def.arity = static_cast<int>(list.front().first.size());
    for (const auto& [pats, body] : list) {
      // The variables of all patterns of this equation shadow the module's own names in its body:
      // in f g x = g x, the g stays a parameter even if the module defines g.
      std::vector<std::string> params;
      for (const auto& p : pats)
        for (auto& v : pat_vars(p)) params.push_back(std::move(v));
      def.equations.emplace_back(pats, post_body(own, env, prefix, body, params));
    }
    if (auto s = sigs.find(name); s != sigs.end()) def.signature = s->second;
    if (prefix.empty()) {
      register_fn(env, name, std::move(def));
    } else {
      // A definition insert in module Data.Map is stored as Data.Map.insert and, if nobody holds
      // the short name yet, also as insert. Among prefixed modules the first one added thus keeps
      // the bare name. The bare entry takes a copy because the line after it moves the definition
      // away.
      const bool bare_free = env.functions.count(name) == 0;
      if (bare_free) register_fn(env, name, def);
      register_fn(env, prefix + "." + name, std::move(def));
    }
  }
  // Imports.
  for (const auto& d : decls)
    if (const auto* imp = std::get_if<DImport>(&strip_pub(d)->desc)) {
      const std::string full = zorv::Text::join(imp->decl.path, ".");
      // Without an explicit alias the last path component serves, so importing Data.Map makes Map
      // stand for it. Both directions are recorded, and a later import with the same alias
      // replaces the earlier one.
      const std::string alias = imp->decl.alias.value_or(imp->decl.path.empty() ? "" : imp->decl.path.back());
      env.alias_to_module[alias] = full;
      env.module_to_alias[full] = alias;
    }
  // Interfaces: default bodies and the dispatch argument of each method.
  for (const auto& d : decls) {
    const auto* in = std::get_if<DInterface>(&strip_pub(d)->desc);
    if (!in) continue;
    const std::string& iface = in->decl.name.text;
    for (const auto& item : in->decl.body) {
      const SurfaceDecl x = strip_pub(item);
      if (const auto* eq = std::get_if<DEquation>(&x->desc)) {
        // Creates the default on its first equation and extends it on the following ones; the
        // arity is set only while no equation is present.
        FunctionDef& def = env.impls[impl_key(iface, "*", eq->name.text)];
        if (def.equations.empty()) def.arity = static_cast<int>(eq->params.size());
        def.equations.emplace_back(eq->params, conify(env, eq->body));
      } else if (const auto* sig = std::get_if<DSig>(&x->desc)) {
        // The dispatch argument is the first parameter whose type mentions a variable of the
        // interface: for variable a and the type Int -> a -> String it is index 1. It stays 0 when
        // no parameter mentions one.
        int k = 0;
        const auto params = param_types(sig->ty);
        for (size_t i = 0; i < params.size(); ++i)
          if (mentions(params[i], in->decl.params)) {
            k = static_cast<int>(i);
            break;
          }
        env.methods[sig->name.text] = {iface, k};
      }
    }
  }
  // Implementations.
  for (const auto& d : decls) {
    const auto* im = std::get_if<DImpl>(&strip_pub(d)->desc);
    if (!im || im->decl.types.empty()) continue;
    // An implementation is filed under the head of its first type argument only. When that has no
    // head, for instance because it is a bare variable, the whole implementation is skipped.
    auto head = ty_head(im->decl.types.front());
    if (!head) continue;
    // Lists the names that have equations. A signature alone creates an entry in defs but no entry
    // here, so it is not stored as an implementation without a body.
    std::vector<std::string> methods;
    std::unordered_map<std::string, FunctionDef> defs;
    for (const auto& item : im->decl.body) {
      const SurfaceDecl x = strip_pub(item);
      if (const auto* sig = std::get_if<DSig>(&x->desc)) {
        defs[sig->name.text].signature = Search::pp_ty(sig->ty);
      } else if (const auto* eq = std::get_if<DEquation>(&x->desc)) {
        FunctionDef& def = defs[eq->name.text];
        // Tests for equations and not for the entry itself, because a preceding signature has
        // already created the entry.
        if (def.equations.empty()) {
          def.arity = static_cast<int>(eq->params.size());
          if (std::find(methods.begin(), methods.end(), eq->name.text) == methods.end())
            methods.push_back(eq->name.text);
        }
        def.equations.emplace_back(eq->params, conify(env, eq->body));
      }
    }
    // Assignment replaces an implementation stored earlier for the same interface, head and
    // method.
    for (const auto& m : methods) env.impls[impl_key(im->decl.iface.text, *head, m)] = std::move(defs[m]);
  }
}

// Parses all sources before adding any, because operator fixities must be known across all of them
// before a single chain can be resolved. Modules are then added in the given order, which decides
// who gets a free bare name or comes first among constructor keys.
TraceEnv env_of_sources(const Syntax_def& syntax, const std::vector<TraceSource>& sources) {
  TraceEnv env;
  // Built-ins get an arity and a key but no type, so value_ty_head knows their type only once a
  // source declares them under the same bare key.
  for (const auto& [name, arity] : builtin_cons) {
    env.con_arity[name] = arity;
    env.con_keys[name] = {name};
  }
  std::vector<std::pair<std::string, std::vector<SurfaceDecl>>> parsed;
  for (const auto& s : sources) parsed.emplace_back(s.module, parse_decls_of_source(syntax, s.file, s.text));
  std::vector<std::pair<std::string, OperatorFixity>> fix;
  for (const auto& [m, decls] : parsed)
    for (auto& f : Fixity::collect_fixity(decls)) fix.push_back(std::move(f));
  env.fixity = Fixity::env_of_list(fix);
  for (const auto& [m, decls] : parsed) {
    auto resolved = Fixity::resolve_decls(env.fixity, decls);
    if (!resolved) continue;  // a source whose operator chains do not resolve contributes nothing
    // These sources define bare names without a module prefix. Only the Prelude also gets bare
    // constructor keys, so its constructors share the keys of the built-ins; the others have
    // theirs qualified by type.
    const bool plain = m == "Prelude" || m == "<session>" || m.empty() || m.ends_with(".zorv");
    add_module(env, plain ? "" : m, m == "Prelude", resolved.value());
  }
  for (const auto& key : env.order) {
    // The short name is what follows the last dot: insert for Data.Map.insert. A key that ends in
    // a dot, such as the operator name ".", has nothing after it and is passed over.
    const size_t dot = key.rfind('.');
    if (dot == std::string::npos || dot + 1 >= key.size()) continue;
    const std::string short_name = key.substr(dot + 1);
    if (!env.functions.count(short_name)) env.qualified_by_short[short_name].push_back(key);
  }
  return env;
}


// ---- Reading the traced expression

Result<SurfaceExpr, std::vector<Diagnostic>> parse_expr(const Syntax_def& syntax, const TraceEnv& env,
                                                        const std::string& text) {
  const std::string source = text + "\n";
  LexResult lexed = Lexer::lex(syntax, "<trace>", source);
  std::vector<Diagnostic> diags = lexed.diagnostics;
  auto parsed = Parser::parse_program(Layout::apply(syntax, *lexed.tokens));
  diags.insert(diags.end(), parsed.second.begin(), parsed.second.end());
  // A single diagnostic from lexer or parser is enough to stop, so the later steps do not see a
  // tree from a faulty parse. The diagnostics of both are returned together, lexer first.
  if (!diags.empty()) return Err(std::move(diags));
  // Monadic forms are desugared before operator chains are resolved, and conify comes last, so
  // that it meets the final application structure.
  auto resolved = Fixity::resolve(env.fixity, Monadic::desugar_expr(parsed.first.entry));
  if (!resolved.ok()) return Err(std::vector<Diagnostic>{resolved.error()});
  return conify(env, resolved.value());
}

Result<SurfaceExpr, std::vector<Diagnostic>> parse_binding(const Syntax_def& syntax, const TraceEnv& env,
                                                           const std::string& text, const std::string& file,
                                                           const std::string& name) {
  LexResult lexed = Lexer::lex(syntax, file, text);
  std::vector<Diagnostic> diags = lexed.diagnostics;
  auto parsed = Parser::parse_decls(Layout::apply(syntax, *lexed.tokens));
  diags.insert(diags.end(), parsed.second.begin(), parsed.second.end());
  if (!diags.empty()) return Err(std::move(diags));
  auto resolved = Fixity::resolve_decls(env.fixity, Monadic::desugar_decls(parsed.first));
  if (!resolved.ok()) return Err(std::vector<Diagnostic>{resolved.error()});
  const auto& decls = resolved.value();
  // Searches from the end, so the last binding of the name wins. Only an equation without
  // parameters counts, since its body alone is the expression to trace.
  for (auto it = decls.rbegin(); it != decls.rend(); ++it) {
    const auto* eq = std::get_if<DEquation>(&strip_pub(*it)->desc);
    if (eq && eq->name.text == name && eq->params.empty()) return conify(env, eq->body);
  }
  // An empty list of diagnostics means that the text was read without complaint but holds no such
  // binding; callers can tell this from a syntax error by the list being empty.
  return Err(std::vector<Diagnostic>{});
}

}  // namespace zorv::Trace
