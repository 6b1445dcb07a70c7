// Bool-condition native loops: a loopWhile the Bool-condition planner accepted, emitted as a
// guarded fast loop over int64_t locals. Every check that fails inside it (overflow, zero
// divisor, index out of bounds) bails out: the raw state is written back into the boxed
// variables, the rest of the iteration runs in boxed form (a chain per statement position,
// emitted once, after the fast loop), and the ordinary loop takes over from its test.
#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "c_backend/c_loop_boolcond.h"
#include "support/overloaded.h"

namespace zorv::C_backend {

namespace native_boolcond {

using namespace C_loop;
using Bail = std::function<std::string()>;

// Where a block's chain continues once the block is finished in boxed form.
enum class Cont {
  loop_test,  // the loop body: the slow version, from the loop test
  next,       // a branch or nested block at position j: the enclosing chain for j + 1
  same,       // an inner while body at position j: the enclosing chain for j (the whole while again)
};

// A binder whose boxed value is defined by a statement of the block: released by the block's
// last chain under reference counting.
std::optional<Sym> released_binder(const BcItem& item) {
  return std::visit(overloaded{
                        [](const Bi::RawLet& x) { return std::optional<Sym>(x.binder); },
                        [](const Bi::IntBirth& x) { return std::optional<Sym>(x.cell); },
                        [](const Bi::TaggedBirth& x) { return std::optional<Sym>(x.cell); },
                        [](const Bi::BoolBirth& x) { return std::optional<Sym>(x.cell); },
                        [](const Bi::TaggedBind& x) { return std::optional<Sym>(x.binder); },
                        [](const auto&) { return std::optional<Sym>(); },
                    },
                    item);
}

// A cell birth `x <- newRef init` whose init the boxed chain can hold in the cell's C local.
const CoreTerm* birth_init(const BcEntry& e) {
  const auto* b = std::get_if<Stmt::Bind>(&e.stmt);
  const auto* p = b ? as_prim(Generator::strip(b->term)) : nullptr;
  if (!p || !is_mut_op(p->prim, "newRef") || p->args.size() != 1) return nullptr;
  return &p->args[0];
}

bool is_birth(const BcItem& item) {
  return std::holds_alternative<Bi::IntBirth>(item) || std::holds_alternative<Bi::TaggedBirth>(item) ||
         std::holds_alternative<Bi::BoolBirth>(item);
}

struct Block_ctx {
  const BcBlock& block;
  Block_ctx* parent;
  size_t at;  // position in the parent block
  Cont cont;
  size_t depth = parent ? parent->depth + 1 : 0;
  // The chains: position -> label, and the positions whose chain is emitted (each once).
  std::map<size_t, std::string> labels;
  std::unordered_set<size_t> emitted;
  // The last position of this block whose statement names a variable.
  std::unordered_map<Sym, size_t> last_use;
  // Each chain holds its own statement and jumps to the next position's chain, so that the
  // chains of a block are linear in its length. A block with a birth the boxed code does not
  // hold in a C local (a newRef under lets) compiles the rest of the block in each chain.
  bool linear = true;

  Block_ctx(const BcBlock& b, Block_ctx* p, size_t a, Cont c) : block(b), parent(p), at(a), cont(c) {
    for (size_t i = 0; i < block.entries.size(); ++i) {
      each_var(stmt_term(block.entries[i].stmt), [&](Sym v) { last_use[v] = i; });
      if (is_birth(block.entries[i].item) && !birth_init(block.entries[i])) linear = false;
    }
  }
};

// A raw value a bail writes into its boxed variable while a later statement of its block
// still reads it.
struct Written {
  std::string c_name, raw;
  size_t depth;     // of the block that binds it
  size_t last_use;  // in that block
};

struct Boolcond_emitter {
  Generator& g;
  const BoolCondPlan& plan;
  std::string btw, bend;
  std::string chains;            // emitted after the fast loop
  std::vector<Written> written;  // write-back list
  std::vector<size_t> at;        // the statement being emitted, per block depth

