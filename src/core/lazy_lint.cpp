// Laziness checks over typed Core.
#include "core/lazy_lint.h"

#include <cstdlib>
#include <unordered_map>

#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Lazy_lint {

namespace {

// Walks a typed Core term and lists, with their spans, the places where its `Lazy` layers
// disagree. `check` starts a `Checker`, whose `walk` carries a scope of name types and puts
// subterms to two tests: `strict`, for a place that needs a computed value, and `param`, for one
// that may be lazy. Both rest on `flows`, a one-way comparison that turns to the symmetric `same`
// inside type applications. These comparisons look at where the layers stand, not at which base
// types they wrap, and a comparison whose type is missing is skipped.
CoreType no_forall(CoreType t) {
  while (const auto* f = std::get_if<Ty::Forall>(&t->desc)) t = f->body;
  return t;
}
// Looks through foralls but not through computations. The result points into the type's own node,
// so it must not be used after that node is gone.
const Ty::Lazy* as_lazy(const CoreType& t) { return std::get_if<Ty::Lazy>(&no_forall(t)->desc); }
bool is_lazy(const CoreType& t) { return as_lazy(t) != nullptr; }
// Takes off one `Lazy` layer at most, after the foralls: Lazy (Lazy Int) gives Lazy Int, and Int
// stays Int.
CoreType unlazy(const CoreType& t) {
  CoreType u = no_forall(t);
  if (const auto* l = std::get_if<Ty::Lazy>(&u->desc)) return l->type;
  return u;
}
std::optional<CoreType> unlazy_opt(const std::optional<CoreType>& t) {
  if (!t) return std::nullopt;
  return unlazy(*t);
}
// Skips foralls and computations in whatever order they come, but a `Lazy` layer ends the search
// with null. A caller that wants the arrow inside Lazy (Int -> Int) has to call `unlazy` first, as
// the application case of `walk` does.
const Ty::Arrow* first_arrow(CoreType t) {
  for (;;) {
    if (const auto* f = std::get_if<Ty::Forall>(&t->desc)) {
      t = f->body;
    } else if (const auto* c = std::get_if<Ty::Comp>(&t->desc)) {
      t = c->result;
    } else {
      return std::get_if<Ty::Arrow>(&t->desc);
    }
  }
}
// Gives the first parameter alone: Int for Int -> Char -> Int, where `result_of` gives Char ->
// Int. An empty result means unknown, not an error.
std::optional<CoreType> param_of(const std::optional<CoreType>& t) {
  if (!t) return std::nullopt;
  if (const auto* a = first_arrow(*t)) return a->arg;
  return std::nullopt;
}
std::optional<CoreType> result_of(const std::optional<CoreType>& t) {
  if (!t) return std::nullopt;
  if (const auto* a = first_arrow(*t)) return a->result;
  return std::nullopt;
}
// Peels annotations first, so an annotated `Delay` or lambda still counts.
bool delay_or_lam(CoreTerm t) {
  while (const auto* a = std::get_if<Kind::Annot>(&t->kind)) t = a->term;
  return std::holds_alternative<Kind::Delay>(t->kind) || std::holds_alternative<Kind::Lam>(t->kind);
}
bool is_delay(CoreTerm t) {
  while (const auto* a = std::get_if<Kind::Annot>(&t->kind)) t = a->term;
  return std::holds_alternative<Kind::Delay>(t->kind);
}
std::string pp(const CoreType& t) { return Core::pp_ty(t); }

// Lists of different lengths count as agreeing, since their arguments cannot be paired.
bool args_agree(const std::vector<CoreType>& a, const std::vector<CoreType>& b) {
  if (a.size() != b.size()) return true;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

}  // namespace

bool same(const CoreType& a0, const CoreType& b0) {
  CoreType a = no_forall(a0), b = no_forall(b0);
  const auto* la = std::get_if<Ty::Lazy>(&a->desc);
  const auto* lb = std::get_if<Ty::Lazy>(&b->desc);
  // This test has to come before the shape tests below: a pair that fits none of them is accepted
  // at the end, so a layer present on one side only would go unseen.
  if ((la != nullptr) != (lb != nullptr)) return false;
  if (la) return same(la->type, lb->type);
  const auto* ta = std::get_if<Ty::TApp>(&a->desc);
  const auto* tb = std::get_if<Ty::TApp>(&b->desc);
  if (ta && tb) return same(ta->head, tb->head) && same(ta->arg, tb->arg);
  const auto* da = std::get_if<Ty::Dict>(&a->desc);
  const auto* db = std::get_if<Ty::Dict>(&b->desc);
  if (da && db) return args_agree(da->args, db->args);
  const auto* aa = std::get_if<Ty::Arrow>(&a->desc);
  const auto* ab = std::get_if<Ty::Arrow>(&b->desc);
  if (aa && ab) return same(aa->arg, ab->arg) && same(aa->result, ab->result);
  const auto* ca = std::get_if<Ty::Comp>(&a->desc);
  const auto* cb = std::get_if<Ty::Comp>(&b->desc);
  if (ca && cb) return same(ca->result, cb->result);
  // A computation on one side only is looked through, so Comp (Lazy Int) against Int still fails,
  // on the layer inside.
  if (ca) return same(ca->result, b);
  if (cb) return same(a, cb->result);
  // Any other pair agrees, even Int with Char or Int with an arrow: a mismatch of base types is
  // not a matter of laziness.
  return true;
}

bool flows(const CoreType& a0, const CoreType& b0) {
  CoreType a = no_forall(a0), b = no_forall(b0);
  const auto* la = std::get_if<Ty::Lazy>(&a->desc);
  const auto* lb = std::get_if<Ty::Lazy>(&b->desc);
  // A lazy value needs a lazy place: Lazy Int into Int is refused, while Lazy Int into Lazy Int
  // goes on to compare Int with Int.
  if (la) return lb != nullptr && flows(la->type, lb->type);
  // The reverse is allowed: Int may stand where Lazy Int is expected. This is the difference from
  // `same`, which refuses that pair.
  if (lb) return flows(a, lb->type);
  const auto* ta = std::get_if<Ty::TApp>(&a->desc);
  const auto* tb = std::get_if<Ty::TApp>(&b->desc);
  // Arguments of a type application must agree exactly: List Int does not flow into List (Lazy
  // Int), although Int flows into Lazy Int.
  if (ta && tb) return same(ta->head, tb->head) && same(ta->arg, tb->arg);
  const auto* da = std::get_if<Ty::Dict>(&a->desc);
  const auto* db = std::get_if<Ty::Dict>(&b->desc);
  if (da && db) return args_agree(da->args, db->args);
  const auto* aa = std::get_if<Ty::Arrow>(&a->desc);
  const auto* ab = std::get_if<Ty::Arrow>(&b->desc);
  // Parameters are compared in the opposite direction. Int -> Int does not flow into Lazy Int ->
  // Int, because its caller would hand it a Lazy Int where it takes an Int; Lazy Int -> Int does
  // flow into Int -> Int.
  if (aa && ab) return flows(ab->arg, aa->arg) && flows(aa->result, ab->result);
  const auto* ca = std::get_if<Ty::Comp>(&a->desc);
  const auto* cb = std::get_if<Ty::Comp>(&b->desc);
  if (ca && cb) return same(ca->result, cb->result);
  if (ca) return flows(ca->result, b);
  if (cb) return flows(a, cb->result);
  return true;
}

bool lambda_by_need(const std::optional<CoreType>& annotation, const CoreTerm& rhs) {
  return Core::term_is_lam(rhs) && !Core::ty_is_arrow(annotation);
}

std::string report(const std::vector<Violation>& vs) {
  std::string out;
  for (size_t i = 0; i < vs.size(); ++i) {
    if (i > 0) out += " ; ";
    out += vs[i].message + " at " + Span::pp(vs[i].span);
  }
  return out;
}

std::string after_typing_failure(const std::vector<Violation>& vs) {
  return "ZORV_CORE_LINT: lazy invariant violated (compiler bug) after typing: " + report(vs);
}

std::string after_mid_end_failure(const std::vector<Violation>& vs) {
  return "ZORV_CORE_LINT: lazy invariant violated (compiler bug) after the mid-end: " + report(vs);
}

// Only the exact text `warn` counts; an unset variable or another spelling gives false. The null
// test comes first because a string_view cannot be built from a null pointer.
bool warn_only() {
  const char* v = std::getenv("ZORV_LAZY_LINT");
  return v != nullptr && std::string_view(v) == "warn";
}

namespace {

// State of one run. The first three members refer to the arguments of `check`, so a Checker must
// not outlive that call.
struct Checker {
  const std::optional<ByNeed>& by_need;
  const std::optional<Renaming>& renaming;
  const DataEnv& data;
  // For each name, a stack of the types it is bound at, innermost last. An empty optional is a
  // binding of unknown type: it still hides the outer ones, so a read of that name is not compared
  // with the wrong binding.
  std::unordered_map<Sym, std::vector<std::optional<CoreType>>> env;
  std::vector<Violation> out;

