// Compilation of lowered Core into runtime code, the single-entry cache of compiled
// top-level items, and the text dump of runtime code.
#include "eval/rt.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <vector>

#include "common/qname.h"
#include "core/host_sort_names.h"
#include "core/resume_await.h"
#include "core/top_computation.h"
#include "eval/big_num.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv {

struct Rt_scope {
  std::vector<Sym> locals;  // innermost last (index 0 = back)
  // For each name bound in `locals`, the position of its innermost binding, and for each
  // position the one it hides (`none`): a variable is resolved without walking the
  // locals, so that a block of many definitions referring to globals compiles in linear time.
  static constexpr uint32_t none = UINT32_MAX;
  std::unordered_map<Sym, uint32_t> innermost;
  std::vector<uint32_t> hidden;
  void push(Sym name) {
    auto [it, fresh] = innermost.try_emplace(name, uint32_t(locals.size()));
    hidden.push_back(fresh ? none : it->second);
    if (!fresh) it->second = uint32_t(locals.size());
    locals.push_back(name);
  }
  void pop(size_t n) {
    for (; n > 0; --n) {
      const uint32_t below = hidden.back();
      if (below == none) {
        innermost.erase(locals.back());
      } else {
        innermost[locals.back()] = below;
      }
      hidden.pop_back();
      locals.pop_back();
    }
  }
  // The position of the innermost binding of `name`, or `none`.
  uint32_t find(Sym name) const {
    auto it = innermost.find(name);
    return it == innermost.end() ? none : it->second;
  }
  // A row's variable that only renames a variable scrutinee (`f` in `foldl f z (x :: xs)`)
  // takes no cell: it reads the scrutinee's cell, at `pos` in `locals`. It hides the locals
  // below `depth` (the size of `locals` when the row was entered) and is hidden by those
  // pushed after it.
  struct Alias {
    Sym name;
    size_t pos;
    size_t depth;
  };
  std::vector<Alias> aliases;
  std::unordered_map<Sym, uint32_t> globals;
};

namespace rt_compile_detail {

template <typename T>
T* rt_array(size_t n) {
  if (n == 0) return nullptr;
  auto* p = static_cast<T*>(Gc_heap::alloc(n * sizeof(T)));
  for (size_t i = 0; i < n; ++i) new (p + i) T();
  return p;
}

// The collector serves objects of up to 8 granules (the byte it adds included) from
// per-thread lists; a program's code is mostly such nodes.
static_assert(sizeof(Code) < 8 * 16, "a code node no longer takes the collector's quick path");

Code* rt_node(Rt_op op, const Span& span) {
  Code* c = gc_new<Code>();
  c->op = op;
  c->span = span;
  return c;
}

Value rt_big_value(const Big_int& b) {
  if (auto small = b.to_int64()) return b.is_negative() ? Value::int_(*small) : Value::nat(*small);
  Big_num::Z z;
  mpz_set_str(z.z, b.decimal().c_str(), 10);
  return Big_num::to_value(b.is_negative() ? VKind::Int : VKind::Nat, z.z);
}

// An argument whose value the machine may have at hand when a call starts: a variable, a
// literal, or small-Int arithmetic on two operands (computed then, when they are small Ints).
bool at_hand_arg(const Code* x) {
  switch (x->op) {
    case Rt_op::Local: case Rt_op::Global: case Rt_op::Int: case Rt_op::Double: case Rt_op::Char: case Rt_op::String:
      return true;
    case Rt_op::Prim: return x->small_int_op != 0 && x->count == 2;
    default: return false;
  }
}

const CoreTerm& rt_strip(const CoreTerm& t) {
  const CoreTerm* cur = &t;
  for (;;) {
    if (auto* a = std::get_if<Kind::Annot>(&(*cur)->kind)) {
      cur = &a->term;
    } else if (auto* s = std::get_if<Kind::Site>(&(*cur)->kind)) {
      cur = &s->term;
    } else {
      return *cur;
    }
  }
}

struct Rt_compiler {
  Rt_scope scope;

  void pop_names(size_t n) { scope.pop(n); }
  // The lowest position in `scope.locals` that a variable resolved since it was last reset
  // refers to: a lambda whose body reached no lower than its own binder is closed.
  size_t reach = SIZE_MAX;
  // How many handler clauses enclose the code being compiled.
  uint32_t clauses = 0;

  Code* local_node(size_t pos, Sym name, const Span& span) {
    reach = std::min(reach, pos);
    Code* c = rt_node(Rt_op::Local, span);
    c->index = uint32_t(scope.locals.size() - 1 - pos);
    c->name = name;
    return c;
  }

  Code* resolve(Sym name, const Span& span) {
    // The innermost alias of the name hides every local below its row.
    const Rt_scope::Alias* alias = nullptr;
    for (size_t a = scope.aliases.size(); a-- > 0 && alias == nullptr;)
      if (scope.aliases[a].name == name) alias = &scope.aliases[a];
    const size_t floor = alias == nullptr ? 0 : alias->depth;
    const uint32_t pos = scope.find(name);
    if (pos != Rt_scope::none && pos >= floor) return local_node(pos, name, span);
    if (alias != nullptr) return local_node(alias->pos, name, span);
    auto it = scope.globals.find(name);
    if (it == scope.globals.end() && (name.view() == Host_sort_names::numbers || name.view() == Host_sort_names::texts))
      return host_sort_fn(name, span);
    Code* c = rt_node(it == scope.globals.end() ? Rt_op::Unbound : Rt_op::Global, span);
    if (it != scope.globals.end()) c->slot = it->second;
    c->name = name;
    return c;
  }

  // A host sort's name (see `Rt_op::Host_sort`): `\sort -> \xs -> ..`, reading nothing
  // around it, its function named as the library's.
  static Code* host_sort_fn(Sym name, const Span& span) {
    Code* body = rt_node(Rt_op::Host_sort, span);
    body->name = name;
    auto* info = gc_new<Fn_info>(Fn_info{Sym("List.sort"), span});
    Code* inner = rt_node(Rt_op::Lambda, span);
    inner->fn = info;
    inner->inner = body;
    Code* outer = rt_node(Rt_op::Lambda, span);
    outer->closed = true;
    outer->fn = info;
    outer->inner = inner;
    return outer;
  }

  // The span of the nearest enclosing node written in a user's file, while no library
  // node lies between: library code met under it was inlined there by the optimiser.
  const Span* user_parent = nullptr;

  // Moves the enclosing-node context to a node of span `sp`; gives the context to restore.
  const Span* enter_span(const Span& sp) {
    const Span* outer = user_parent;
    if (Provenance::is_user_file(sp.file)) user_parent = &sp;
    else if (sp.file != Span::none.file) user_parent = nullptr;
    return outer;
  }