  const ArrayLocals& array(Sym a) const {
    if (const ArrayLocals* l = find_array(plan.arrays, a)) return *l;
    spike_fail("boolcond: array not hoisted " + std::string(a.view()));
  }

  std::string write_back() const {
    std::string out;
    for (const auto& [x, r] : plan.raw_cells) fill_to(out, "%s=MK_INT(%s);", {cname_of(x), r});
    for (const Written& w : written)
      if (w.last_use >= at[w.depth]) fill_to(out, "%s=MK_INT(%s);", {w.c_name, w.raw});
    return out;
  }

  static size_t last_use(const Block_ctx& b, Sym x) {
    auto it = b.last_use.find(x);
    return it == b.last_use.end() ? 0 : it->second;
  }

  std::string label(Block_ctx& b, size_t k) {
    auto [it, added] = b.labels.try_emplace(k);
    if (added) it->second = g.fresh() + "_bk";
    return it->second;
  }

  // Where the boxed code goes once the block is finished.
  std::string continuation(Block_ctx& b) {
    switch (b.cont) {
      case Cont::loop_test: return btw;
      case Cont::next: return chain(*b.parent, b.at + 1);
      case Cont::same: return chain(*b.parent, b.at);
    }
    spike_fail("boolcond: continuation");
  }

  // Releases of the boxed values bound by the statements before position k.
  std::string releases_before(const Block_ctx& b, size_t k, bool raw_lets) {
    std::string out;
    const auto& entries = b.block.entries;
    for (size_t i = 0; i < k && i < entries.size(); ++i)
      if (std::optional<Sym> x = released_binder(entries[i].item);
          x && (raw_lets || !std::holds_alternative<Bi::RawLet>(entries[i].item)))
        out += g.dec(cname_of(*x));
    return out;
  }

  // Statement j of a block, not its last, in boxed form: a binder's value goes to its
  // variable (declared before the fast loop), where the chains of later positions read it.
  // A born cell stays in its C local for the chains that follow (`born`).
  std::string boxed_step(const Block_ctx& b, size_t j, std::vector<std::unique_ptr<Scoped_name>>& born) {
    const BcEntry& e = b.block.entries[j];
    if (std::holds_alternative<Bi::Skip>(e.item)) return "";
    if (const auto* l = std::get_if<Stmt::LetStmt>(&e.stmt)) {
      if (g.is_effectful_local(l->term) && !Binding_audit::eval_performs(l->term)) {
        std::vector<CoreStmt> stmts;
        for (const BcEntry& x : b.block.entries) stmts.push_back(x.stmt);
        if (!g.free_in_rest(l->name, stmts, j + 1)) return "";
      }
      return fill("%s=%s;", {cname_of(l->name), g.cc(l->term)});
    }
    if (const auto* bd = std::get_if<Stmt::Bind>(&e.stmt))
      if (const auto* v = std::get_if<Pat::Var>(&bd->pattern->desc)) {
        const Sym x = v->binder.name;
        if (is_birth(e.item)) {
          const std::string init = g.prim_arg(Move_set{}, *birth_init(e));
          born.push_back(std::make_unique<Scoped_name>(g.localized_cells, x));
          return fill("%s=%s;", {cname_of(x), init});
        }
        return fill("%s=%s;", {cname_of(x), g.cc_run(Move_set{}, bd->term)});
      }
    const CoreTerm& t = stmt_term(e.stmt);
    const std::string code = g.cc_run(Move_set{}, t);
    return g.unit_valued(t) ? g.discard_unit(code) : g.discard(code);
  }