  // Bindings that last as long as this object. Scopes have to end in the reverse order of their
  // creation, as nested C++ blocks do, or the destructor would pop another scope's entry.
  struct Scope {
    Checker& c;
    std::vector<Sym> names;
    ~Scope() {
      for (size_t i = names.size(); i-- > 0;) {
        auto it = c.env.find(names[i]);
        it->second.pop_back();
        // Drops the name with its last binding, so a name found in `env` has a non-empty stack;
        // `walk` calls `back()` on it relying on that.
        if (it->second.empty()) c.env.erase(it);
      }
    }
    void bind(Sym n, std::optional<CoreType> t) {
      c.env[n].push_back(std::move(t));
      names.push_back(n);
    }
  };

  void add(const Span& s, std::string m) { out.push_back({s, std::move(m)}); }

  // Tests a term in a place that needs a computed value. `x` is the type expected there, if known;
  // without it only an outer `Lazy` is reported.
  void strict(const char* p, const CoreTerm& e, const std::optional<CoreType>& x) {
    if (!e->node_type) return;
    const CoreType& t = *e->node_type;
    if (is_lazy(t)) {
      add(e->span, strf("valeur de type %s dans une position stricte (%s)", pp(t).c_str(), p));
      return;
    }
    // The outer layer of `x` is taken off since `e` is known to be plain here. What can still fail
    // lies deeper, such as a function Int -> Int put where Lazy Int -> Int is expected.
    if (x && !flows(t, unlazy(*x)))
      add(e->span, strf("%s : une fonction de type %s y occupe le type %s sans adaptation", p, pp(t).c_str(),
                        pp(*x).c_str()));
  }

