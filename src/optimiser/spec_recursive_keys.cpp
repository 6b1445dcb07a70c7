// Canonical keys of Core terms: bound variables written by their nesting level, free ones by
// name, declared types by their printed form; spans, node types and match origins left out.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/num_lit.h"
#include "common/qname.h"
#include "optimiser/spec_recursive.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Spec_recursive {

namespace {

// The exact value: the shortest text that reads back to the same bits, so two constants
// that differ anywhere get different keys; -0 and each NaN (by its bits) stay apart.
std::string double_key(double d) {
  // The shortest-text conversion does not carry the payload of a NaN, so NaNs are keyed by their
  // raw bits in hex; memcpy reads those bits without breaking aliasing rules.
  if (std::isnan(d)) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return strf("nan:%llx", (unsigned long long)bits);
  }
  char buf[64];
  // The shortest form of a double takes at most 24 characters, so the 64-byte buffer cannot run
  // out and the error code needs no check.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, res.ptr);
  // Whole values can print as bare digits and get a point here: 3.0 becomes "3." and negative zero
  // "-0.", while "0.5", "1e+20" and "inf" already hold another character and stay as they are.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += '.';
  return text;
}

// The text as a quoted literal escapes it, without the quotes.
void escape_into(std::string& out, const std::string& s) {
  const std::string q = zorv::quoted(s);
  out.append(q, 1, q.size() - 2);
}

// Walks one term and appends its key to `out`, which is never cleared, so each key needs a fresh
// Keyer. Binder names are not written; a use is written as the level its binder received, counted
// from the outermost scope inwards.
class Keyer {
 public:
  std::string out;
  Keyer() { out.reserve(256); }