  // The chain of position k of a block, emitted the first time it is asked for, with the
  // chains of the positions after it that are not emitted yet.
  std::string chain(Block_ctx& b, size_t k) {
    const std::string head = label(b, k);
    const auto& entries = b.block.entries;
    std::vector<std::unique_ptr<Scoped_name>> born;
    for (size_t j = k; !b.emitted.count(j); ++j) {
      b.emitted.insert(j);
      const std::string here = label(b, j);
      if (b.linear && j + 1 < entries.size()) {
        const std::string code = g.bail_mode([&] { return boxed_step(b, j, born); });
        fill_to(chains, "%s:;{%s goto %s;}", {here, code, label(b, j + 1)});
        continue;
      }
      // The rest of the block from j (in a linear block, its last statement), its
      // releases, and on to where the block continues.
      std::string code;
      if (j < entries.size()) {
        std::vector<CoreStmt> rest;
        for (size_t i = j; i < entries.size(); ++i) rest.push_back(entries[i].stmt);
        const CoreTerm t = b.block.rebuild(rest);
        code = g.discard(g.bail_mode([&] { return g.cc_run(t); }));
      }
      const std::string release = releases_before(b, j, b.linear);
      const std::string next = continuation(b);
      fill_to(chains, "%s:;{%s%s goto %s;}", {here, code, release, next});
      if (b.linear) break;
    }
    return head;
  }

  Bail bail_at(Block_ctx& b, size_t k) {
    return [this, &b, k] { return write_back() + "goto " + chain(b, k) + ";"; };
  }

  // A raw expression: its statements appended to pre, its value returned.
  std::string expr(const BcExpr& e, std::string& pre, const Bail& bail) {
    auto fits = [&](const std::string& r) {
      fill_to(pre, "if(__builtin_expect(!BIG_FITS(%s),0)){%s}", {r, bail()});
    };
    auto arith = [&](const BcExpr& a, const BcExpr& b, const char* op) {
      const std::string x = expr(a, pre, bail);
      const std::string y = expr(b, pre, bail);
      const std::string r = g.fresh();
      fill_to(pre, "int64_t %s=%s%s%s;", {r, x, op, y});
      fits(r);
      return r;
    };
    auto nonzero = [&](const std::string& d) { fill_to(pre, "if(__builtin_expect(%s==0,0)){%s}", {d, bail()}); };
    return std::visit(
        overloaded{
            [](const Bx::Leaf& l) { return l.c_name; },
            [](const Bx::Lit& l) { return l.digits + "L"; },
            [&](const Bx::Add& a) { return arith(a.a, a.b, "+"); },
            [&](const Bx::Sub& a) { return arith(a.a, a.b, "-"); },
            [&](const Bx::Mul& a) {
              const std::string x = expr(a.a, pre, bail);
              const std::string y = expr(a.b, pre, bail);
              const std::string r = g.fresh();
              fill_to(pre, "int64_t %s=0;if(__builtin_expect(__builtin_mul_overflow(%s,%s,&%s),0)){%s}",
                      {r, x, y, r, bail()});
              fits(r);
              return r;
            },
            [&](const Bx::Neg& a) {
              const std::string x = expr(a.a, pre, bail);
              const std::string r = g.fresh();
              fill_to(pre, "int64_t %s=-(%s);", {r, x});
              fits(r);
              return r;
            },
            [&](const Bx::Div& a) {
              const std::string x = expr(a.a, pre, bail);
              const std::string y = expr(a.b, pre, bail);
              nonzero(y);
              const std::string q = g.fresh();
              fill_to(pre, "int64_t %s=%s/%s;{int64_t _r=%s%%%s;if(_r<0){if(%s>0)%s--;else %s++;}}",
                      {q, x, y, x, y, y, q, q});
              fits(q);
              return q;
            },
            [&](const Bx::Mod& a) {
              const std::string x = expr(a.a, pre, bail);
              const std::string y = expr(a.b, pre, bail);
              nonzero(y);
              const std::string r = g.fresh();
              fill_to(pre, "int64_t %s=%s%%%s;if(%s<0){if(%s>0)%s+=%s;else %s-=%s;}", {r, x, y, r, y, r, y, r, y});
              return r;
            },
        },
        e->desc);
  }