  // Library code that the optimiser inlined into a user's code runs under a Site node with
  // the span of the user's code around it, for the machine to report the library's errors
  // there. Values that cannot fail once reached (literals, variables, functions, delayed
  // terms) need none.
  static const Code* under_site(const Span* outer, const Span& sp, const Code* c) {
    if (outer == nullptr || Provenance::is_user_file(sp.file) || sp.file == Span::none.file) return c;
    switch (c->op) {
      case Rt_op::Int: case Rt_op::Double: case Rt_op::Char: case Rt_op::String: case Rt_op::Local:
      case Rt_op::Global: case Rt_op::Lambda: case Rt_op::Delay:
        return c;
      case Rt_op::Con:
        if (c->count == 0) return c;
        break;
      default: break;
    }
    Code* site = rt_node(Rt_op::Site, *outer);
    site->inner = c;
    return site;
  }

  // A right-hand side; a chain of lambdas carries the binding's name.
  const Code* compile_fn(Sym name, const CoreTerm& rhs) {
    const CoreTerm& t = rt_strip(rhs);
    if (!std::holds_alternative<Kind::Lam>(t->kind)) return compile(rhs);
    const Span* outer = enter_span(t->span);
    const Code* fn = compile_chain(name, t);
    user_parent = outer;
    return fn;
  }

  const Code* compile_chain(Sym name, const CoreTerm& t) {
    // The lambda nodes are made once the body is compiled: compiling it may collect, and
    // a node held only by a host container (invisible to the collector) would be freed.
    std::vector<const TermNode*> chain;
    const CoreTerm* cur = &t;
    const size_t first_binder = scope.locals.size();
    while (auto* lam = std::get_if<Kind::Lam>(&(*cur)->kind)) {
      chain.push_back(cur->get());
      scope.push(lam->binder.name);
      cur = &rt_strip(lam->body);
    }
    const size_t outer_reach = reach;
    reach = SIZE_MAX;
    const Code* body = compile(*cur);
    const size_t body_reach = reach;
    reach = std::min(outer_reach, body_reach);
    pop_names(chain.size());
    const bool keeps_no_env_of_call = mark_last_reads(body);
    auto* info = gc_new<Fn_info>(Fn_info{name, t->span});
    const uint32_t reserve = match_cells(body);
    for (size_t i = chain.size(); i-- > 0;) {
      Code* c = rt_node(Rt_op::Lambda, chain[i]->span);
      c->closed = body_reach >= first_binder + i;
      if (i + 1 == chain.size()) {
        c->set_aside = reserve;
        c->owns_cells = keeps_no_env_of_call;
      }
      c->fn = info;
      c->library_lambda = c->span.file != Span::none.file && !Provenance::is_user_file(c->span.file);
      c->in_clause = clauses != 0;
      c->inner = body;
      body = c;
    }
    return body;
  }

  const Code* compile(const CoreTerm& term) {
    const CoreTerm& t = rt_strip(term);
    Core::check_depth(t->span);
    const Span* outer = enter_span(t->span);
    const Code* c = compile_node(t);
    user_parent = outer;
    return under_site(outer, t->span, c);
  }