  // Tests a term against a parameter or field of type `q`. With `delay_required` a lazy `q` wants
  // the delay written in place: a variable of type Lazy Int passes as a function argument but is
  // reported as a constructor field.
  void param(bool delay_required, const std::string& p, const CoreTerm& e, const CoreType& q) {
    if (!is_lazy(q)) {
      strict(p.c_str(), e, q);
      return;
    }
    // Both outer layers come off first, so a plain and a lazy term are treated alike here and only
    // the types inside are compared.
    if (e->node_type && !flows(unlazy(*e->node_type), unlazy(q)))
      add(e->span, strf("%s : une fonction de type %s y occupe le type %s sans adaptation", p.c_str(),
                        pp(*e->node_type).c_str(), pp(q).c_str()));
    if (delay_required && !delay_or_lam(e))
      add(e->span, strf("%s : un champ `Lazy` re\xc3\xa7oit autre chose qu'un `Delay` ou une lambda", p.c_str()));
  }

  // The lookup by plain name counts only when it finds a single constructor; with two of that name
  // there is no telling which is meant, and the result is null.
  const ConstructorInfo* declaration(Sym key) const {
    if (const auto* d = data.constructors_by_key.find(key)) return d;
    if (const auto* ds = data.constructors_by_name.find(key); ds && ds->size() == 1) return &ds->front();
    return nullptr;
  }

