// Core invariant checks: the structural check and the binder check.
#include "core/lint.h"

#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Lint {

// Tests Core terms for broken invariants with two separate walkers that collect violations instead
// of stopping at the first. `Structural`, run by `check`, counts the names in scope to find
// unbound variables, holds some primitives to the result type their representation asks for, and
// reports dictionary holes and container sites that are still there. `Binders`, run by
// `binder_collisions`, ignores scope and asks that a local name be bound once in the whole unit.
// The remaining functions read the switch and turn a list of violations into failure texts.
bool enabled() {
  const char* v = std::getenv("ZORV_CORE_LINT");
  return v != nullptr && std::string_view(v) == "1";
}

// Gives `fixed` the representation to expect: signed 16 is Int16 and unsigned 16 is Word16. A
// width other than the four listed has none.
std::optional<ArrayRepr> ar_of_sb(bool is_signed, int width) {
  switch (width) {
    case 8: return is_signed ? ArrayRepr::Int8 : ArrayRepr::Word8;
    case 16: return is_signed ? ArrayRepr::Int16 : ArrayRepr::Word16;
    case 32: return is_signed ? ArrayRepr::Int32 : ArrayRepr::Word32;
    case 64: return is_signed ? ArrayRepr::Int64 : ArrayRepr::Word64;
    default: return std::nullopt;
  }
}

CoreType strip_lazy(const CoreType& t) { return Core::strip_lazy(t); }

// One indented line per violation, with no newline at the end; an empty list gives an empty text.
std::string to_string(const std::vector<Violation>& vs) {
  std::string out;
  for (size_t i = 0; i < vs.size(); ++i) {
    if (i > 0) out += "\n";
    out += "  - " + vs[i].message + " @ " + Span::pp(vs[i].span);
  }
  return out;
}

std::string binders_failure(const std::string& unit, const std::vector<Violation>& vs) {
  return "ZORV_CORE_LINT: unique-binders invariant violated (compiler bug) in " + unit + ":\n" + to_string(vs);
}

std::string structural_failure(const std::string& unit, const std::vector<Violation>& vs) {
  return "ZORV_CORE_LINT: Core invariant violated (compiler bug) in " + unit + ":\n" + to_string(vs);
}

// Unlike `structural_failure`, leaves out the leading tag and sentence, for a text that goes
// inside a larger message.
std::string structural_failure_in_context(const std::string& unit, const std::vector<Violation>& vs) {
  return "in " + unit + ":\n" + to_string(vs);
}

namespace {

// The type inside any Lazy and computation layers.
CoreType lint_strip_lazy_comp(CoreType t) {
  // Loops because the layers can alternate: Lazy (Comp (Vector t)) takes two rounds to reach the
  // vector.
  for (;;) {
    if (const auto* l = std::get_if<Ty::Lazy>(&t->desc)) {
      t = l->type;
    } else if (const auto* c = std::get_if<Ty::Comp>(&t->desc)) {
      t = c->result;
    } else {
      return t;
    }
  }
}

// Picks the tags whose result must itself be of the fixed width. For tags 1 to 4 `contract` asks
// nothing of the result type.
template <int Tag>
constexpr bool lint_is_fix_arith = Tag == 0 || Tag >= 5;

// A count per name, not a set, since nested binders may share a name: after two adds and one
// remove the outer binding still holds, where a set would have lost it.
struct Structural {
  std::unordered_map<Sym, int> scope;  // name -> how many binders hold it now
  std::vector<Violation> out;

  void add(Sym n) { ++scope[n]; }
  // The name must have been added before, as the iterator is used without a test. Erasing at zero
  // is what lets `bound` test for mere presence.
  void remove(Sym n) {
    auto it = scope.find(n);
    if (--it->second == 0) scope.erase(it);
  }
  bool bound(Sym n) const { return scope.count(n) != 0; }