  const Code* compile_node(const CoreTerm& t) {
    const Span& sp = t->span;
    return std::visit(
        overloaded{
            [&](const Kind::IntLit& x) -> const Code* {
              Code* c = rt_node(Rt_op::Int, sp);
              c->lit = rt_big_value(x.value);
              return c;
            },
            [&](const Kind::DoubleLit& x) -> const Code* {
              Code* c = rt_node(Rt_op::Double, sp);
              c->lit = Value::dbl(x.value);
              return c;
            },
            [&](const Kind::CharLit& x) -> const Code* {
              Code* c = rt_node(Rt_op::Char, sp);
              c->lit = Value::chr(x.code_point);
              return c;
            },
            [&](const Kind::StringLit& x) -> const Code* {
              Code* c = rt_node(Rt_op::String, sp);
              c->lit = Value::str(x.value);
              return c;
            },
            [&](const Kind::Var& x) -> const Code* { return resolve(x.name, sp); },
            [&](const Kind::Known& x) -> const Code* { Core::ref_after_typing(x.name); },
            [&](const Kind::Con& x) -> const Code* {
              Code* c = rt_node(Rt_op::Con, sp);
              c->name = x.key;
              c->count = uint32_t(x.args.size());
              auto** kids = rt_array<const Code*>(x.args.size());
              bool* demand = rt_array<bool>(x.args.size());
              for (size_t i = 0; i < x.args.size(); ++i) {
                kids[i] = compile(x.args[i]);
                const CoreTerm* a = &x.args[i];
                while (auto* an = std::get_if<Kind::Annot>(&(*a)->kind)) a = &an->term;
                demand[i] = !std::holds_alternative<Kind::Delay>((*a)->kind);
              }
              c->kids = kids;
              c->demand = demand;
              return c;
            },
            [&](const Kind::Delay& x) -> const Code* {
              Code* c = rt_node(Rt_op::Delay, sp);
              c->inner = compile(x.term);
              return c;
            },
            [&](const Kind::Force& x) -> const Code* {
              Code* c = rt_node(Rt_op::Force, sp);
              c->inner = compile(x.term);
              return c;
            },
            [&](const Kind::App& x) -> const Code* {
              Code* c = rt_node(Rt_op::App, sp);
              c->user_app = Provenance::is_user_file(sp.file);
              c->fun = compile(x.fn);
              c->arg = compile(x.arg);
              // A call of a named function on several arguments keeps the applications of
              // its spine, innermost first, so the machine can pass them all at once.
              uint32_t n = 1;
              const Code* head = c->fun;
              for (; head->op == Rt_op::App && n < 64; head = head->fun) ++n;
              if (n >= 2 && (head->op == Rt_op::Local || head->op == Rt_op::Global)) {
                auto** apps = rt_array<const Code*>(n);
                const Code* a = c;
                for (uint32_t k = n; k-- > 0; a = a->fun) apps[k] = a;
                c->kids = apps;
                c->spine = n;
                c->args_at_hand = true;
                for (uint32_t k = 0; k < n && c->args_at_hand; ++k) c->args_at_hand = at_hand_arg(apps[k]->arg);
              }
              return c;
            },
            [&](const Kind::Lam&) -> const Code* { return compile_chain(Sym(), t); },
            [&](const Kind::Let& x) -> const Code* {
              Code* c = rt_node(Rt_op::Let, sp);
              c->rhs = compile_fn(x.name, bound_value(CoreBinding{x.name, x.type ? std::optional<CoreType>(*x.type) : std::nullopt, x.rhs}));
              scope.push(x.name);
              c->let_body = compile(x.body);
              pop_names(1);
              return c;
            },
            [&](const Kind::LetRec& x) -> const Code* {
              Code* c = rt_node(Rt_op::Letrec, sp);
              // The first binding is innermost (index 0).
              for (size_t i = x.bindings.size(); i-- > 0;) scope.push(x.bindings[i].name);
              auto** kids = rt_array<const Code*>(x.bindings.size());
              for (size_t i = 0; i < x.bindings.size(); ++i) kids[i] = compile_fn(x.bindings[i].name, bound_value(x.bindings[i]));
              c->count = uint32_t(x.bindings.size());
              c->kids = kids;
              c->inner = compile(x.body);
              pop_names(x.bindings.size());
              return c;
            },
            [&](const Kind::LetTop& x) -> const Code* { return compile(nested_lets(t, x)); },
            [&](const Kind::Prim& x) -> const Code* {
              // An Int literal written at a known type reaches here as toInt of the literal:
              // it is a constant, not a call made at every pass.
              if (const auto* b = std::get_if<Prim::Basic>(&x.prim); b != nullptr && b->op == Prim::Op::toInt && x.args.size() == 1) {
                if (const auto* lit = std::get_if<Kind::IntLit>(&rt_strip(x.args[0])->kind)) {
                  if (auto small = lit->value.to_int64()) {
                    Code* c = rt_node(Rt_op::Int, sp);
                    c->lit = Value::int_(*small);
                    return c;
                  }
                }
              }
              Code* c = rt_node(Rt_op::Prim, sp);
              c->prim = gc_new<CorePrim>(x.prim);
              c->count = uint32_t(x.args.size());
              auto** kids = rt_array<const Code*>(x.args.size());
              for (size_t i = 0; i < x.args.size(); ++i) kids[i] = compile(x.args[i]);
              c->kids = kids;
              c->wrapper_body = sp.file != Span::none.file && Wrapper_body::is_body(sp);
              if (const auto* b = std::get_if<Prim::Basic>(c->prim); b != nullptr && c->count == 1 && b->op == Prim::Op::toInt) {
                c->small_int_op = uint8_t(uint8_t(b->op) + 1);
              } else if (b != nullptr && c->count == 2) {
                switch (b->op) {
                  case Prim::Op::add: case Prim::Op::sub: case Prim::Op::mul: case Prim::Op::div: case Prim::Op::mod:
                  case Prim::Op::eq: case Prim::Op::ne:
                  case Prim::Op::lt: case Prim::Op::gt: case Prim::Op::le: case Prim::Op::ge:
                  case Prim::Op::intCmp:
                    c->small_int_op = uint8_t(uint8_t(b->op) + 1);
                    break;
                  default: break;
                }
              } else if (const auto* pf = std::get_if<Prim::Perform>(c->prim)) {
                static const Sym mut("Mut");
                c->mut_effect = pf->effect == mut;
              }
              return c;
            },
            [&](const Kind::Case& x) -> const Code* {
              Code* c = rt_node(Rt_op::Case, sp);
              c->scrutinee = compile(x.scrutinee);
              auto* arms = rt_array<Rt_arm>(x.arms.size());
              for (size_t i = 0; i < x.arms.size(); ++i) {
                auto** pats = rt_array<const Rt_pat*>(1);
                pats[0] = Rt::compile_pat(x.arms[i].pattern);
                size_t k = push_names(Core::pat_vars(x.arms[i].pattern), true);
                arms[i].pats = pats;
                arms[i].n = 1;
                arms[i].body = compile(x.arms[i].body);
                describe_row(arms[i]);
                pop_names(k);
              }
              c->arm_count = uint32_t(x.arms.size());
              c->arms = arms;
              auto nullary = [](const Rt_pat* p) { return p->k == Rt_pk::Con && p->n == 0; };
              c->if_rows = c->arm_count == 2 && nullary(arms[0].pats[0]) &&
                           (nullary(arms[1].pats[0]) || arms[1].pats[0]->k == Rt_pk::Wild);
              return c;
            },
            [&](const Kind::CaseMulti& x) -> const Code* {
              Code* c = rt_node(Rt_op::Cases, sp);
              auto** kids = rt_array<const Code*>(x.scrutinees.size());
              for (size_t i = 0; i < x.scrutinees.size(); ++i) kids[i] = compile(x.scrutinees[i]);
              c->count = uint32_t(x.scrutinees.size());
              c->kids = kids;
              auto* arms = rt_array<Rt_arm>(x.rows.size());
              for (size_t i = 0; i < x.rows.size(); ++i) {
                const CaseRow& row = x.rows[i];
                auto** pats = rt_array<const Rt_pat*>(row.patterns.size());
                // A plain variable against a variable scrutinee (the unmatched parameters
                // of a function defined by equations) is that variable under another name:
                // it matches as a wildcard and the body reads the scrutinee's cell.
                const size_t aliases = scope.aliases.size();
                std::vector<Sym> names;
                for (size_t j = 0; j < row.patterns.size(); ++j) {
                  const CorePattern& p = row.patterns[j];
                  if (const Sym* v = plain_var(p); v != nullptr && kids[j]->op == Rt_op::Local) {
                    pats[j] = gc_new<Rt_pat>();  // a wildcard
                    scope.aliases.push_back({*v, scope.locals.size() - 1 - kids[j]->index, scope.locals.size()});
                    continue;
                  }
                  pats[j] = Rt::compile_pat(p);
                  for (Sym s : Core::pat_vars(p)) names.push_back(s);
                }
                const size_t k = push_names(names, true);
                arms[i].pats = pats;
                arms[i].n = uint32_t(row.patterns.size());
                arms[i].body = compile(row.body);
                describe_row(arms[i]);
                pop_names(k);
                scope.aliases.resize(aliases);
              }
              c->arm_count = uint32_t(x.rows.size());
              c->arms = arms;
              return c;
            },
            [&](const Kind::Handle& x) -> const Code* {
              Code* c = rt_node(Rt_op::Handle, sp);
              c->inner = compile(x.body);
              auto* cls = rt_array<Rt_clause>(x.clauses.size());
              for (size_t i = 0; i < x.clauses.size(); ++i) {
                const HandlerClause& h = x.clauses[i];
                std::vector<Sym> names{h.resume};
                for (Sym p : h.params) names.push_back(p);
                size_t k = push_names(names, true);
                ++clauses;
                const Code* body = compile(Core::run_awaited_resumes({h.resume}, h.body));
                --clauses;
                cls[i] = Rt_clause{h.effect, h.op, uint32_t(h.params.size()), body};
                pop_names(k);
              }
              c->clause_count = uint32_t(x.clauses.size());
              c->clauses = cls;
              if (x.value) {
                scope.push(x.value->binder);
                c->value_clause = compile(x.value->body);
                pop_names(1);
              }
              return c;
            },
            [&](const Kind::Annot& x) -> const Code* { return compile(x.term); },
            [&](const Kind::DictHole&) -> const Code* { return rt_node(Rt_op::Dict_hole, sp); },
            [&](const Kind::Hole& x) -> const Code* {
              return std::visit(overloaded{
                                    [&](const Hole_failures::Silent&) -> const Code* { return rt_node(Rt_op::Fall_hole, sp); },
                                    [&](const Hole_failures::ForeignUnavailable& f) -> const Code* {
                                      Code* c = rt_node(Rt_op::Foreign, sp);
                                      c->name = Sym(f.symbol);
                                      return c;
                                    },
                                    [&](const Hole_failures::Undefined& u) -> const Code* {
                                      Code* c = rt_node(Rt_op::Undefined, sp);
                                      c->name = Sym(u.name);
                                      return c;
                                    },
                                },
                                Core::hole_failure(x.what));
            },
            [&](const Kind::Do& x) -> const Code* {
              Code* c = rt_node(Rt_op::Do, sp);
              auto* st = rt_array<Rt_stmt>(x.stmts.size());
              size_t pushed = 0;
              for (size_t i = 0; i < x.stmts.size(); ++i) {
                std::visit(overloaded{
                               [&](const Stmt::LetStmt& s) {
                                 st[i] = Rt_stmt{Rt_stmt_k::Let, nullptr, compile_fn(s.name, s.term)};
                                 scope.push(s.name);
                                 ++pushed;
                               },
                               [&](const Stmt::Bind& s) {
                                 st[i] = Rt_stmt{Rt_stmt_k::Bind, Rt::compile_pat(s.pattern), compile(s.term)};
                                 pushed += push_names(Core::pat_vars(s.pattern), true);
                               },
                               [&](const Stmt::Line& s) { st[i] = Rt_stmt{Rt_stmt_k::Expr, nullptr, compile(s.term)}; },
                           },
                           x.stmts[i]);
              }
              pop_names(pushed);
              for (size_t i = 0; i < x.stmts.size(); ++i) {
                st[i].quick = quick_kind(st[i]);
                st[i].binds_cell = st[i].k == Rt_stmt_k::Bind && st[i].pat->k == Rt_pk::Bind;
              }
              c->count = uint32_t(x.stmts.size());
              c->stmts = st;
              splice_tail_block(c);
              // The block's single-name binders: the machine takes their cells from one
              // allocation per run of the block.
              for (uint32_t i = 0; i < c->count; ++i)
                if (c->stmts[i].k == Rt_stmt_k::Let || (c->stmts[i].k == Rt_stmt_k::Bind && c->stmts[i].pat->k == Rt_pk::Bind)) ++c->block_cells;
              // The blocks its statements run (an `if`'s arms) take their cells from the
              // same allocation, after the block's own.
              for (uint32_t i = 0; i + 1 < c->count; ++i)
                if (c->stmts[i].k != Rt_stmt_k::Let) c->block_cells += run_cells(c->stmts[i].code, c);
              // An `if` whose arms are plain statements runs them with the block's own; only
              // in a block whose statements are still its own array (splice_tail_block
              // copies them into a new one, and such a block keeps the general path).
              if (c->stmts == st)
                for (uint32_t i = 0; i + 1 < c->count; ++i)
                  if (st[i].quick == Rt_quick::Branch && plain_arms(st[i].code, c)) st[i].quick = Rt_quick::Plain_if;
              c->cells_reusable = cells_reusable(c);
              c->cells_free_at_end = c->count > 0 && cells_reusable(c, c->count - 1);
              return c;
            },
            [&](const Kind::Site& x) -> const Code* { return compile(x.term); },
        },
        t->kind);
  }