  std::string cond(const BcCond& c, std::string& pre, const Bail& bail) {
    return std::visit(overloaded{
                          [&](const Bc::BoolCell& b) {
                            return fill("(zorv_force(%s)==%s)", {b.c_name, C_emit::csing("True")});
                          },
                          [](const Bc::Const& k) { return std::string(k.value ? "1" : "0"); },
                          [&](const Bc::Not& n) { return fill("(!%s)", {cond(n.c, pre, bail)}); },
                          [&](const Bc::If& i) {
                            const std::string a = cond(i.c, pre, bail);
                            const std::string b = cond(i.then_c, pre, bail);
                            return fill("(%s?%s:%s)", {a, b, cond(i.else_c, pre, bail)});
                          },
                          [&](const Bc::Cmp& k) {
                            const std::string l = expr(k.l, pre, bail);
                            return fill("(%s%s%s)", {l, k.op, expr(k.r, pre, bail)});
                          },
                      },
                      c->desc);
  }

  // A Bool source: a constant or a C expression.
  static std::string bool_source(const BcCond& c) {
    if (const auto* k = std::get_if<Bc::Const>(&c->desc)) return C_emit::csing(k->value ? "True" : "False");
    if (const auto* b = std::get_if<Bc::BoolCell>(&c->desc)) return b->c_name;
    spike_fail("boolcond: Bool source is neither a constant nor a Bool variable");
  }

  // An index into a fresh int64_t, checked against the array's length.
  std::string index(const ArrayLocals& l, const BcExpr& i, std::string& out, const Bail& bail) {
    const std::string v = expr(i, out, bail);
    const std::string t = g.fresh();
    fill_to(out, "int64_t %s=%s;", {t, v});
    fill_to(out, "if(__builtin_expect((uint64_t)%s>=(uint64_t)%s,0)){%s}", {t, l.length, bail()});
    return t;
  }