  // The expected type of each of n fields, or nothing when the declaration does not apply.
  std::optional<std::vector<std::optional<CoreType>>> fields(Sym key, size_t n, const std::optional<CoreType>& ty) {
    const ConstructorInfo* d = declaration(key);
    // A constructor's arguments are its constraints followed by its fields. With one constraint
    // and two fields, `n` must be 3, or the declaration is not used.
    if (!d || d->constraints.size() + d->fields.size() != n) return std::nullopt;
    TySubst s;
    if (ty)
      if (auto m = Core::match_ty(Core::con_result_ty(*d), unlazy(*ty))) s = *m;
    // This local hides the member `out`. The constraint slots come first and stay empty, so
    // callers do not test them: one constraint and two fields give {none, field 0, field 1}.
    std::vector<std::optional<CoreType>> out(d->constraints.size());
    for (const auto& f : d->fields) out.push_back(Core::subst_ty(s, f));
    return out;
  }

  // Binds the variables of a pattern matched against a value of type `x`, handing each subpattern
  // the type of its part, or nothing where that is unknown. The names are bound even then, to hide
  // outer ones.
  void bind_pat(Scope& sc, const CorePattern& p, const std::optional<CoreType>& x) {
    std::visit(overloaded{
                   [&](const Pat::Var& v) { sc.bind(v.binder.name, x); },
                   [&](const Pat::As& a) {
                     sc.bind(a.name, x);
                     bind_pat(sc, a.pattern, x);
                   },
                   [&](const Pat::Annot& a) { bind_pat(sc, a.pattern, x); },
                   [&](const Pat::Succ& s) { bind_pat(sc, s.pred, unlazy_opt(x)); },
                   [&](const Pat::Cons& c) {
                     bind_pat(sc, c.head, Core::ty_char());
                     bind_pat(sc, c.tail, Core::ty_string());
                   },
                   [&](const Pat::Con& c) {
                     auto fs = fields(c.key, c.args.size(), x);
                     for (size_t i = 0; i < c.args.size(); ++i)
                       bind_pat(sc, c.args[i], fs ? (*fs)[i] : std::nullopt);
                   },
                   [&](const auto&) {},
               },
               p->desc);
  }

  std::optional<CoreType> binder_ty(const CoreBinding& b) {
    std::optional<CoreType> t = b.type ? b.type : std::optional<CoreType>(b.rhs->node_type);
    // A binding held by need is read as lazy whatever its right-hand side says. Taking off a layer
    // before adding one keeps a type that is already lazy from becoming Lazy (Lazy t).
    if (t && by_need && (*by_need)(b.type, b.rhs)) t = Core::ty_lazy(unlazy(*t));
    return t;
  }