  // How the machine matches a row (see Rt_arm): flat or not, the columns it looks at, the
  // names it binds.
  static void describe_row(Rt_arm& arm) {
    bool flat = arm.n <= UINT8_MAX;
    uint32_t lo = arm.n, hi = 0;
    arm.names = 0;
    for (uint32_t j = 0; j < arm.n; ++j) {
      const Rt_pat* p = arm.pats[j];
      arm.names += bound_names(p);
      if (p->k == Rt_pk::Wild) continue;
      lo = std::min(lo, j);
      hi = j + 1;
      if (!flat_pattern(p)) flat = false;
    }
    arm.flat = flat;
    arm.lo = uint8_t(flat && lo < hi ? lo : 0);
    arm.hi = uint8_t(flat ? hi : 0);
  }
  // A name, or a constructor of names and wildcards, alone or under `name@`.
  static bool flat_pattern(const Rt_pat* p) {
    if (p->k == Rt_pk::Bind) return true;
    if (p->k == Rt_pk::As) p = p->sub;
    if (p->k != Rt_pk::Con) return false;
    for (uint32_t i = 0; i < p->n; ++i)
      if (p->subs[i]->k != Rt_pk::Bind && p->subs[i]->k != Rt_pk::Wild) return false;
    return true;
  }
  // The values a match of the pattern binds, as the matcher gives them.
  static uint32_t bound_names(const Rt_pat* p) {
    switch (p->k) {
      case Rt_pk::Bind: return 1;
      case Rt_pk::As: return 1 + bound_names(p->sub);
      case Rt_pk::Succ: return bound_names(p->sub);
      case Rt_pk::Cons: return bound_names(p->sub) + bound_names(p->sub2);
      case Rt_pk::Con: {
        uint32_t n = 0;
        for (uint32_t i = 0; i < p->n; ++i) n += bound_names(p->subs[i]);
        return n;
      }
      default: return 0;
    }
  }

  // A case's scrutinee the machine reads without a frame: a variable, or small-Int
  // arithmetic on two operands (an `if`'s condition).
  static bool scrutinee_at_hand(const Code* x) {
    return x->op == Rt_op::Local || x->small_int_binop();
  }
  // A case the machine matches as soon as it is reached, without a frame: on a variable,
  // on Int arithmetic of leaves (an `if`), or a multi-case on variables.
  static bool matched_at_once(const Code* c) {
    if (c->op == Rt_op::Case) return scrutinee_at_hand(c->scrutinee);
    if (c->op != Rt_op::Cases || c->count == 0 || c->count > 4) return false;
    for (uint32_t i = 0; i < c->count; ++i)
      if (c->kids[i]->op != Rt_op::Local) return false;
    return true;
  }
  // The cells a call sets aside for the names its body binds when that body is such a case:
  // the most a path of matched rows binds through the cases of their arms (a few at most:
  // a row that binds more allocates its own cells).
  static constexpr uint32_t max_match_cells = 8;
  static uint32_t match_cells(const Code* c, int depth = 4) {
    if (depth == 0 || !matched_at_once(c)) return 0;
    uint32_t most = 0;
    for (uint32_t i = 0; i < c->arm_count; ++i) {
      const uint32_t k = c->arms[i].names;
      if (k <= max_match_cells) most = std::max(most, std::min(max_match_cells, k + match_cells(c->arms[i].body, depth - 1)));
    }
    return most;
  }

  // The cells of the blocks a statement's code runs in its place: a block, or the arms of
  // a case (the largest), each marked with the block `in` it runs in. One of them at most
  // runs per statement, so the enclosing block sets that many cells aside for it.
  static uint32_t run_cells(const Code* c, const Code* in) {
    if (c->op == Rt_op::Do) {
      const_cast<Code*>(c)->outer_block = in;
      return c->block_cells;
    }
    if (c->op != Rt_op::Case && c->op != Rt_op::Cases) return 0;
    uint32_t most = 0;
    for (uint32_t i = 0; i < c->arm_count; ++i) most = std::max(most, run_cells(c->arms[i].body, in));
    return most;
  }