  // Compares the node type of a primitive's result with the representation named in the primitive.
  // The visitor has no catch-all, so a new kind of primitive does not compile until it gets a rule
  // here, even an empty one.
  void contract(const TermNode& n, const CorePrim& p) {
    const auto& nt = n.node_type;
    std::visit(overloaded{
                   [&](const Prim::ArrOfList& a) {
                     std::string r(Core::array_repr_name(a.repr));
                     if (!nt) {
                       out.push_back({strf("Arr_of_list_t<%s> result has no node_ty (repr contract)", r.c_str()), n.span});
                       return;
                     }
                     bool ok = false;
                     // Laziness and computation layers do not count, so a Lazy (Vector Word8) fits
                     // Word8. A type that is no container leaves `ok` false and is reported.
                     if (auto el = Core::array_elem(lint_strip_lazy_comp(*nt))) {
                       auto er = Core::array_repr_of_ty(el->second);
                       if (el->first == ArrayContainer::Vector) {
                         // A vector must hold elements of the same representation: Int8 fits a
                         // vector of Int8, not one of Word8.
                         ok = er == a.repr;
                       } else {
                         // The other container is accepted for Double alone, so an array of Int8
                         // is reported even when the primitive says Int8.
                         ok = a.repr == ArrayRepr::Double && er == ArrayRepr::Double;
                       }
                     }
                     if (!ok)
                       out.push_back({strf("Arr_of_list_t<%s> result node_ty = %s, not Vector/Array<matching elem> "
                                           "(repr contract)",
                                           r.c_str(), Core::pp_ty(*nt).c_str()),
                                      n.span});
                   },
                   [&](const Prim::Val&) { to_int(n); },
                   [&](const Prim::Popcount&) { to_int(n); },
                   [&](const Prim::Clz&) { to_int(n); },
                   [&](const Prim::Ctz&) { to_int(n); },
                   [&]<int Tag>(const Prim::Fixed<Tag>& f) {
                     if constexpr (lint_is_fix_arith<Tag>) fixed(n, f.is_signed, f.width);
                   },
                   [&](const Prim::Basic&) {},
                   [&](const Prim::Sys&) {},
                   [&](const Prim::Perform&) {},
               },
               p);
  }

  // Signedness counts as much as width: (false, 8) asks for Word8, and a result of type Int8 is
  // reported.
  void fixed(const TermNode& n, bool is_signed, int width) {
    const char* sb = is_signed ? "true" : "false";
    if (!n.node_type) {
      out.push_back({strf("fixed-width(%s,%d) result has no node_ty \xe2\x80\x94 F2 needs a concrete type here "
                          "(repr contract)",
                          sb, width),
                     n.span});
      // Without a type there is nothing to compare, and the code below would read an empty
      // optional.
      return;
    }
    if (Core::array_repr_of_ty(*n.node_type) != ar_of_sb(is_signed, width))
      out.push_back({strf("fixed-width(%s,%d) result node_ty = %s, not the matching WordN/IntN (repr contract)", sb,
                          width, Core::pp_ty(*n.node_type).c_str()),
                     n.span});
  }

  void to_int(const TermNode& n) {
    if (!n.node_type) {
      out.push_back({"fixed-width\xe2\x86\x92Int result has no node_ty (repr contract)", n.span});
      return;
    }
    // The laziness is taken off first, so a result of type Lazy Int is accepted as Int.
    if (!std::holds_alternative<Ty::Int>(Core::strip_lazy(*n.node_type)->desc))
      out.push_back({strf("fixed-width\xe2\x86\x92Int result node_ty = %s, not Int (repr contract)",
                          Core::pp_ty(*n.node_type).c_str()),
                     n.span});
  }

  // Holds the pattern's variables in scope for the body alone. The list is kept so that the
  // removes match the adds one for one, even if a name comes twice in it.
  void with_pat(const CorePattern& p, const CoreTerm& body) {
    auto vars = Core::pat_vars(p);
    for (Sym v : vars) add(v);
    walk(body);
    for (Sym v : vars) remove(v);
  }