  // `next` is the first level not yet taken by an enclosing binder. Each case that binds names
  // must unbind them before it ends, so that siblings written afterwards see the same scope. With
  // no declared types, a lambda x over a lambda y returning x gives "(lam: (lam: b0))", whatever
  // the two names are.
  void term(const CoreTerm& t, int next) {
    Core::check_depth(t->span);
    std::visit(
        overloaded{
            [&](const Kind::IntLit& k) { out += 'i', out += k.value.decimal(); },
            [&](const Kind::DoubleLit& k) { out += 'f', out += double_key(k.value); },
            [&](const Kind::CharLit& k) { out += 'c', out += std::to_string(k.code_point); },
            [&](const Kind::StringLit& k) {
              // Escaping the contents keeps a quote inside the string from looking like the
              // closing one, so the text that follows cannot be confused with the literal.
              out += "s\"";
              escape_into(out, k.value);
              out += '"';
            },
            [&](const Kind::Var& k) { var(k.name); },
            [&](const Kind::Known& k) { Core::ref_after_typing(k.name); },
            [&](const Kind::Con& k) {
              out += "(con:", out += k.key.view();
              for (const auto& a : k.args) out += ' ', term(a, next);
              out += ')';
            },
            [&](const Kind::Delay& k) { out += "(delay ", term(k.term, next), out += ')'; },
            [&](const Kind::Force& k) { out += "(force ", term(k.term, next), out += ')'; },
            [&](const Kind::App& k) {
              out += "(app ", term(k.fn, next);
              out += ' ', term(k.arg, next), out += ')';
            },
            [&](const Kind::Lam& k) {
              out += "(lam:", opt_ty(k.type), out += ' ';
              size_t mark = bind(k.binder.name, next);
              term(k.body, next + 1);
              unbind(mark);
              out += ')';
            },
            [&](const Kind::Let& k) {
              out += "(let:", opt_ty(k.type), out += ' ';
              // The right side is written before the name is bound, so the same name inside it
              // means an outer variable: let x = x in x, with x free outside, gives "(let: v:x
              // b0)".
              term(k.rhs, next);
              out += ' ';
              size_t mark = bind(k.name, next);
              term(k.body, next + 1);
              unbind(mark);
              out += ')';
            },
            [&](const Kind::LetRec& k) {
              size_t mark = undo.size();
              int n = next;
              // All names are bound before any right side is written, because the bindings may
              // refer to each other. Levels follow the order of the list: two bindings at `next` 0
              // take 0 and 1, and the right sides and the body continue from 2.
              for (const auto& b : k.bindings) bind(b.name, n++);
              out += "(letrec";
              for (const auto& b : k.bindings) {
                out += " [", opt_ty(b.type), out += ']';
                term(b.rhs, n);
              }
              out += ' ', term(k.body, n), out += ')';
              unbind(mark);
            },
            [&](const Kind::LetTop& k) {
              size_t mark = undo.size();
              int n = next;
              // The names of all groups come into scope first, so a right side can refer to a
              // binding of its own, an earlier or a later group by level.
              for (const auto& g : k.groups)
                for (const auto& b : g.bindings) bind(b.name, n++);
              out += "(lettop";
              for (const auto& g : k.groups)
                for (const auto& b : g.bindings) out += ' ', term(b.rhs, n);
              out += ' ', term(k.body, n), out += ')';
              unbind(mark);
            },
            [&](const Kind::Prim& k) {
              out += "(prim:", out += prim_key(k.prim);
              for (const auto& a : k.args) out += ' ', term(a, next);
              out += ')';
            },
            [&](const Kind::Case& k) {
              out += "(case ", term(k.scrutinee, next);
              for (const auto& arm : k.arms) {
                // Each arm starts again from `next` and drops its names at the end, so the
                // variables of one arm neither shift nor leak into the levels of another.
                size_t mark = undo.size();
                out += " |";
                // The pattern has to be written before the body: it binds the variables the body
                // uses and yields the level at which the body goes on.
                int n = pattern(arm.pattern, next);
                out += " -> ", term(arm.body, n);
                unbind(mark);
              }
              out += ')';
            },
            [&](const Kind::CaseMulti& k) {
              out += "(casem";
              for (const auto& s : k.scrutinees) out += ' ', term(s, next);
              for (const auto& row : k.rows) {
                size_t mark = undo.size();
                out += " |";
                int n = next;
                // The level is passed on from column to column, so variables in different patterns
                // of a row stay distinct: two variable patterns from level 0 give " | b0 b1", and
                // the body starts at 2.
                for (const auto& p : row.patterns) out += ' ', n = pattern(p, n);
                out += " -> ", term(row.body, n);
                unbind(mark);
              }
              out += ')';
            },
            [&](const Kind::Handle& k) {
              out += "(handle ", term(k.body, next);
              for (const auto& c : k.clauses) {
                size_t mark = undo.size();
                // Effect and operation are written by name, since they say which operation the
                // clause handles; the resume name and the parameters below are bound and appear
                // only as levels.
                out += " |", out += Qname::qualify(c.effect.view(), c.op.view()), out += " -> ";
                int n = next;
                // The resume name takes the first level and the parameters follow in order, so a
                // clause with two parameters at `next` 0 uses 0, 1 and 2.
                bind(c.resume, n++);
                for (const auto& p : c.params) bind(p, n++);
                term(c.body, n);
                unbind(mark);
              }
              if (k.value) {
                out += " |val -> ";
                size_t mark = bind(k.value->binder, next);
                term(k.value->body, next + 1);
                unbind(mark);
              }
              out += ')';
            },
            [&](const Kind::Annot& k) {
              out += "(ann:", out += Core::pp_ty(k.type), out += ' ';
              term(k.term, next), out += ')';
            },
            [&](const Kind::DictHole& k) { out += "dicthole", out += std::to_string(k.hole); },
            [&](const Kind::Hole& k) { out += "hole:", out += Core::hole_kind_debug(k.what); },
            [&](const Kind::Do& k) {
              size_t mark = undo.size();
              // The scope grows statement by statement: `n` rises with the names bound so far, and
              // they all stay visible until the single unbind after the last statement.
              int n = next;
              out += "(effseq";
              for (const auto& st : k.stmts)
                std::visit(overloaded{
                               [&](const Stmt::LetStmt& s) {
                                 // The term comes before the binding, so a statement that reuses a
                                 // name still refers to the earlier one in its own term.
                                 out += " let=", term(s.term, n);
                                 bind(s.name, n++);
                               },
                               [&](const Stmt::Bind& s) {
                                 out += " bind=", term(s.term, n), out += ' ';
                                 n = pattern(s.pattern, n);
                               },
                               [&](const Stmt::Line& s) { out += " expr=", term(s.term, n); },
                           },
                           st);
              out += ')';
              unbind(mark);
            },
            [&](const Kind::Site& k) {
              out += '(', out += Core::container_site_debug(k.site), out += ' ';
              term(k.term, next), out += ')';
            },
        },
        t->kind);
  }

 private:
  // Name -> its levels, innermost last; `undo` lists the names bound, so a scope unbinds by
  // popping back to its mark.
  std::unordered_map<Sym, std::vector<int>> levels;
  std::vector<Sym> undo;