  // An `if` whose two arms are blocks run in block `in` (taking their cells from its
  // allocation) made only of statements the machine computes in a run of plain statements,
  // the last a bind or a value at hand.
  static bool plain_arms(const Code* c, const Code* in) {
    if (c->op != Rt_op::Case || !c->if_rows || c->arm_count != 2) return false;
    for (uint32_t a = 0; a < 2; ++a) {
      const Code* arm = c->arms[a].body;
      if (arm->op != Rt_op::Do || arm->outer_block != in) return false;
      for (uint32_t i = 0; i < arm->count; ++i) {
        const Rt_stmt& s = arm->stmts[i];
        const bool value = s.quick == Rt_quick::Leaf || s.quick == Rt_quick::Int_op;
        if (!(value || s.quick == Rt_quick::Read_ref || s.quick == Rt_quick::Write_ref)) return false;
        if (s.k == Rt_stmt_k::Expr && i + 1 == arm->count && !value) return false;
      }
    }
    return true;
  }

  // Whether a run of block `d` leaves nothing behind that holds its environment: no
  // function, delayed term, recursive binding, handler or computation value is made over it
  // (a call's argument is evaluated before the call, so a call is fine; the callee binds its
  // own cells). The blocks its statements run count with it. A small walk: a large block
  // is simply not reused.
  static bool cells_reusable(const Code* d) { return cells_reusable(d, d->count); }
  // The same over its first `upto` statements.
  static bool cells_reusable(const Code* d, uint32_t upto) {
    int budget = 256;
    for (uint32_t i = 0; i < upto; ++i) {
      const Rt_stmt& s = d->stmts[i];
      // A bound or discarded statement is run in place; a `let` and the last statement
      // give a value. A loop as the last statement gives a computation, which whoever runs
      // the block runs as its end, before anything else of the block's runner goes on.
      bool run = s.k != Rt_stmt_k::Let && (i + 1 < d->count || loop_prim(s.code));
      if (!keeps_no_env(s.code, run, budget)) return false;
    }
    return true;
  }
  // `loopWhile cond body` or `forList xs body`.
  static bool loop_prim(const Code* c) {
    if (c->op != Rt_op::Prim || c->count != 2) return false;
    const auto* b = std::get_if<Prim::Basic>(c->prim);
    return b != nullptr && (b->op == Prim::Op::loopWhile || b->op == Prim::Op::forList);
  }
  // A loop's condition or body of one parameter whose block runs over its own cells
  // (`cells_reusable`): the loop's frame holds the function only while the loop runs.
  static bool loop_block_fn(const Code* c) {
    return c->op == Rt_op::Lambda && c->inner->op == Rt_op::Do && c->inner->cells_reusable;
  }
  static bool keeps_no_env(const Code* c, bool run, int& budget) {
    if (--budget < 0) return false;
    switch (c->op) {
      case Rt_op::Int: case Rt_op::Double: case Rt_op::Char: case Rt_op::String: case Rt_op::Local:
      case Rt_op::Global:
        return true;
      case Rt_op::Do: return run && c->cells_reusable;
      case Rt_op::App: return keeps_no_env(c->fun, false, budget) && keeps_no_env(c->arg, false, budget);
      case Rt_op::Let: return keeps_no_env(c->rhs, false, budget) && keeps_no_env(c->let_body, run, budget);
      case Rt_op::Force: case Rt_op::Site: return keeps_no_env(c->inner, run && c->op == Rt_op::Site, budget);
      case Rt_op::Con: case Rt_op::Prim:
        // A loop run in place (a `while` in a loop's body) makes functions over the
        // environment, but they die with its frame, before the block's run ends: the
        // block's next run may take its cells again.
        if (run && loop_prim(c) && loop_block_fn(c->kids[1]))
          return keeps_no_env(c->kids[0], false, budget) || loop_block_fn(c->kids[0]);
        for (uint32_t i = 0; i < c->count; ++i)
          if (!keeps_no_env(c->kids[i], false, budget)) return false;
        return true;
      case Rt_op::Case: case Rt_op::Cases:
        if (c->op == Rt_op::Case && !keeps_no_env(c->scrutinee, false, budget)) return false;
        for (uint32_t i = 0; c->op == Rt_op::Cases && i < c->count; ++i)
          if (!keeps_no_env(c->kids[i], false, budget)) return false;
        for (uint32_t i = 0; i < c->arm_count; ++i)
          if (!keeps_no_env(c->arms[i].body, run, budget)) return false;
        return true;
      default: return false;
    }
  }

  // A call's own cells (its last parameter's and those its body binds) are made afresh for
  // each call. When nothing made during the call keeps its environment (no function,
  // delayed term, recursive binding, handler or block: keeps_no_env), the machine empties
  // such a cell as it reads it for the last time (`Code::last_read` of the Local), so that a frame
  // still waiting in the body no longer keeps the value alive: in `merge (msort l) (msort r)`,
  // the split list `l` is not held while `msort l` runs. The earlier parameters of a chain
  // are never emptied: a partial application shares their cells between its calls.
  // Whether it did so (nothing made during a call keeps its environment).
  static bool mark_last_reads(const Code* body) {
    int unbounded = INT_MAX;
    if (!keeps_no_env(body, false, unbounded)) return false;
    last_reads(body, 1, 0);
    return true;
  }
  // Backwards over `c` in the machine's order of evaluation (a function before its
  // argument, fields, operands and scrutinees in turn, a let's right side before its body,
  // a case's scrutinee before one of its arms), with `d` of the call's cells in scope and
  // `live` those read after `c` (bit r: the r-th cell of the call, the innermost parameter
  // first; only the first 64 are followed): marks the reads after which a cell is not read
  // again, and gives the cells read from the start of `c` on.
  static uint64_t last_reads(const Code* c, uint32_t d, uint64_t live) {
    switch (c->op) {
      case Rt_op::Local: {
        if (c->index >= d || d - 1 - c->index >= 64) return live;
        const uint64_t bit = uint64_t(1) << (d - 1 - c->index);
        if ((live & bit) == 0) const_cast<Code*>(c)->last_read = 1;
        return live | bit;
      }
      case Rt_op::App: return last_reads(c->fun, d, last_reads(c->arg, d, live));
      case Rt_op::Let: return last_reads(c->rhs, d, without_cells(last_reads(c->let_body, d + 1, live), d, 1));
      case Rt_op::Force: case Rt_op::Site: return last_reads(c->inner, d, live);
      case Rt_op::Con: case Rt_op::Prim:
        for (uint32_t i = c->count; i-- > 0;) live = last_reads(c->kids[i], d, live);
        return live;
      case Rt_op::Case: case Rt_op::Cases: {
        uint64_t before_arms = 0;
        for (uint32_t i = 0; i < c->arm_count; ++i) {
          const uint32_t k = c->arms[i].names;
          before_arms |= without_cells(last_reads(c->arms[i].body, d + k, live), d, k);
        }
        if (c->op == Rt_op::Case) return last_reads(c->scrutinee, d, before_arms);
        for (uint32_t i = c->count; i-- > 0;) before_arms = last_reads(c->kids[i], d, before_arms);
        return before_arms;
      }
      default: return live;  // literals, globals, closed functions, holes
    }
  }
  // `live` without the cells `d` to `d + k - 1` (bound by the node just left).
  static uint64_t without_cells(uint64_t live, uint32_t d, uint32_t k) {
    for (uint32_t r = d; r < d + k && r < 64; ++r) live &= ~(uint64_t(1) << r);
    return live;
  }