  // Each case leaves `scope` as it found it, which the sibling terms walked next depend on. There
  // is no catch-all, so a new kind of term does not compile until its binders are dealt with here.
  void walk(const CoreTerm& t) {
    Core::check_depth(t->span);
    std::visit(
        overloaded{
            [&](const Kind::IntLit&) {}, [&](const Kind::DoubleLit&) {}, [&](const Kind::CharLit&) {},
            [&](const Kind::StringLit&) {}, [&](const Kind::Hole&) {},
            [&](const Kind::Var& v) {
              if (!bound(v.name))
                out.push_back({strf("unbound variable '%s' in Core (scope invariant)", v.name.c_str()), t->span});
            },
            [&](const Kind::Known& k) { Core::ref_after_typing(k.name); },
            [&](const Kind::Con& c) {
              for (const auto& a : c.args) walk(a);
            },
            [&](const Kind::Delay& d) { walk(d.term); }, [&](const Kind::Force& f) { walk(f.term); },
            [&](const Kind::App& a) {
              walk(a.fn);
              walk(a.arg);
            },
            [&](const Kind::Lam& l) {
              add(l.binder.name);
              walk(l.body);
              remove(l.binder.name);
            },
            [&](const Kind::Let& l) {
              // The right-hand side is walked before the name goes in: in `let x = x` the second x
              // must come from an outer binder, or it is reported.
              walk(l.rhs);
              add(l.name);
              walk(l.body);
              remove(l.name);
            },
            [&](const Kind::LetRec& r) {
              // Here the names go in first, so the right-hand sides may use their own name and
              // each other's.
              for (const auto& b : r.bindings) add(b.name);
              for (const auto& b : r.bindings) walk(b.rhs);
              walk(r.body);
              for (const auto& b : r.bindings) remove(b.name);
            },
            [&](const Kind::LetTop& lt) {
              for (const auto& g : lt.groups) {
                // A recursive group sees its own names. In a plain group they go in after all its
                // right-hand sides, so one binding cannot use another of the same group.
                if (g.recursive)
                  for (const auto& b : g.bindings) add(b.name);
                for (const auto& b : g.bindings) walk(b.rhs);
                if (!g.recursive)
                  for (const auto& b : g.bindings) add(b.name);
              }
              walk(lt.body);
              // The names stay through the later groups and the body, so they can come out only
              // here, once for each time they went in.
              for (const auto& g : lt.groups)
                for (const auto& b : g.bindings) remove(b.name);
            },
            [&](const Kind::Prim& p) {
              contract(*t, p.prim);
              for (const auto& a : p.args) walk(a);
            },
            [&](const Kind::Case& c) {
              walk(c.scrutinee);
              for (const auto& arm : c.arms) with_pat(arm.pattern, arm.body);
            },
            [&](const Kind::CaseMulti& c) {
              for (const auto& s : c.scrutinees) walk(s);
              for (const auto& row : c.rows) {
                std::vector<Sym> vars;
                // The variables of all the row's patterns are in scope together, as the body may
                // use any of them.
                for (const auto& p : row.patterns)
                  for (Sym v : Core::pat_vars(p)) vars.push_back(v);
                for (Sym v : vars) add(v);
                walk(row.body);
                for (Sym v : vars) remove(v);
              }
            },
            [&](const Kind::Handle& h) {
              walk(h.body);
              for (const auto& cl : h.clauses) {
                // The resumption and the parameters are visible in their own clause alone, not in
                // the handled body or in the other clauses.
                add(cl.resume);
                for (Sym p : cl.params) add(p);
                walk(cl.body);
                for (Sym p : cl.params) remove(p);
                remove(cl.resume);
              }
              if (h.value) {
                add(h.value->binder);
                walk(h.value->body);
                remove(h.value->binder);
              }
            },
            [&](const Kind::Annot& a) { walk(a.term); },
            [&](const Kind::DictHole& d) {
              // A dictionary hole is a violation wherever it is met, whatever surrounds it.
              out.push_back({strf("unresolved dictionary hole #%lld in Core (dict_resolve invariant)",
                                  static_cast<long long>(d.hole)),
                             t->span});
            },
            [&](const Kind::Do& d) {
              // The names a block has bound so far. They stay visible to the later statements, so
              // they are gathered here and taken out together at the end.
              std::vector<Sym> added;
              for (const auto& s : d.stmts) {
                std::visit(overloaded{
                               [&](const Stmt::LetStmt& l) {
                                 walk(l.term);
                                 add(l.name);
                                 added.push_back(l.name);
                               },
                               [&](const Stmt::Bind& b) {
                                 walk(b.term);
                                 // Added after the walk of the bound term, so the term cannot see
                                 // the variables of its own pattern.
                                 for (Sym v : Core::pat_vars(b.pattern)) {
                                   add(v);
                                   added.push_back(v);
                                 }
                               },
                               [&](const Stmt::Line& l) { walk(l.term); },
                           },
                           s);
              }
              for (Sym v : added) remove(v);
            },
            [&](const Kind::Site& s) {
              out.push_back({strf("container site %s survived typing (typechecker invariant)",
                                  Core::container_site_debug(s.site).c_str()),
                             t->span});
              // The inside is walked too, so that one report does not hide others below it.
              walk(s.term);
            },
        },
        t->kind);
  }
};

// Names are kept for the whole walk and not taken out at the end of a scope: uniqueness is asked
// of the unit, not of nested scopes alone.
struct Binders {
  std::unordered_set<Sym> top;
  std::unordered_set<Sym> locals;
  std::vector<Violation> out;