  void block(Block_ctx& b, std::string& out) {
    const size_t written_at_entry = written.size();
    // Tables a statement changes until the end of its block.
    std::vector<std::unique_ptr<Scoped_c_name>> entries;
    std::vector<std::unique_ptr<Scoped_name>> members;
    std::vector<std::string> releases;
    const auto& items = b.block.entries;
    if (at.size() <= b.depth) at.resize(b.depth + 1);
    for (size_t k = 0; k < items.size(); ++k) {
      at[b.depth] = k;
      const Bail bail = bail_at(b, k);
      std::visit(
          overloaded{
              [](const Bi::Skip&) {},
              [&](const Bi::RawLet& x) {
                std::visit(overloaded{
                               [&](const Raw_source::Expr& s) {
                                 const std::string v = expr(s.e, out, bail);
                                 fill_to(out, "int64_t %s=%s;", {x.local, v});
                               },
                               [&](const Raw_source::ArrGet& s) {
                                 const ArrayLocals& l = array(s.array);
                                 const std::string t = index(l, s.index, out, bail);
                                 fill_to(out, "int64_t %s=GET_INT(%s->f[1+%s]);", {x.local, l.cells, t});
                               },
                               [&](const Raw_source::ArrLen& s) {
                                 fill_to(out, "int64_t %s=%s;", {x.local, array(s.array).length});
                               },
                           },
                           x.source);
                entries.push_back(std::make_unique<Scoped_c_name>(
                    g.long_locals, x.binder, x.local));
                written.push_back({cname_of(x.binder), x.local, b.depth, last_use(b, x.binder)});
              },
              [&](const Bi::BindCond& x) { fill_to(out, "%s=%s;", {cname_of(x.binder), bool_source(x.c)}); },
              [&](const Bi::IntBirth& x) {
                const std::string v = expr(x.e, out, bail);
                fill_to(out, "%s=%s;", {x.local, v});
                entries.push_back(std::make_unique<Scoped_c_name>(
                    g.opened_counters, x.cell, x.local));
                // The boxed code of a bail reads the cell from its C local.
                members.push_back(std::make_unique<Scoped_name>(g.localized_cells, x.cell));
                written.push_back({cname_of(x.cell), x.local, b.depth, last_use(b, x.cell)});
              },
              [&](const Bi::TaggedBirth& x) {
                fill_to(out, "%s=%s;", {cname_of(x.cell), g.prim_arg(Move_set{}, x.init)});
                members.push_back(std::make_unique<Scoped_name>(g.localized_cells, x.cell));
                releases.push_back(cname_of(x.cell));
              },
              [&](const Bi::BoolBirth& x) {
                fill_to(out, "%s=%s;", {cname_of(x.cell), bool_source(x.source)});
                members.push_back(std::make_unique<Scoped_name>(g.localized_cells, x.cell));
              },
              [&](const Bi::RawStore& x) {
                const std::string v = expr(x.e, out, bail);
                fill_to(out, "%s=%s;", {x.local, v});
              },
              [&](const Bi::BoolStore& x) { fill_to(out, "%s=%s;", {x.o_name, bool_source(x.source)}); },
              [&](const Bi::ArrSet& x) {
                const ArrayLocals& l = array(x.array);
                const std::string t = index(l, x.index, out, bail);
                const std::string v = expr(x.value, out, bail);
                fill_to(out, "%s->f[1+%s]=MK_INT(%s);", {l.cells, t, v});
              },
              [&](const Bi::ArrSwap& x) {
                const ArrayLocals& l = array(x.array);
                const std::string ti = index(l, x.i, out, bail);
                const std::string tj = index(l, x.j, out, bail);
                const std::string& p = l.cells;
                fill_to(out, "{zorv _t=%s->f[1+%s];%s->f[1+%s]=%s->f[1+%s];%s->f[1+%s]=_t;}",
                        {p, ti, p, ti, p, tj, p, tj});
              },
              [&](const Bi::Branch& x) {
                std::string pre;
                const std::string c = cond(x.c, pre, bail);
                fill_to(out, "%sif(%s){", {pre, c});
                Block_ctx then_ctx{x.then_block, &b, k, Cont::next};
                block(then_ctx, out);
                out += "}else{";
                Block_ctx else_ctx{x.else_block, &b, k, Cont::next};
                block(else_ctx, out);
                out += "}";
              },
              [&](const Bi::Loop& x) {
                std::string pre;
                const std::string c = cond(x.c, pre, bail);
                fill_to(out, "for(;;){%sif(!%s)break;", {pre, c});
                Block_ctx body_ctx{x.body, &b, k, Cont::same};
                block(body_ctx, out);
                out += "}";
              },
              [&](const Bi::Counted& x) {
                struct Nest {
                  Generator& g;
                  Generator::Loop_text saved;
                  Nest(Generator& gen, Generator::Loop_text bail) : g(gen), saved(std::move(gen.enclosing_bail)) {
                    g.enclosing_bail = std::move(bail);
                    ++g.loop_depth;
                  }
                  ~Nest() {
                    --g.loop_depth;
                    g.enclosing_bail = std::move(saved);
                  }
                } nest(g, bail);
                const std::string loop = g.emit_counted(*x.plan, x.body, []() -> std::string {
                  spike_fail("bc counted fallback must bail");
                });
                fill_to(out, "(void)(%s);", {loop});
              },
              [&](const Bi::Block& x) {
                Block_ctx inner{x.block, &b, k, Cont::next};
                block(inner, out);
              },
              [&](const Bi::Tagged& x) {
                const std::string code = g.cc_run(x.term);
                out += g.unit_valued(x.term) ? g.discard_unit(code) : g.discard(code);
              },
              [&](const Bi::TaggedBind& x) {
                fill_to(out, "%s=%s;", {cname_of(x.binder), g.cc_run(x.term)});
                releases.push_back(cname_of(x.binder));
              },
          },
          items[k].item);
    }
    for (const std::string& r : releases) out += g.dec(r);
    // Raw locals of this block go out of C scope with it: later bails no longer write them.
    written.resize(written_at_entry);
    while (!members.empty()) members.pop_back();
    while (!entries.empty()) entries.pop_back();
  }
};

// The native-loop state the fast loop changes, given back on every exit.
struct Fast_loop_state {
  Generator& g;
  std::unordered_map<Sym, std::string> counters, longs;
  std::vector<std::pair<Sym, ArrayLocals>> arrays;
  std::unordered_set<Sym> names;
  std::vector<PrehoistedLoop> checks;
  int depth;
  explicit Fast_loop_state(Generator& gen)
      : g(gen),
        counters(gen.opened_counters),
        longs(gen.long_locals),
        arrays(gen.hoisted_arrays),
        names(gen.hoisted_names),
        checks(gen.published_checks),
        depth(gen.loop_depth) {}
  ~Fast_loop_state() {
    g.opened_counters = std::move(counters);
    g.long_locals = std::move(longs);
    g.hoisted_arrays = std::move(arrays);
    g.hoisted_names = std::move(names);
    g.published_checks = std::move(checks);
    g.loop_depth = depth;
  }
  Fast_loop_state(const Fast_loop_state&) = delete;
  Fast_loop_state& operator=(const Fast_loop_state&) = delete;
};

}  // namespace native_boolcond

std::string Generator::emit_boolcond(const C_loop::BoolCondPlan& plan, const Loop_text& fallback) {
  using namespace C_loop;
  using namespace native_boolcond;
  Boolcond_emitter e{*this, plan, fresh() + "_btw", fresh() + "_bend", {}, {}, {}};
  const std::string unit = C_emit::csing("Unit");
  std::string out = "({ /*zorv:bvloop*/ int _g=1;";
  // A unit binder's boxed variable holds Unit from the start: no bail has to write it.
  for (const std::string& t : plan.shadows)
    fill_to(out, "zorv %s=%s;",
            {t, std::binary_search(plan.unit_shadows.begin(), plan.unit_shadows.end(), t) ? unit : "0"});
  for (const RawLeaf& v : plan.raw_leaves)
    fill_to(out, "zorv %s=zorv_force(%s);_g&=IS_INT(%s);", {v.flag, cname_of(v.var), v.flag});
  for (const auto& [x, r] : plan.raw_cells) fill_to(out, "_g&=IS_INT(%s);", {cname_of(x)});
  for (const auto& [a, l] : plan.arrays) {
    const int code = static_cast<int>(l.flavour);
    fill_to(out, "zorv %s=zorv_force(%s);Cell* %s=0;int64_t %s=0;_g&=(TAGOF(%s)%s=TAG_ARRD);if(_g){%s=CELL(%s);%s=%s->f[0];%s}",
            {l.header, cname_of(a), l.cells, l.length, l.header, code == 1 ? "=" : "!", l.cells, l.header, l.length,
             l.cells, code == 2 ? fill("_g=zorv_arr_imm_all(%s);", {l.cells}) : std::string()});
  }
  for (size_t i = 0; i < plan.arrays.size(); ++i)
    for (size_t j = i + 1; j < plan.arrays.size(); ++j)
      fill_to(out, "_g&=(%s!=%s);", {plan.arrays[i].second.cells, plan.arrays[j].second.cells});
  out += "if(__builtin_expect(_g,1)){";
  {
    Fast_loop_state state(*this);
    // The boxed code of a bail reads the raw cells from their C locals.
    std::vector<std::unique_ptr<Scoped_name>> cells;
    for (const auto& [x, r] : plan.raw_cells) {
      fill_to(out, "int64_t %s=GET_INT(%s);", {r, cname_of(x)});
      opened_counters[x] = r;
      cells.push_back(std::make_unique<Scoped_name>(localized_cells, x));
    }
    for (const RawLeaf& v : plan.raw_leaves) {
      fill_to(out, "int64_t %s=GET_INT(%s);", {v.value, v.flag});
      long_locals[v.var] = v.value;
    }
    // Every raw cell birth of the body is declared here, so that a bail's write-back of it
    // is always defined.
    each_item(plan.body, [&](const BcItem& item) {
      if (const auto* x = std::get_if<Bi::IntBirth>(&item)) fill_to(out, "int64_t %s=0;", {x->local});
    });
    if (!plan.prehoisted.empty() || !plan.entry_checks.empty()) {
      out += "/*zorv:nest*/";
      auto raw_of = [&](Sym x) -> const std::string& {
        for (const auto& [c, r] : plan.raw_cells)
          if (c == x) return r;
        spike_fail("nest: entry-check for a non-open cell " + std::string(x.view()));
      };
      auto unbounded = [](const HullEnd& h) {
        return std::holds_alternative<End_base::Minus_inf>(h.base) || std::holds_alternative<End_base::Plus_inf>(h.base);
      };
      for (const EntryCheck& c : plan.entry_checks) {
        const std::string& r = raw_of(c.cell);
        if (!unbounded(c.hull.low)) fill_to(out, "_g&=(%s>=%s);", {r, hend_c(c.hull.low.base, c.hull.low.offset)});
        if (!unbounded(c.hull.high)) fill_to(out, "_g&=(%s<=%s);", {r, hend_c(c.hull.high.base, c.hull.high.offset)});
      }
      for (const PrehoistedLoop& p : plan.prehoisted) {
        std::vector<std::pair<Sym, std::string>> ranges;
        for (const auto& [x, h] : p.ranges) {
          const std::string t = fresh();
          fill_to(out, "zorv_iv %s=zorv_iv_r(%s,%s);_g&=zorv_iv_imm(%s);",
                  {t, hend_c(h.low.base, h.low.offset), hend_c(h.high.base, h.high.offset), t});
          ranges.emplace_back(x, t);
        }
        // A counter is the interval of its cell range, a raw name its value alone.
        auto tree = [&](const LoopExpr& x) {
          return interval_of(
              out, x,
              [&](const LoopExpr& l) -> std::string {
                if (const auto* c = std::get_if<Lx::Counter>(&l->desc)) {
                  for (const auto& [v, t] : ranges)
                    if (v == c->cell) return t;
                  spike_fail("nest: no cell range for " + std::string(c->cell.view()));
                }
                const std::string t = fresh();
                fill_to(out, "zorv_iv %s=zorv_iv_c(%s);", {t, std::get<Lx::Leaf>(l->desc).local});
                return t;
              },
              "nest: unresolved alias in a prehoisted tree");
        };
        for (const LoopGuard& gd : p.plan->guards) {
          const std::string t = tree(gd.e);
          if (!gd.array) continue;
          const ArrayLocals* l = find_array(plan.arrays, *gd.array);
          if (!l) l = find_array(p.plan->arrays, *gd.array);
          if (!l) spike_fail("nest: guarded array not hoisted " + std::string(gd.array->view()));
          fill_to(out, "_g&=zorv_iv_in(%s,%s);", {t, l->length});
        }
      }
      fill_to(out, "if(__builtin_expect(!_g,0)){goto %s;}", {e.btw});
    }
    hoisted_arrays.insert(hoisted_arrays.begin(), plan.arrays.begin(), plan.arrays.end());
    for (const auto& [a, l] : plan.arrays) hoisted_names.insert(a);
    ++loop_depth;
    published_checks = plan.prehoisted;
    std::string pre;
    const std::string c = e.cond(plan.cond, pre, [&] { return e.write_back() + "goto " + e.btw + ";"; });
    fill_to(out, "/*zorv:bvraw*/for(;;){%sif(!%s)break;", {pre, c});
    Block_ctx body{plan.body, nullptr, 0, Cont::loop_test};
    e.block(body, out);
    out += "}";
    for (const auto& [x, r] : plan.raw_cells) fill_to(out, "%s=MK_INT(%s);", {cname_of(x), r});
  }
  fill_to(out, "goto %s;/*zorv:bvbail*/%s", {e.bend, e.chains});
  fill_to(out, "}else{%s:;%s}%s:;%s; })", {e.btw, discard_unit(fallback()), e.bend, unit});
  return out;
}

}  // namespace zorv::C_backend