  // An operation (of an effect other than Mut) whose operands are at hand for the machine:
  // at most four variables, literals or small-Int arithmetic.
  static bool effect_operands(const Code* c) {
    if (!std::holds_alternative<Prim::Perform>(*c->prim) || c->count > 4) return false;
    for (uint32_t i = 0; i < c->count; ++i) {
      const Code* k = c->kids[i];
      const bool leaf = k->op == Rt_op::Local || k->op == Rt_op::Int || k->op == Rt_op::Double ||
                        k->op == Rt_op::Char || k->op == Rt_op::String;
      if (!leaf && !k->small_int_binop()) return false;
    }
    return true;
  }

  // How the machine may compute a statement in place: only a statement that binds one name,
  // or none, and whose code has an operand shape the machine reads without frames.
  static Rt_quick quick_kind(const Rt_stmt& s) {
    if (s.k == Rt_stmt_k::Let) return Rt_quick::None;
    if (s.k == Rt_stmt_k::Bind && s.pat->k != Rt_pk::Bind && s.pat->k != Rt_pk::Wild) return Rt_quick::None;
    const Code* c = s.code;
    if (c->op == Rt_op::Local || c->op == Rt_op::Int) return Rt_quick::Leaf;
    if (c->op == Rt_op::Case) return scrutinee_at_hand(c->scrutinee) ? Rt_quick::Branch : Rt_quick::None;
    if (c->op == Rt_op::Force && (c->inner->op == Rt_op::Local || c->inner->op == Rt_op::Global)) return Rt_quick::Effect_op;
    if (c->op != Rt_op::Prim) return Rt_quick::None;
    if (c->small_int_op != 0) return c->count == 2 ? Rt_quick::Int_op : Rt_quick::None;
    if (!c->mut_effect && effect_operands(c)) return Rt_quick::Effect_op;
    if (!c->mut_effect || c->count == 0 || c->count > 4) return Rt_quick::None;
    static const Sym read_ref("readRef"), write_ref("writeRef");
    const Sym op = std::get<Prim::Perform>(*c->prim).op;
    if (c->kids[0]->op == Rt_op::Local) {
      if (c->count == 1 && op == read_ref) return Rt_quick::Read_ref;
      if (c->count == 2 && op == write_ref) return Rt_quick::Write_ref;
    }
    return Rt_quick::Mut_op;
  }

  // A block ending in `x <- do { S }; x` (what the desugaring makes of a nested block in
  // tail position) runs S in its place: the inner block starts from the environment the
  // bind would have extended, binds what it would have bound, and its value (its last
  // statement's, forced and left for the run frame below, or unit) is what `x` gave. The
  // spliced statements keep their own block's span for their frames and errors.
  static void splice_tail_block(Code* c) {
    const uint32_t n = c->count;
    if (n < 2) return;
    const Rt_stmt& bind = c->stmts[n - 2];
    const Rt_stmt& last = c->stmts[n - 1];
    if (bind.k != Rt_stmt_k::Bind || bind.pat->k != Rt_pk::Bind || bind.code->op != Rt_op::Do) return;
    if (last.k != Rt_stmt_k::Expr || last.code->op != Rt_op::Local || last.code->index != 0) return;
    const Code* inner = bind.code;
    auto* st = rt_array<Rt_stmt>(n - 2 + inner->count);
    std::copy(c->stmts, c->stmts + (n - 2), st);
    for (uint32_t i = 0; i < inner->count; ++i) {
      st[n - 2 + i] = inner->stmts[i];
      if (st[n - 2 + i].block == nullptr) st[n - 2 + i].block = inner;
    }
    c->count = n - 2 + inner->count;
    c->stmts = st;
  }

  // The name of a pattern that is a variable and nothing else.
  static const Sym* plain_var(const CorePattern& p) {
    const auto* v = std::get_if<Pat::Var>(&Core::unannotated(p)->desc);
    return v == nullptr ? nullptr : &v->binder.name;
  }

  // Pattern variables, first at index 0: pushed last-first.
  size_t push_names(const std::vector<Sym>& names, bool first_innermost) {
    (void)first_innermost;
    for (size_t i = names.size(); i-- > 0;) scope.push(names[i]);
    return names.size();
  }

  // A top-level value is evaluated when it is first demanded, as the compiled programs do:
  // a value that nothing demands never runs, and one that fails does so where it is used,
  // after whatever the program did before. Only a right-hand side whose evaluation can
  // neither fail nor loop nor cost anything (a function, a literal, a name, a suspension,
  // a constant constructor) is evaluated at once, without a cell.
  static bool evaluates_quietly(const CoreTerm& rhs) {
    return std::visit(overloaded{[](const Kind::Lam&) { return true; }, [](const Kind::IntLit&) { return true; },
                                 [](const Kind::DoubleLit&) { return true; },
                                 [](const Kind::CharLit&) { return true; },
                                 [](const Kind::StringLit&) { return true; }, [](const Kind::Var&) { return true; },
                                 [](const Kind::Delay&) { return true; },
                                 [](const Kind::Con& c) { return c.args.empty(); },
                                 [](const auto&) { return false; }},
                      rt_strip(rhs)->kind);
  }

  // A LetTop met inside a term: nested Let / LetRec, last group innermost; a value of a
  // group of its own is bound to a suspension of its right-hand side (see above).
  static CoreTerm nested_lets(const CoreTerm& t, const Kind::LetTop& x) {
    CoreTerm body = x.body;
    for (size_t i = x.groups.size(); i-- > 0;) {
      const BindingGroup& g = x.groups[i];
      if (!g.recursive && g.bindings.size() == 1) {
        const CoreBinding& b = g.bindings[0];
        const CoreTerm value = bound_value(b);
        const CoreTerm rhs = evaluates_quietly(value) ? value : make_rc<TermNode>(Kind::Delay{value}, value->span, value->node_type);
        body = make_rc<TermNode>(Kind::Let{b.name, b.type, rhs, body}, t->span, t->node_type);
      } else {
        std::vector<CoreBinding> bs = g.bindings;
        for (CoreBinding& b : bs) b.rhs = bound_value(b);
        body = make_rc<TermNode>(Kind::LetRec{std::move(bs), body}, t->span, t->node_type);
      }
    }
    return body;
  }

  // A value whose type performs effects (top-level or bound by a let) is a computation that
  // each use runs afresh: one whose right-hand side starts it (a `handle`) is made a block
  // that starts it when run, so that its cell keeps the computation, not a started run.
  static CoreTerm bound_value(const CoreBinding& b) { return Core::runs_at_each_use(b) ? Core::unstarted(b.rhs) : b.rhs; }