  Binders() {
    top.reserve(256);
    locals.reserve(1024);
  }

  // Two lambdas side by side that both bind x share no scope, yet the second is reported. So is a
  // local with the name of a top-level definition; the first test stops there, without entering it
  // among the locals.
  void offer(Sym n, const Span& at) {
    if (top.count(n) != 0 || !locals.insert(n).second)
      out.push_back({strf("binder '%s' bound twice in the unit (unique-binders invariant)", n.c_str()), at});
  }
  void offer_pat(const CorePattern& p) {
    for (Sym v : Core::pat_vars(p)) offer(v, p->span);
  }

  // Kinds that bind nothing go to the catch-all, which descends into their subterms. It also takes
  // `LetTop`, whose names are not offered, so a new kind of term that binds names needs a case of
  // its own or its binders go unseen.
  void walk(const CoreTerm& t) {
    Core::check_depth(t->span);
    std::visit(overloaded{
                   [&](const Kind::Known& k) { Core::ref_after_typing(k.name); },
                   [&](const Kind::Lam& l) {
                     offer(l.binder.name, t->span);
                     walk(l.body);
                   },
                   [&](const Kind::Let& l) {
                     offer(l.name, t->span);
                     walk(l.rhs);
                     walk(l.body);
                   },
                   [&](const Kind::LetRec& r) {
                     for (const auto& b : r.bindings) {
                       // A name is offered before its right-hand side is walked, so when a binder
                       // inside reuses it, the report falls on the inner one.
                       offer(b.name, t->span);
                       walk(b.rhs);
                     }
                     walk(r.body);
                   },
                   [&](const Kind::Case& c) {
                     walk(c.scrutinee);
                     for (const auto& arm : c.arms) {
                       offer_pat(arm.pattern);
                       walk(arm.body);
                     }
                   },
                   [&](const Kind::CaseMulti& c) {
                     for (const auto& s : c.scrutinees) walk(s);
                     for (const auto& row : c.rows) {
                       for (const auto& p : row.patterns) offer_pat(p);
                       walk(row.body);
                     }
                   },
                   [&](const Kind::Handle& h) {
                     walk(h.body);
                     for (const auto& cl : h.clauses) {
                       offer(cl.resume, t->span);
                       for (Sym p : cl.params) offer(p, t->span);
                       walk(cl.body);
                     }
                     if (h.value) {
                       offer(h.value->binder, t->span);
                       walk(h.value->body);
                     }
                   },
                   [&](const Kind::Do& d) {
                     for (const auto& s : d.stmts) {
                       std::visit(overloaded{
                                      [&](const Stmt::LetStmt& l) {
                                        offer(l.name, t->span);
                                        walk(l.term);
                                      },
                                      [&](const Stmt::Bind& b) {
                                        offer_pat(b.pattern);
                                        walk(b.term);
                                      },
                                      [&](const Stmt::Line& l) { walk(l.term); },
                                  },
                                  s);
                     }
                   },
                   [&](const auto&) { Core::iter_subterms([&](const CoreTerm& c) { walk(c); }, t); },
               },
               t->kind);
  }
};

}  // namespace

// `in_scope` lists the names the program may use without binding them. They are added once and not
// removed, so they hold for the whole walk.
std::vector<Violation> check(const CoreTerm& program, const std::vector<Sym>& in_scope) {
  Structural s;
  for (Sym n : in_scope) s.add(n);
  s.walk(program);
  return std::move(s.out);
}

std::vector<Violation> structural_violations(const CoreTerm& program, const std::vector<Sym>& in_scope) {
  return check(program, in_scope);
}

std::vector<Violation> binder_collisions(const CoreTerm& program) {
  Binders b;
  // The root chain of top-level groups: its names are entered unchecked.
  const TermNode* root = program.get();
  // Gathers the names of all the chained groups before the walk starts, so a local in the first
  // group that reuses a name of a later one is still found. For a group of f whose body is a group
  // of g, `top` holds f and g.
  while (const auto* lt = std::get_if<Kind::LetTop>(&root->kind)) {
    for (const auto& g : lt->groups)
      for (const auto& bd : g.bindings) b.top.insert(bd.name);
    root = lt->body.get();
  }
  // Starts again from the whole program, not from where the loop ended, because the right-hand
  // sides of the groups have to be walked too.
  b.walk(program);
  return std::move(b.out);
}

}  // namespace zorv::Lint