  // Returns the length of `undo` before the push, which is what unbind needs to remove this name.
  // Callers that bind several names take that length themselves beforehand and ignore the result.
  size_t bind(Sym name, int level) {
    size_t mark = undo.size();
    levels[name].push_back(level);
    undo.push_back(name);
    return mark;
  }
  // Pops one level per recorded name, so a shadowed name falls back to its outer level. Scopes
  // must close in the reverse order of their opening.
  void unbind(size_t mark) {
    while (undo.size() > mark) {
      levels[undo.back()].pop_back();
      undo.pop_back();
    }
  }
  void var(Sym name) {
    auto it = levels.find(name);
    // A name whose scopes have all closed keeps an empty entry in the map, so an empty list counts
    // as free just like a missing entry. The last level is the innermost: under two lambdas that
    // both bind x, x is written b1.
    if (it != levels.end() && !it->second.empty()) {
      out += 'b', out += std::to_string(it->second.back());
      return;
    }
    // The prefix keeps a free variable that is itself called b0 apart from the bound variable of
    // level 0.
    out += "v:", out += name.view();
  }
  void opt_ty(const Packed_optional<CoreType>& t) {
    if (t) out += Core::pp_ty(*t);
  }
  void opt_ty(const std::optional<CoreType>& t) {
    if (t) out += Core::pp_ty(*t);
  }

  // Writes the pattern, binding its variables from `next` on; returns the next free level.
  int pattern(const CorePattern& p, int next) {
    // `next` is a by-value parameter that the lambdas capture by reference, so nested patterns
    // advance it from left to right and the caller sees the result only through the return value.
    std::visit(overloaded{
                   [&](const Pat::Wild&) { out += '_'; },
                   [&](const Pat::Zero&) { out += 'Z'; },
                   [&](const Pat::EmptyString&) { out += "\"\""; },
                   [&](const Pat::IntLit& q) { out += 'i', out += q.value.decimal(); },
                   [&](const Pat::DecimalLit& q) { out += 'd', out += Num_lit::decimal(q.value); },
                   [&](const Pat::Con& q) {
                     out += '(', out += q.key.view();
                     for (const auto& a : q.args) out += ' ', next = pattern(a, next);
                     out += ')';
                   },
                   [&](const Pat::Var& q) {
                     out += 'b', out += std::to_string(next);
                     bind(q.binder.name, next++);
                   },
                   [&](const Pat::Succ& q) { out += "(S ", next = pattern(q.pred, next), out += ')'; },
                   [&](const Pat::Cons& q) {
                     out += "(strcons ", next = pattern(q.head, next);
                     out += ' ', next = pattern(q.tail, next), out += ')';
                   },
                   [&](const Pat::StringLit& q) { out += 's', escape_into(out, q.value); },
                   [&](const Pat::CharLit& q) { out += 'c', out += std::to_string(q.code_point); },
                   [&](const Pat::As& q) {
                     out += "@b", out += std::to_string(next);
                     // The name for the whole value is bound before the inner pattern, so it takes
                     // the lower level: around a plain variable from level 0 this writes "@b0b1"
                     // and returns 2.
                     bind(q.name, next++);
                     next = pattern(q.pattern, next);
                   },
                   [&](const Pat::Annot& q) {
                     out += "(ann:", out += Core::pp_ty(q.type), out += ' ';
                     next = pattern(q.pattern, next), out += ')';
                   },
               },
               p->desc);
    return next;
  }
};

}  // namespace

// Arity is part of the key for system and effect primitives, so uses of one name with different
// argument counts stay apart; other primitives are identified by their printed name.
std::string prim_key(const CorePrim& p) {
  if (const auto* s = std::get_if<Prim::Sys>(&p)) return strf("sys:%s/%d", s->name.c_str(), s->arity);
  if (const auto* e = std::get_if<Prim::Perform>(&p))
    return strf("eff:%s.%s/%d", e->effect.c_str(), e->op.c_str(), e->arity);
  return Core::prim_name(p);
}

// Numbering starts at 0 for the term passed in, so a subterm keyed on its own does not depend on
// how deep it stood in the program. Variables bound outside it count as free and are keyed by
// name.
std::string canon(const CoreTerm& t) {
  Keyer k;
  k.term(t, 0);
  // A member of a local object is not moved implicitly on return, so the explicit move saves
  // copying the text.
  return std::move(k.out);
}

}  // namespace zorv::Spec_recursive