  // Numbers the slots of the top-level groups and compiles their right-hand sides.
  const Rt_item* compile_items(const std::vector<BindingGroup>& groups, uint32_t& slots) {
    auto* items = rt_array<Rt_item>(groups.size());
    slots = 0;
    for (size_t gi = 0; gi < groups.size(); ++gi) {
      const BindingGroup& g = groups[gi];
      size_t n = g.bindings.size();
      auto* ss = rt_array<uint32_t>(n);
      auto** codes = rt_array<const Code*>(n);
      if (!g.recursive && n == 1) {
        const CoreTerm value = bound_value(g.bindings[0]);
        codes[0] = compile_fn(g.bindings[0].name, value);
        ss[0] = slots++;
        scope.globals[g.bindings[0].name] = ss[0];
        items[gi] = Rt_item{!evaluates_quietly(value), 1, ss, codes};
      } else {
        for (size_t i = 0; i < n; ++i) {
          ss[i] = slots++;
          scope.globals[g.bindings[i].name] = ss[i];
        }
        for (size_t i = 0; i < n; ++i) codes[i] = compile_fn(g.bindings[i].name, bound_value(g.bindings[i]));
        items[gi] = Rt_item{true, uint32_t(n), ss, codes};
      }
    }
    return items;
  }
};

// The last compiled groups: a strong reference to the LetTop node that holds them, and
// the compiled items (kept alive through a collector root).
struct Rt_cache_entry {
  CoreTerm owner;
  const std::vector<BindingGroup>* groups = nullptr;
  uint32_t slots = 0;
  size_t ngroups = 0;
  std::vector<std::pair<Sym, uint32_t>> globals;
  const Rt_item** root = nullptr;  // collector-visible box holding the items
  size_t hits = 0;
};
Rt_cache_entry& rt_cache() {
  static Rt_cache_entry* c = [] {
    auto* e = new Rt_cache_entry();
    e->root = static_cast<const Rt_item**>(Gc_heap::alloc_root(sizeof(void*)));
    return e;
  }();
  return *c;
}

}  // namespace rt_compile_detail

using namespace rt_compile_detail;

namespace Rt {

const Rt_pat* compile_pat(const CorePattern& p) {
  Core::check_depth(p->span);
  auto* r = gc_new<Rt_pat>();
  std::visit(overloaded{
                 [&](const Pat::Wild&) { r->k = Rt_pk::Wild; },
                 [&](const Pat::Zero&) { r->k = Rt_pk::Zero; },
                 [&](const Pat::EmptyString&) { r->k = Rt_pk::Empty_string; },
                 [&](const Pat::IntLit& x) {
                   r->k = Rt_pk::Int;
                   r->lit = rt_big_value(x.value);
                 },
                 [&](const Pat::DecimalLit& x) {
                   r->k = Rt_pk::Decimal;
                   r->lit = Value::dbl(x.value);
                 },
                 [&](const Pat::Con& x) {
                   r->k = Rt_pk::Con;
                   r->key = x.key;
                   r->n = uint32_t(x.args.size());
                   auto** subs = rt_array<const Rt_pat*>(x.args.size());
                   for (size_t i = 0; i < x.args.size(); ++i) subs[i] = compile_pat(x.args[i]);
                   r->subs = subs;
                 },
                 [&](const Pat::Var&) { r->k = Rt_pk::Bind; },
                 [&](const Pat::Succ& x) {
                   r->k = Rt_pk::Succ;
                   r->sub = compile_pat(x.pred);
                 },
                 [&](const Pat::Cons& x) {
                   r->k = Rt_pk::Cons;
                   r->sub = compile_pat(x.head);
                   r->sub2 = compile_pat(x.tail);
                 },
                 [&](const Pat::StringLit& x) {
                   r->k = Rt_pk::String;
                   r->lit = Value::str(x.value);
                 },
                 [&](const Pat::CharLit& x) {
                   r->k = Rt_pk::Char;
                   r->lit = Value::chr(x.code_point);
                 },
                 [&](const Pat::As& x) {
                   r->k = Rt_pk::As;
                   r->sub = compile_pat(x.pattern);
                 },
                 [&](const Pat::Annot& x) { *r = *compile_pat(x.pattern); },
             },
             p->desc);
  return r;
}

const Code* compile_closed(const CoreTerm& term) {
  Rt_compiler c;
  return c.compile(term);
}

const Code* compile_program(const CoreTerm& term) {
  const CoreTerm& t = rt_strip(term);
  auto* top = std::get_if<Kind::LetTop>(&t->kind);
  if (top == nullptr) return compile_closed(t);
  return compile_with_body(t, top->body);
}

const Code* compile_with_body(const CoreTerm& t, const CoreTerm& body) {
  auto* top = std::get_if<Kind::LetTop>(&t->kind);
  if (top == nullptr) return compile_closed(body);
  Rt_compiler c;
  Rt_cache_entry& cache = rt_cache();
  Code* node = rt_node(Rt_op::Top, t->span);
  if (cache.groups == &top->groups && cache.owner.get() == t.get() && cache.ngroups == top->groups.size()) {
    ++cache.hits;
    for (auto& [name, slot] : cache.globals) c.scope.globals[name] = slot;
    node->slot_count = cache.slots;
    node->items = *cache.root;
  } else {
    uint32_t slots = 0;
    node->items = c.compile_items(top->groups, slots);
    node->slot_count = slots;
    cache.owner = t;
    cache.groups = &top->groups;
    cache.ngroups = top->groups.size();
    cache.slots = slots;
    cache.globals.assign(c.scope.globals.begin(), c.scope.globals.end());
    *cache.root = node->items;
  }
  node->item_count = uint32_t(top->groups.size());
  node->inner = c.compile(body);
  return node;
}

void reset_cache() {
  Rt_cache_entry& cache = rt_cache();
  cache.owner = CoreTerm();
  cache.groups = nullptr;
  cache.globals.clear();
  *cache.root = nullptr;
}

size_t cache_hits() { return rt_cache().hits; }

}  // namespace Rt