  void walk(const CoreTerm& t) {
    Core::check_depth(t->span);
    const auto& nt = t->node_type;
    std::visit(
        overloaded{
            [&](const Kind::Var& v) {
              Sym name = v.name;
              // The renamed symbol is used for the lookup alone; the message below keeps the name
              // written in the term.
              if (renaming)
                if (auto r = (*renaming)(t->span)) name = *r;
              auto it = env.find(name);
              // An unbound name is not reported here, and a binding or a read without a type
              // leaves nothing to compare.
              if (it == env.end() || !it->second.back() || !nt) return;
              const CoreType& b = *it->second.back();
              // A name bound at Int may be read at Lazy Int, but one bound at Lazy Int and read at
              // Int is reported: the `Force` has to be a node of its own around the variable.
              if (!flows(b, *nt))
                add(t->span, strf("la variable %s est li\xc3\xa9" "e au type %s et lue au type %s", name.c_str(),
                                  pp(b).c_str(), pp(*nt).c_str()));
            },
            [&](const Kind::Known& k) { Core::ref_after_typing(k.name); },
            [&](const Kind::Con& c) {
              for (const auto& a : c.args) walk(a);
              std::string pos = "champ de " + c.key.str();
              if (auto fs = fields(c.key, c.args.size(), nt)) {
                for (size_t i = 0; i < c.args.size(); ++i)
                  if ((*fs)[i]) param(true, pos, c.args[i], *(*fs)[i]);
              } else {
                // With no usable declaration it is unknown which fields are lazy, so each argument
                // is held to the strict rule.
                for (const auto& a : c.args) strict(pos.c_str(), a, std::nullopt);
              }
            },
            [&](const Kind::Delay& d) {
              walk(d.term);
              if (nt && !is_lazy(*nt)) add(t->span, strf("un `Delay` de type %s", pp(*nt).c_str()));
            },
            [&](const Kind::Force& f) {
              walk(f.term);
              if (nt && is_lazy(*nt)) add(t->span, strf("un `Force` de type %s", pp(*nt).c_str()));
            },
            [&](const Kind::App& a) {
              const char* head = "t\xc3\xaate d'application";
              // An unfilled dictionary argument has no laziness to compare, so only the function
              // is looked at.
              if (std::holds_alternative<Kind::DictHole>(a.arg->kind)) {
                walk(a.fn);
                strict(head, a.fn, std::nullopt);
                return;
              }
              walk(a.fn);
              walk(a.arg);
              strict(head, a.fn, std::nullopt);
              if (!a.fn->node_type) return;
              // A lazy head has been reported just above; its layer comes off so that the argument
              // and the result are still tested.
              CoreType f = unlazy(*a.fn->node_type);
              if (auto q = param_of(f)) param(false, "argument", a.arg, *q);
              if (auto r = result_of(f); r && nt && !flows(*r, *nt))
                add(t->span, strf("application de type %s, quand sa fonction rend %s", pp(*nt).c_str(), pp(*r).c_str()));
            },
            [&](const Kind::Lam& l) {
              std::optional<CoreType> ty = nt ? std::optional<CoreType>(no_forall(*nt)) : std::nullopt;
              auto p = param_of(ty);
              auto r = result_of(ty);
              // Only the laziness of the two is compared here. The binder then takes its type from
              // the lambda's own type, not from the annotation.
              if (l.type && p && is_lazy(*l.type) != is_lazy(*p))
                add(t->span, strf("le param\xc3\xa8tre %s est annot\xc3\xa9 %s dans une lambda de type %s",
                                  l.binder.name.c_str(), pp(*l.type).c_str(), nt ? pp(*nt).c_str() : "?"));
              Scope sc{*this, {}};
              sc.bind(l.binder.name, p);
              walk(l.body);
              strict("r\xc3\xa9sultat d'une lambda", l.body, r);
            },
            [&](const Kind::Let& l) {
              walk(l.rhs);
              // A lazy annotation accepts a plain or a delayed right-hand side, so there is
              // nothing strict to ask.
              if (l.type && !is_lazy(*l.type)) strict("membre droit d'une liaison", l.rhs, l.type);
              Scope sc{*this, {}};
              sc.bind(l.name, l.type ? l.type : l.rhs->node_type);
              walk(l.body);
              strict("corps d'une liaison", l.body, nt);
            },
            [&](const Kind::LetRec& r) {
              Scope sc{*this, {}};
              // All names go in before the first right-hand side is walked, since the bindings may
              // refer to one another.
              for (const auto& b : r.bindings) sc.bind(b.name, binder_ty(b));
              for (const auto& b : r.bindings) {
                walk(b.rhs);
                if (b.type) strict("membre droit d'une liaison", b.rhs, b.type);
              }
              walk(r.body);
              strict("corps d'une liaison", r.body, nt);
            },
            [&](const Kind::LetTop& lt) {
              Scope sc{*this, {}};
              // One scope holds the names of all groups, so a definition may be read from any
              // group at its annotated type, or else at the type of its right-hand side.
              for (const auto& g : lt.groups)
                for (const auto& b : g.bindings) sc.bind(b.name, b.type ? b.type : std::optional<CoreType>(b.rhs->node_type));
              for (const auto& g : lt.groups)
                for (const auto& b : g.bindings) {
                  walk(b.rhs);
                  if (b.type) strict("membre droit d'une d\xc3\xa9" "finition", b.rhs, b.type);
                }
              walk(lt.body);
            },
            [&](const Kind::Prim& p) {
              for (const auto& a : p.args) walk(a);
              for (const auto& a : p.args) strict("op\xc3\xa9rande", a, std::nullopt);
            },
            [&](const Kind::Case& c) {
              walk(c.scrutinee);
              for (const auto& arm : c.arms) {
                Scope sc{*this, {}};
                bind_pat(sc, arm.pattern, c.scrutinee->node_type);
                walk(arm.body);
                strict("branche", arm.body, nt);
              }
            },
            [&](const Kind::CaseMulti& c) {
              for (const auto& s : c.scrutinees) walk(s);
              for (const auto& row : c.rows) {
                Scope sc{*this, {}};
                // When a row has another number of patterns than there are scrutinees, its
                // variables are bound without types; this also keeps the index below in range.
                bool fit = row.patterns.size() == c.scrutinees.size();
                for (size_t i = 0; i < row.patterns.size(); ++i)
                  bind_pat(sc, row.patterns[i], fit ? c.scrutinees[i]->node_type : std::nullopt);
                walk(row.body);
                strict("branche", row.body, nt);
              }
            },
            [&](const Kind::Handle& h) {
              walk(h.body);
              strict("corps d'un gestionnaire", h.body, std::nullopt);
              for (const auto& cl : h.clauses) {
                Scope sc{*this, {}};
                // The term gives no types for a clause's binders, so reads of them are not
                // compared.
                sc.bind(cl.resume, std::nullopt);
                for (Sym p : cl.params) sc.bind(p, std::nullopt);
                walk(cl.body);
                strict("clause d'un gestionnaire", cl.body, nt);
              }
              if (h.value) {
                Scope sc{*this, {}};
                sc.bind(h.value->binder, std::nullopt);
                walk(h.value->body);
                strict("clause d'un gestionnaire", h.value->body, nt);
              }
            },
            [&](const Kind::Annot& a) {
              walk(a.term);
              strict("annotation", a.term, a.type);
            },
            [&](const Kind::Do& d) {
              // One scope for the whole block: a statement sees the names of those before it, and
              // a repeated name hides the earlier one until the block ends.
              Scope sc{*this, {}};
              for (size_t i = 0; i < d.stmts.size(); ++i) {
                bool last = i + 1 == d.stmts.size();
                std::visit(
                    overloaded{
                        [&](const Stmt::LetStmt& l) {
                          walk(l.term);
                          bool delay = is_delay(l.term);
                          if (!delay) strict("d\xc3\xa9" "finition d'un bloc", l.term, std::nullopt);
                          std::optional<CoreType> ty = l.term->node_type;
                          // The name keeps its lazy type only when the term is a `Delay` and a
                          // by-need predicate was given; otherwise it is bound at the type inside.
                          if (ty && !(delay && by_need)) ty = unlazy(*ty);
                          sc.bind(l.name, ty);
                        },
                        [&](const Stmt::Bind& b) {
                          walk(b.term);
                          strict("action d'un bloc", b.term, std::nullopt);
                          std::optional<CoreType> res;
                          if (b.term->node_type)
                            if (const auto* c = std::get_if<Ty::Comp>(&no_forall(*b.term->node_type)->desc))
                              res = c->result;
                          bind_pat(sc, b.pattern, res);
                        },
                        [&](const Stmt::Line& l) {
                          walk(l.term);
                          // Only the last line gives the block its value, so only that one is
                          // compared with the block's type.
                          strict("ligne d'un bloc", l.term, last ? nt : std::nullopt);
                        },
                    },
                    d.stmts[i]);
              }
            },
            [&](const Kind::Site& s) { walk(s.term); },
            [&](const auto&) {},
        },
        t->kind);
  }
};

}  // namespace

std::vector<Violation> check(const std::optional<ByNeed>& by_need, const std::optional<Renaming>& renaming,
                             const DataEnv& data, const CoreTerm& program) {
  Checker c{by_need, renaming, data, {}, {}};
  c.walk(program);
  // A member is not moved by a plain return, so the move is spelled out to avoid copying the list.
  return std::move(c.out);
}

}  // namespace zorv::Lazy_lint