namespace Rt_dump {

namespace {
std::string rt_dump_lit(Value v) {
  switch (v.kind()) {
    case VKind::Int:
    case VKind::Nat: return Big_num::decimal(v);
    case VKind::Double: return strf("%.17g", v.as_double());
    case VKind::Char: return strf("'U+%04X'", unsigned(v.as_char()));
    case VKind::String: return strf("\"%s\"", std::string(v.as_str()).c_str());
    default: return "?";
  }
}

void rt_dump_code(const Code* c, int ind, std::string& out);

void rt_dump_line(int ind, const std::string& s, std::string& out) {
  out.append(size_t(ind) * 2, ' ');
  out += s;
  out += '\n';
}
}  // namespace

std::string pat(const Rt_pat* p) {
  switch (p->k) {
    case Rt_pk::Bind: return "bind";
    case Rt_pk::Wild: return "_";
    case Rt_pk::Zero: return "Z";
    case Rt_pk::Empty_string: return "\"\"";
    case Rt_pk::As: return "as(" + pat(p->sub) + ")";
    case Rt_pk::Con: {
      std::string s = "con " + p->key.str() + "(";
      for (uint32_t i = 0; i < p->n; ++i) s += (i ? ", " : "") + pat(p->subs[i]);
      return s + ")";
    }
    case Rt_pk::Int: return "int " + rt_dump_lit(p->lit);
    case Rt_pk::Decimal: return "decimal " + rt_dump_lit(p->lit);
    case Rt_pk::Succ: return "S(" + pat(p->sub) + ")";
    case Rt_pk::Cons: return "cons(" + pat(p->sub) + ", " + pat(p->sub2) + ")";
    case Rt_pk::String: return "string " + rt_dump_lit(p->lit);
    case Rt_pk::Char: return "char " + rt_dump_lit(p->lit);
  }
  return "?";
}

namespace {
void rt_dump_code(const Code* c, int ind, std::string& out) {
  switch (c->op) {
    case Rt_op::Dict_hole: rt_dump_line(ind, "dict_hole", out); return;
    case Rt_op::Fall_hole: rt_dump_line(ind, "fall_hole", out); return;
    case Rt_op::Int:
    case Rt_op::Double:
    case Rt_op::Char:
    case Rt_op::String: rt_dump_line(ind, "lit " + rt_dump_lit(c->lit), out); return;
    case Rt_op::Local: rt_dump_line(ind, strf("local %u %s", c->index, c->name.c_str()), out); return;
    case Rt_op::Global: rt_dump_line(ind, strf("global %u %s", c->slot, c->name.c_str()), out); return;
    case Rt_op::Unbound: rt_dump_line(ind, "unbound " + c->name.str(), out); return;
    case Rt_op::Host_sort: rt_dump_line(ind, "host_sort " + c->name.str(), out); return;
    case Rt_op::Site:
      rt_dump_line(ind, strf("site @%d:%d", c->span.start.line, c->span.start.col), out);
      rt_dump_code(c->inner, ind + 1, out);
      return;
    case Rt_op::Lambda:
      rt_dump_line(ind, strf("lambda \"%s\" @%d:%d", c->fn->name.c_str(), c->fn->span.start.line, c->fn->span.start.col), out);
      rt_dump_code(c->inner, ind + 1, out);
      return;
    case Rt_op::App:
      rt_dump_line(ind, "app", out);
      rt_dump_code(c->fun, ind + 1, out);
      rt_dump_code(c->arg, ind + 1, out);
      return;
    case Rt_op::Let:
      rt_dump_line(ind, "let", out);
      rt_dump_code(c->rhs, ind + 1, out);
      rt_dump_code(c->let_body, ind + 1, out);
      return;
    case Rt_op::Letrec:
      rt_dump_line(ind, strf("letrec %u", c->count), out);
      for (uint32_t i = 0; i < c->count; ++i) rt_dump_code(c->kids[i], ind + 1, out);
      rt_dump_code(c->inner, ind + 1, out);
      return;
    case Rt_op::Top:
      rt_dump_line(ind, strf("top %u", c->slot_count), out);
      for (uint32_t i = 0; i < c->item_count; ++i) {
        const Rt_item& it = c->items[i];
        std::string slots;
        for (uint32_t j = 0; j < it.n; ++j) slots += strf(" %u", it.slots[j]);
        rt_dump_line(ind + 1, (it.lazy ? "lazy" : "eager") + slots, out);
        for (uint32_t j = 0; j < it.n; ++j) rt_dump_code(it.codes[j], ind + 2, out);
      }
      rt_dump_code(c->inner, ind + 1, out);
      return;
    case Rt_op::Delay:
      rt_dump_line(ind, "delay", out);
      rt_dump_code(c->inner, ind + 1, out);
      return;
    case Rt_op::Force:
      rt_dump_line(ind, "force", out);
      rt_dump_code(c->inner, ind + 1, out);
      return;
    case Rt_op::Con: {
      std::string flags;
      for (uint32_t i = 0; i < c->count; ++i) flags += c->demand[i] ? " !" : " ~";
      rt_dump_line(ind, "con " + c->name.str() + flags, out);
      for (uint32_t i = 0; i < c->count; ++i) rt_dump_code(c->kids[i], ind + 1, out);
      return;
    }
    case Rt_op::Prim:
      rt_dump_line(ind, "prim " + Core::prim_name(*c->prim), out);
      for (uint32_t i = 0; i < c->count; ++i) rt_dump_code(c->kids[i], ind + 1, out);
      return;
    case Rt_op::Case:
    case Rt_op::Cases:
      rt_dump_line(ind, c->op == Rt_op::Case ? "case" : strf("cases %u", c->count), out);
      if (c->op == Rt_op::Case) rt_dump_code(c->scrutinee, ind + 1, out);
      for (uint32_t i = 0; i < c->count && c->op == Rt_op::Cases; ++i) rt_dump_code(c->kids[i], ind + 1, out);
      for (uint32_t i = 0; i < c->arm_count; ++i) {
        std::string ps;
        for (uint32_t j = 0; j < c->arms[i].n; ++j) ps += (j ? " | " : "") + pat(c->arms[i].pats[j]);
        rt_dump_line(ind + 1, "arm " + ps, out);
        rt_dump_code(c->arms[i].body, ind + 2, out);
      }
      return;
    case Rt_op::Handle:
      rt_dump_line(ind, "handle", out);
      rt_dump_code(c->inner, ind + 1, out);
      for (uint32_t i = 0; i < c->clause_count; ++i) {
        const Rt_clause& k = c->clauses[i];
        rt_dump_line(ind + 1, strf("op %s.%s/%u", k.effect.c_str(), k.op.c_str(), k.arity), out);
        rt_dump_code(k.body, ind + 2, out);
      }
      if (c->value_clause != nullptr) {
        rt_dump_line(ind + 1, "value", out);
        rt_dump_code(c->value_clause, ind + 2, out);
      }
      return;
    case Rt_op::Foreign: rt_dump_line(ind, "foreign_hole " + c->name.str(), out); return;
    case Rt_op::Undefined: rt_dump_line(ind, "undefined_hole " + c->name.str(), out); return;
    case Rt_op::Do:
      rt_dump_line(ind, "do", out);
      for (uint32_t i = 0; i < c->count; ++i) {
        const Rt_stmt& s = c->stmts[i];
        rt_dump_line(ind + 1, s.k == Rt_stmt_k::Let ? "let" : s.k == Rt_stmt_k::Bind ? "bind " + pat(s.pat) : "expr", out);
        rt_dump_code(s.code, ind + 2, out);
      }
      return;
  }
}
}  // namespace

std::string code(const Code* c) {
  std::string out;
  rt_dump_code(c, 0, out);
  return out;
}

}  // namespace Rt_dump
}  // namespace zorv
