// Computations and effect sequences: an effectful expression (a do-block, a world primitive,
// `once`, a native loop used as a value) becomes a packaged computation cell over a lifted
// C function, and a do-block's statements become one C statement expression, in direct style
// or, when the program handles effects, in monadic style through `zorv_bind`.
#include <algorithm>
#include <span>
#include <utility>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "optimiser/binding_audit.h"
#include "support/guard.h"

namespace zorv::C_backend {

namespace {

const CoreTerm& stmt_term(const CoreStmt& s) {
  return std::visit([](const auto& st) -> const CoreTerm& { return st.term; }, s);
}

bool pattern_binds(const CorePattern& p, Sym x) {
  for (Sym v : Core::pat_vars(p))
    if (v == x) return true;
  return false;
}

}  // namespace

std::string Generator::unit_singleton() const { return "S_" + C_emit::mangle("Unit"); }

// ---- free variables of a statement list ----------------------------------------------------------

NameSet Generator::free_effseq(const std::vector<CoreStmt>& stmts, size_t from) {
  // Built from the last statement backwards: each statement adds its term's free variables
  // after removing what it binds from the rest.
  NameSet out;
  for (size_t i = stmts.size(); i-- > from;) {
    const CoreStmt& s = stmts[i];
    if (const auto* l = std::get_if<Stmt::LetStmt>(&s)) out.erase(l->name);
    else if (const auto* b = std::get_if<Stmt::Bind>(&s))
      for (Sym v : Core::pat_vars(b->pattern)) out.erase(v);
    Name_set::add_all(out, free_of(stmt_term(s)));
  }
  return out;
}

bool Generator::free_in_rest(Sym x, const std::vector<CoreStmt>& stmts, size_t from) {
  for (size_t i = from; i < stmts.size(); ++i) {
    const CoreStmt& s = stmts[i];
    if (free_of(stmt_term(s)).count(x)) return true;
    if (const auto* l = std::get_if<Stmt::LetStmt>(&s); l && l->name == x) return false;
    if (const auto* b = std::get_if<Stmt::Bind>(&s); b && pattern_binds(b->pattern, x)) return false;
  }
  return false;
}

// ---- the computation builders ----------------------------------------------------------------

std::string Generator::mkcomp_prim(const Span& span, const CorePrim& p, const std::vector<std::string>& args) {
  const int n = static_cast<int>(args.size());
  const std::string key = Core::prim_name(p) + "/" + num(n);
  std::string f;
  if (const std::string* known = packaged_prims.find(key)) {
    f = *known;
  } else {
    f = fresh_lam();
    packaged_prims.insert(key, f);
    std::vector<std::string> params, names;
    for (int i = 0; i < n; ++i) {
      names.push_back("_a" + num(i));
      params.push_back("zorv _a" + num(i));
    }
    const std::string plist = params.empty() ? "void" : join(params, ",");
    std::string text;
    if (sw.rc_mode) {
      const auto consumes = C_ownership::prim_consumes(p);
      std::vector<std::string> call_args;
      std::string releases;
      for (int i = 0; i < n; ++i) {
        const std::string& a = names[static_cast<size_t>(i)];
        if (consumes(i)) {
          call_args.push_back(a);
        } else {
          call_args.push_back(fill("zorv_force(%s)", {a}));
          releases += fill("zorv_dec(%s);", {a});
        }
      }
      text = fill("static zorv %s(%s){ zorv _r=%s; %s return _r; }\n", {f, plist, cc_prim(span, p, call_args), releases});
    } else {
      text = fill("static zorv %s(%s){ return %s; }\n", {f, plist, cc_prim(span, p, names)});
    }
    add_lifted(f, n, std::move(text));
  }
  return mkcomp(f, args);
}

std::string Generator::mkcomp_once(const std::string& c) {
  const std::string f = fresh_lam();
  add_lifted(f, 2,
             fill("static zorv %s(zorv _cell, zorv _c){ if(!CELL(_cell)->f[0]){ CELL(_cell)->f[0]=zorv_run_comp(_c); "
                  "ZORV_LXR_WRITE_BARRIER(_cell, 0, CELL(_cell)->f[0]); } else zorv_dec(_c); return ({ zorv "
                  "_r=%s; zorv_dec(_cell); _r; }); }\n",
                  {f, inc("CELL(_cell)->f[0]")}));
  return mkcomp(f, {"zorv_ref_new(0)", c});
}

std::vector<Sym> Generator::packaged_captures(const NameSet& free, std::string_view what) {
  std::vector<Sym> caps;
  for (Sym x : free)
    if (!top_defs.count(x)) caps.push_back(x);
  std::sort(caps.begin(), caps.end());
  const std::string ending = " captured by a " + std::string(what);
  for (Sym x : caps)
    if (dbl_locals.count(x) || dbl_cells.count(x)) spike_fail("double local " + std::string(x.view()) + ending);
  for (Sym x : caps)
    if (fix_locals.count(x)) spike_fail("fix local " + std::string(x.view()) + ending);
  for (Sym x : caps)
    if (long_locals.count(x) || opened_counters.count(x)) spike_fail("raw long local " + std::string(x.view()) + ending);
  return caps;
}

std::string Generator::package(const std::vector<Sym>& caps, const std::function<std::string()>& body,
                               const std::function<void(const std::string&, const Capture_frame&)>& named,
                               const std::function<std::optional<std::string>(const Owned&)>& tail, bool held) {
  const std::string f = fresh_lam();
  // Past the runtime's eight captures they travel in one environment cell, read back at entry.
  const Capture_frame frame = capture_frame(caps, {});
  if (named) named(f, frame);
  if (tail) {
    Owned owned;
    for (Sym x : caps) owned.push_back(cname_of(x));
    if (auto code = tail(owned)) {
      add_lifted(f, frame.arity, fill("static zorv %s(%s){ %s%s }\n", {f, frame.params, frame.unpack, *code}));
      return mkcomp(f, frame.values);
    }
  }
  std::string releases;
  std::vector<std::string> captured;
  for (Sym x : caps) {
    releases += fill("zorv_dec(%s);", {cname_of(x)});
    captured.push_back(cname_of(x));
  }
  if (held && !captured.empty()) {
    // A throw from the body releases the captures (hold_frame).
    const auto [push, pop] = hold_frame(captured);
    add_lifted(f, frame.arity,
               fill("static zorv %s(%s){ %s%szorv _kret=%s; %s%s return _kret; }\n",
                    {f, frame.params, frame.unpack, push, body(), pop, releases}));
    return mkcomp(f, frame.values);
  }
  add_lifted(f, frame.arity,
             fill("static zorv %s(%s){ %szorv _kret=%s; %s return _kret; }\n", {f, frame.params, frame.unpack, body(), releases}));
  return mkcomp(f, frame.values);
}

std::string Generator::mkcomp_effseq(const std::vector<CoreStmt>& stmts) {
  const std::vector<Sym> caps = packaged_captures(free_effseq(stmts, 0), "packaged block");
  // The body block of the definition being compiled is known by name before it is compiled,
  // so that its own last statement may run it again (tail_block_run).
  auto named = [&](const std::string& f, const Capture_frame& frame) {
    if (!block_def || block_def->stmts != &stmts || frame.wide) return;
    Block_run run{f, {}};
    for (Sym x : caps) {
      auto p = std::find(block_def->params.begin(), block_def->params.end(), x);
      if (p == block_def->params.end()) return;
      run.params.push_back(static_cast<size_t>(p - block_def->params.begin()));
    }
    block_runs.emplace(block_def->name, std::move(run));
  };
  return package(
      caps, [&] { return cc_effseq(stmts); }, named,
      [&](const Owned& owned) { return uses_effects ? effseq_tail(owned, stmts, 0) : std::nullopt; },
      held_rest(stmts, 0));
}

void Generator::mark_block_tails(const CoreTerm& e) {
  Core::check_depth(e->span);
  const CoreTerm t = strip(e);
  if (std::holds_alternative<Kind::App>(t->kind)) block_tails.insert(t.get());
  else if (const auto* c = std::get_if<Kind::Case>(&t->kind))
    for (const CaseArm& a : c->arms) mark_block_tails(a.body);
  else if (const auto* m = std::get_if<Kind::CaseMulti>(&t->kind))
    for (const CaseRow& r : m->rows) mark_block_tails(r.body);
  else if (const auto* l = std::get_if<Kind::Let>(&t->kind))
    mark_block_tails(l->body);
  else if (const auto* r = std::get_if<Kind::LetRec>(&t->kind))
    mark_block_tails(r->body);
}

const Generator::Block_run* Generator::block_run_of(const CoreTerm& e) const {
  if (!block_tails.count(e.get())) return nullptr;
  const auto spine = Core::app_spine_onto({}, e);
  const auto* hv = std::get_if<Kind::Var>(&spine.first->kind);
  if (!hv || spine.second.empty()) return nullptr;
  auto run = block_runs.find(hv->name);
  auto a = top_arity.find(hv->name);
  if (run == block_runs.end() || a == top_arity.end() || a->second != static_cast<int>(spine.second.size()) ||
      worker_of(hv->name))
    return nullptr;
  return &run->second;
}

std::optional<std::string> Generator::tail_block_run(const Move_set& m, const CoreTerm& e, const Owned* owned) {
  const Block_run* run = block_run_of(e);
  if (!run) return std::nullopt;
  const auto spine = Core::app_spine_onto({}, e);
  // Every argument is evaluated, as the call would; those the block does not read are let go.
  std::string out = owned ? "" : "({";
  std::vector<std::string> temps;
  for (const CoreTerm& x : spine.second) {
    temps.push_back(fresh());
    fill_to(out, "zorv %s=%s;", {temps.back(), cc(x)});
  }
  std::vector<std::string> caps;
  for (size_t i : run->params) caps.push_back(temps[i]);
  if (sw.rc_mode) {
    for (size_t i = 0; i < temps.size(); ++i)
      if (std::find(run->params.begin(), run->params.end(), i) == run->params.end()) out += dec(temps[i]);
  }
  // The arguments took their own references: the names the caller moved in are let go.
  out += released_moves(m, e);
  // In tail position the caller's references go before the call, which is then its last act
  // (a jump): a block that runs itself again through its continuations keeps to one frame.
  if (owned)
    return out + fill("%sif(zorv_near()) return %s(%s); return %s;",
                      {dec_except(*owned, m), run->fn, join(caps, ","), mkcomp(run->fn, caps)});
  fill_to(out, "zorv_near()?%s(%s):%s;})", {run->fn, join(caps, ","), mkcomp(run->fn, caps)});
  return out;
}

std::string Generator::mkcomp_term(const CoreTerm& t) {
  const std::vector<Sym> caps = packaged_captures(free_of(t), "packaged loop");
  return package(caps, [&] { return cc_run(t); }, {}, {}, holds_on_throw() && may_throw(t));
}

// ---- statement sequences --------------------------------------------------------------------------

std::string Generator::cc_effseq(const std::vector<CoreStmt>& stmts) {
  return uses_effects ? cc_effseq_m(stmts, 0) : cc_effseq_direct(stmts, 0);
}

bool Generator::unit_valued(const CoreTerm& e) const {
  if (ty_all_immortal(e->node_type)) return true;
  const CoreTerm s = strip(e);
  if (ty_all_immortal(s->node_type)) return true;
  if (const auto* d = std::get_if<Kind::Do>(&s->kind)) return effseq_trailing_unit(d->stmts);
  const auto* p = C_loop::as_prim(s);
  return p && (C_loop::is_mut_op(p->prim, "writeRef") || C_loop::is_mut_op(p->prim, "setArr") ||
               C_loop::is_mut_op(p->prim, "swapArr"));
}

std::string Generator::comp_let(Sym x, const CoreTerm& e, const std::vector<CoreStmt>& stmts, size_t rest,
                                const Seq_k& k) {
  if (!free_in_rest(x, stmts, rest) && !Binding_audit::eval_performs(e)) return k(stmts, rest);
  const std::string value = cc(e);
  return let_local(cname_of(x), value, [&] { return k(stmts, rest); }, held_rest(stmts, rest));
}

std::string Generator::let_local(const std::string& cx, const std::string& value, const std::function<std::string()>& rest,
                                 bool held) {
  if (sw.rc_mode) {
    const std::string t = fresh();
    if (held) {
      const auto [push, pop] = hold_frame({cx});
      const std::string r = rest();
      return fill("({zorv %s=%s;%szorv %s=%s;%s%s%s;})", {cx, value, push, t, r, pop, dec(cx), t});
    }
    const std::string r = rest();
    return fill("({zorv %s=%s;zorv %s=%s;%s%s;})", {cx, value, t, r, dec(cx), t});
  }
  return fill("({zorv %s=%s;%s;})", {cx, value, rest()});
}

std::string Generator::effseq_let(const Stmt::LetStmt& l, const std::vector<CoreStmt>& stmts, size_t i, const Seq_k& next) {
  const Sym x = l.name;
  const CoreTerm& e = l.term;
  const std::string cx = cname_of(x);
  if (i + 1 == stmts.size()) {
    if (is_effectful_local(e) || Binding_audit::eval_performs(e))
      return fill("({zorv %s=%s;%s%s;})", {cx, cc(e), discard(cx), unit_singleton()});
    return unit_singleton();
  }
  if (is_effectful_local(e)) return comp_let(x, e, stmts, i + 1, next);
  const std::string value = cc(e);
  return let_local(cx, value, [&] { return next(stmts, i + 1); }, held_rest(stmts, i + 1));
}

std::string Generator::cc_effseq_direct(const std::vector<CoreStmt>& stmts, size_t from) {
  std::vector<std::string> levels;
  Restore<std::vector<std::string>*> own_levels(effseq_levels, &levels);
  const std::string top = effseq_direct_level(stmts, from);
  // levels holds the innermost level first: each level's mark takes the one pushed after it.
  std::string out;
  size_t size = top.size();
  for (const std::string& l : levels) size += l.size();
  out.reserve(size);
  std::vector<std::string_view> tails;
  std::string_view cur = top;
  size_t next = levels.size();
  for (;;) {
    const size_t at = cur.find(effseq_rest_mark);
    if (at == std::string_view::npos) break;
    if (next == 0) spike_fail("a direct sequence level holds a mark without a rest");
    out.append(cur.substr(0, at));
    tails.push_back(cur.substr(at + 1));
    cur = levels[--next];
  }
  if (next != 0) spike_fail("a direct sequence level dropped the rest of its block");
  out.append(cur);
  for (size_t k = tails.size(); k-- > 0;) out.append(tails[k]);
  return out;
}

std::string Generator::effseq_direct_rest(const std::vector<CoreStmt>& stmts, size_t from) {
  std::vector<std::string>* levels = effseq_levels;
  std::string level = effseq_direct_level(stmts, from);
  levels->push_back(std::move(level));
  return std::string(1, effseq_rest_mark);
}

std::string Generator::effseq_direct_level(const std::vector<CoreStmt>& stmts, size_t i) {
  const std::string unit = unit_singleton();
  if (i >= stmts.size()) return unit;
  const bool last = i + 1 == stmts.size();
  const CoreStmt& s = stmts[i];
  auto rest = [&] { return effseq_direct_rest(stmts, i + 1); };
  const std::span<const CoreStmt> after = std::span<const CoreStmt>(stmts).subspan(i + 1);
  auto run = [&](const CoreTerm& e) { return cc_run(Move_set{}, e); };
  auto lanes_ok = [&] { return sw.native_loops_on && !uses_effects; };
  // (set-up, double value, clean-up) bound to x as a raw double for the rest.
  auto dbl_block = [&](Sym x, const Triple& v) {
    const std::string cx = cname_of(x), t = fresh();
    Scoped_name in(dbl_locals, x);
    const std::string r = rest();
    return fill("({%sdouble %s=%s;%szorv %s=%s;%s;})", {v.pre, cx, v.expr, v.post, t, r, t});
  };

  if (const auto* l = std::get_if<Stmt::LetStmt>(&s)) {
    const CoreTerm& e = l->term;
    if (!last && !is_effectful_local(e) && lanes_ok() && (dbl_let_rhs(e) || dbl_lane_chain(e)) &&
        free_in_rest(l->name, stmts, i + 1) && dbl_localizable(l->name, after))
      return dbl_block(l->name, cc_dbl(Move_set{}, e));
    return effseq_let(*l, stmts, i, [this](const std::vector<CoreStmt>& ss, size_t j) { return effseq_direct_rest(ss, j); });
  }

  if (const auto* b = std::get_if<Stmt::Bind>(&s)) {
    const CorePattern& p = b->pattern;
    const CoreTerm& e = b->term;
    if (last) {
      if (sw.rc_mode) {
        const std::string t = fresh();
        const std::string value = run(e);
        std::string voids;
        for (Sym v : Core::pat_vars(p)) voids += fill("(void)%s;", {cname_of(v)});
        const std::string release = sw.rc_drop_elide_on && unit_valued(e) ? "" : dec(t);
        return fill("({zorv %s=%s;%s%s%s%s;})", {t, value, irref_binds(p, t), voids, release, unit});
      }
      return fill("({%s%s;})", {irref_binds(p, run(e)), unit});
    }
    const auto* pv = std::get_if<Pat::Var>(&p->desc);
    if (pv) {
      const Sym x = pv->binder.name;
      const std::string cx = cname_of(x);
      // A new Mut cell held in a C local for the statements that follow.
      const auto* np = C_loop::as_prim(strip(e));
      if (np && C_loop::is_mut_op(np->prim, "newRef") && np->args.size() == 1 && lanes_ok() &&
          is_mut_cell_name(x.view())) {
        const CoreTerm& init = np->args[0];
        if ((dbl_cell_init(init) || dbl_lane_chain(init)) && cell_localizable(x, after)) {
          Scoped_name local(localized_cells, x);
          Scoped_name raw(dbl_cells, x);
          const Triple v = cc_dbl(Move_set{}, init);
          const std::string t = fresh();
          const std::string r = rest();
          return fill("({%sdouble %s=%s;%szorv %s=%s;%s;})", {v.pre, cx, v.expr, v.post, t, r, t});
        }
        if (cell_localizable(x, after)) {
          Scoped_name local(localized_cells, x);
          return let_local(cx, prim_arg(Move_set{}, init), rest, held_rest(stmts, i + 1));
        }
      }
      // x <- do { ... }; x: the inner block is the whole block.
      if (i + 2 == stmts.size()) {
        const auto* line = std::get_if<Stmt::Line>(&stmts[i + 1]);
        const auto* y = line ? C_loop::as_var(strip(line->term)) : nullptr;
        const CoreTerm inner = strip(e);
        const auto* d = std::get_if<Kind::Do>(&inner->kind);
        if (y && y->name == x && d) return cc_effseq_direct(d->stmts, 0);
      }
      // A raw Int bind from the site plan of an enclosing native loop.
      if (sw.raw_loops_on) {
        if (auto plan = site_plan(e)) {
          std::optional<std::string> value;
          if (const auto* v = std::get_if<C_loop::Sp::Value>(&*plan); v && lx_ok(v->e)) value = lx_c(v->e);
          else if (const auto* st = std::get_if<C_loop::Sp::Step>(&*plan); st && lx_ok(st->e)) value = lx_c(st->e);
          else if (const auto* g = std::get_if<C_loop::Sp::Get>(&*plan); g && sw.arr_imm_guard_on && lx_ok(g->index))
            if (const C_loop::ArrayLocals* a = hoisted_array(g->array); a && a->flavour == C_loop::ArrayFlavour::Af_imm)
              value = fill("GET_INT(%s->f[1+(%s)])", {a->cells, lx_c(g->index)});
          if (value && dbl_localizable(x, after)) {
            Scoped_c_name held(long_locals, x, cx);
            return fill("({int64_t %s=%s;%s;})", {cx, *value, rest()});
          }
        }
      }
      // A Double bind held as a raw double for the rest.
      if (lanes_ok() && (dbl_bind_rhs(e) || dbl_lane_chain(e)) && free_in_rest(x, stmts, i + 1) &&
          dbl_localizable(x, after))
        return dbl_block(x, dbl_bind_value(e));
    }
    if (sw.rc_mode) {
      const std::string t1 = fresh(), t2 = fresh();
      const std::string value = run(e);
      const std::string binds = irref_binds(p, t1);
      const std::string release = sw.rc_drop_elide_on && unit_valued(e) ? "" : dec(t1);
      if (!release.empty() && held_rest(stmts, i + 1)) {
        const auto [push, pop] = hold_frame({t1});
        const std::string r = rest();
        return fill("({zorv %s=%s;%s%szorv %s=%s;%s%s%s;})", {t1, value, binds, push, t2, r, pop, release, t2});
      }
      const std::string r = rest();
      return fill("({zorv %s=%s;%szorv %s=%s;%s%s;})", {t1, value, binds, t2, r, release, t2});
    }
    const std::string binds = irref_binds(p, run(e));
    return fill("({%s%s;})", {binds, rest()});
  }

  const CoreTerm& e = std::get<Stmt::Line>(s).term;
  const CoreTerm bare = strip(e);
  if (last) {
    const auto* p = std::get_if<Kind::Prim>(&bare->kind);
    bool in_place = false;
    if (p) {
      in_place = world_prim(p->prim) || C_loop::is_basic(p->prim, Prim::Op::loopWhile) ||
                 C_loop::is_basic(p->prim, Prim::Op::forList);
      if (C_loop::is_basic(p->prim, Prim::Op::runMut) && p->args.size() == 1 &&
          std::holds_alternative<Kind::Lam>(strip(p->args[0])->kind))
        in_place = true;
    }
    return in_place ? run(e) : cc(e);
  }
  if (const auto* d = std::get_if<Kind::Do>(&bare->kind); d && effseq_trailing_unit(d->stmts)) {
    const std::string r = rest();
    return fill("({%s%s;})", {discard_unit(cc_effseq_direct(d->stmts, 0)), r});
  }
  const std::string r = rest();
  const std::string value = run(e);
  return fill("({%s%s;})", {unit_valued(e) ? discard_unit(value) : discard(value), r});
}

const C_loop::ArrayLocals* Generator::hoisted_array(Sym a) const {
  return C_loop::find_array(hoisted_arrays, a);
}

Triple Generator::dbl_bind_value(const CoreTerm& e) {
  const CoreTerm s = strip(e);
  const auto* p = C_loop::as_prim(s);
  if (p && C_loop::is_mut_op(p->prim, "readRef") && p->args.size() == 1)
    if (const auto* c = C_loop::as_var(strip(p->args[0]))) return Triple{"", cname_of(c->name), ""};
  if (p && C_loop::is_mut_op(p->prim, "getArr") && p->args.size() == 2) {
    if (auto plan = site_plan(e)) {
      const auto* g = std::get_if<C_loop::Sp::Get>(&*plan);
      if (g && lx_ok(g->index))
        if (const C_loop::ArrayLocals* a = hoisted_array(g->array)) {
          if (a->flavour == C_loop::ArrayFlavour::Af_dbl) return Triple{"", fill("%s[%s]", {a->elems, lx_c(g->index)}), ""};
          return Triple{"", fill("DBLV(zorv_force(%s->f[1+(%s)]))", {a->cells, lx_c(g->index)}), ""};
        }
    }
    const Triple arr = raw_operand(Move_set{}, p->args[0]);
    if (auto ix = lane_site(p->args[1]))
      return Triple{arr.pre, fill("zorv_marr_get_d_ix(%s,%s)", {arr.expr, *ix}), arr.post};
    const Triple idx = raw_operand(Move_set{}, p->args[1]);
    return Triple{arr.pre + idx.pre, fill("zorv_marr_get_d(%s,%s)", {arr.expr, idx.expr}), idx.post + arr.post};
  }
  if (!dbl_let_rhs(e) && !dbl_lane_chain(e)) spike_fail("dbl_bind_rhs shape drifted from its emission arm");
  return cc_dbl(Move_set{}, e);
}

// A local definition of a block that delays a resume (`let r = delay (resume m)`, as the
// unoptimised Core keeps `r = resume m`) whose value the next statement that runs something
// (past other delayed definitions) forces on every path: taking the value here resumes at the
// same point, as nothing runs between the two, so it is sequenced like `r <- resume m`. The term under the delay, or null.
const CoreTerm* Generator::awaited_delayed_resume(const Resumes& rs, const std::vector<CoreStmt>& stmts, size_t i) {
  auto delayed = [&](size_t j) -> const Kind::Delay* {
    const auto* l = std::get_if<Stmt::LetStmt>(&stmts[j]);
    if (!l) return nullptr;
    CoreTerm e = l->term;
    while (const auto* a = std::get_if<Kind::Annot>(&e->kind)) e = a->term;
    return std::get_if<Kind::Delay>(&e->kind);
  };
  const Kind::Delay* d = delayed(i);
  if (!d || i + 1 >= stmts.size() || !vis_resume(rs, d->term)) return nullptr;
  // Local definitions that delay their values run nothing: the first other statement forces.
  size_t j = i + 1;
  while (j + 1 < stmts.size() && delayed(j)) ++j;
  const CoreTerm& next = std::visit([](const auto& x) -> const CoreTerm& { return x.term; }, stmts[j]);
  const Sym name = std::get<Stmt::LetStmt>(stmts[i]).name;
  // What the statement forces, and what the delayed definitions between force when it
  // forces them (`s = r * 2` then `s + x`), the later first.
  NameSet forced = Binding_audit::demanded(binding_ctx.arities, next);
  for (size_t k = j; k-- > i + 1;) {
    const auto& l = std::get<Stmt::LetStmt>(stmts[k]);
    if (forced.count(l.name))
      for (Sym x : Binding_audit::demanded(binding_ctx.arities, delayed(k)->term)) forced.insert(x);
  }
  return forced.count(name) ? &d->term : nullptr;
}

namespace {

// Whether pattern p binds a name of ns.
bool binds_any(const CorePattern& p, const NameSet& ns) {
  return std::visit(
      [&](const auto& d) -> bool {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Pat::Var>) return ns.count(d.binder.name) != 0;
        else if constexpr (std::is_same_v<D, Pat::As>) return ns.count(d.name) != 0 || binds_any(d.pattern, ns);
        else if constexpr (std::is_same_v<D, Pat::Con>) {
          for (const CorePattern& a : d.args)
            if (binds_any(a, ns)) return true;
          return false;
        } else if constexpr (std::is_same_v<D, Pat::Succ>) return binds_any(d.pred, ns);
        else if constexpr (std::is_same_v<D, Pat::Cons>) return binds_any(d.head, ns) || binds_any(d.tail, ns);
        else if constexpr (std::is_same_v<D, Pat::Annot>) return binds_any(d.pattern, ns);
        else return false;
      },
      p->desc);
}

}  // namespace

// A clause's local definition of its resume's value (`r = resume m`: a letrec around the
// clause's block, or a statement of it that delays the resume) is computed when r is first
// needed, which may be past statements that run other things (`x <- other; r + x`). The
// definition, with the delayed definitions after it that use it (`s = r * 2`), is moved down
// to just before the first other statement that names one of them, where
// awaited_delayed_resume can sequence it when that statement forces r; a delayed value is
// the same wherever it is defined, so nothing else changes. The body itself when there is
// nothing to move.
CoreTerm Generator::delayed_resumes_sunk(Sym resume, const CoreTerm& body) {
  const Resumes rs{resume};
  auto strip_annot = [](CoreTerm e) {
    while (const auto* a = std::get_if<Kind::Annot>(&e->kind)) e = a->term;
    return e;
  };
  auto resume_call = [&](const CoreTerm& e) {
    const auto* app = std::get_if<Kind::App>(&strip_annot(e)->kind);
    return app && vis_resume(rs, e);
  };
  // The block, with the letrecs of one binding around it (`r = resume m`, `s = r * 2`) made its
  // first statements when one of them is the resume's value.
  std::vector<CoreStmt> stmts;
  const TermNode* block = nullptr;
  CoreTerm t = strip_annot(body);
  bool peeled_resume = false;
  while (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) {
    if (r->bindings.size() != 1) return body;
    const CoreBinding& b = r->bindings[0];
    // A local function keeps its letrec.
    if (free_of(b.rhs).count(b.name) || std::holds_alternative<Kind::Lam>(strip_annot(b.rhs)->kind)) return body;
    peeled_resume = peeled_resume || resume_call(b.rhs);
    stmts.push_back(Stmt::LetStmt{b.name, make_rc<TermNode>(Kind::Delay{b.rhs}, b.rhs->span, b.rhs->node_type)});
    t = strip_annot(r->body);
  }
  const auto* d = std::get_if<Kind::Do>(&t->kind);
  if (!d || (!stmts.empty() && !peeled_resume)) return body;
  stmts.insert(stmts.end(), d->stmts.begin(), d->stmts.end());
  block = t.get();
  const bool peeled = peeled_resume;
  auto delayed_def = [&](const CoreStmt& st) -> const Kind::Delay* {
    const auto* l = std::get_if<Stmt::LetStmt>(&st);
    return l ? std::get_if<Kind::Delay>(&strip_annot(l->term)->kind) : nullptr;
  };
  bool moved = false;
  for (size_t i = 0; i < stmts.size(); ++i) {
    const Kind::Delay* dl = delayed_def(stmts[i]);
    if (!dl || !resume_call(dl->term)) continue;
    // The definition and the delayed definitions after it that use its value (`s = r * 2`),
    // moved together; names: theirs, needs: what their terms use.
    std::vector<size_t> group{i};
    NameSet names{std::get<Stmt::LetStmt>(stmts[i]).name};
    NameSet needs = free_of(dl->term);
    size_t j = i + 1;
    bool clear = true;
    for (; j < stmts.size() && clear; ++j) {
      const CoreTerm& tj = std::visit([](const auto& x) -> const CoreTerm& { return x.term; }, stmts[j]);
      const NameSet& fj = free_of(tj);
      bool uses = false;
      for (Sym x : names) uses = uses || fj.count(x) != 0;
      if (uses) {
        if (!delayed_def(stmts[j])) break;
        group.push_back(j);
        names.insert(std::get<Stmt::LetStmt>(stmts[j]).name);
        for (Sym x : fj) needs.insert(x);
        continue;
      }
      // A statement that binds a name the moved definitions use keeps them above it.
      if (const auto* lj = std::get_if<Stmt::LetStmt>(&stmts[j]); lj && (needs.count(lj->name) || names.count(lj->name)))
        clear = false;
      if (const auto* bj = std::get_if<Stmt::Bind>(&stmts[j]); bj && (binds_any(bj->pattern, needs) || binds_any(bj->pattern, names)))
        clear = false;
      if (!clear) break;
    }
    if (!clear || j >= stmts.size()) continue;
    // Already just above the statement that uses them.
    if (group.size() == j - i) continue;
    std::vector<CoreStmt> taken;
    for (size_t g : group) taken.push_back(stmts[g]);
    for (size_t g = group.size(); g-- > 0;) stmts.erase(stmts.begin() + static_cast<std::ptrdiff_t>(group[g]));
    const size_t at = j - group.size();
    stmts.insert(stmts.begin() + static_cast<std::ptrdiff_t>(at), taken.begin(), taken.end());
    moved = true;
  }
  if (!moved && !peeled) return body;
  return keep(make_rc<TermNode>(Kind::Do{std::move(stmts)}, block->span, block->node_type));
}

// The term of a clause block's statement that resumes, sequenced in its place; null when the
// statement does not resume (or is not of a clause's block).
const CoreTerm* Generator::clause_block_resume_term(const std::vector<CoreStmt>& stmts, size_t i) {
  const auto cb = clause_blocks.find(&stmts);
  if (cb == clause_blocks.end() || i >= stmts.size()) return nullptr;
  const CoreTerm& t = std::visit([](const auto& x) -> const CoreTerm& { return x.term; }, stmts[i]);
  if (vis_resume(cb->second.rs, t)) return &t;
  return awaited_delayed_resume(cb->second.rs, stmts, i);
}

bool Generator::clause_block_resumes(const std::vector<CoreStmt>& stmts, size_t i) {
  return clause_block_resume_term(stmts, i) != nullptr;
}

std::string Generator::cc_effseq_m(const std::vector<CoreStmt>& stmts, size_t i) {
  if (i >= stmts.size()) return unit_singleton();
  const bool last = i + 1 == stmts.size();
  const CoreStmt& s = stmts[i];
  if (const CoreTerm* resumed = clause_block_resume_term(stmts, i)) {
    // A statement of a clause's block that resumes: the sequenced resume, bound to the rest
    // (a local definition's name bound to its value as a bind's would be). Its case arms come
    // back to cc_q too, so that an arm's resume is sequenced as well.
    const Seq_scope scope = clause_blocks.at(&stmts);
    const CoreTerm t = *resumed;
    seq_scopes.push_back(scope);
    mark_seq(seq_scopes.size() - 1, t);
    std::string q;
    cc_seq_to(q, Move_set{}, scope, t);
    const auto* l = std::get_if<Stmt::LetStmt>(&s);
    if (last && !l) return q;
    const auto* b = std::get_if<Stmt::Bind>(&s);
    std::optional<CorePattern> p;
    if (b) p = b->pattern;
    else if (l) p = Core::mk_pat(Pat::Var{Core::fab(l->name)}, t->span);
    return fill("zorv_bind(%s,%s)", {q, cc_cont(p, stmts, i + 1)});
  }
  if (const auto* l = std::get_if<Stmt::LetStmt>(&s))
    return effseq_let(*l, stmts, i, [this](const std::vector<CoreStmt>& ss, size_t j) { return cc_effseq_m(ss, j); });
  if (const auto* b = std::get_if<Stmt::Bind>(&s)) {
    if (auto st = bound_state_handle(stmts, i)) return cc_handle_state(Move_set{}, st->last, *st->handle, st->st0);
    return bind_statement(b->term, b->pattern, stmts, i + 1);
  }
  const CoreTerm& e = std::get<Stmt::Line>(s).term;
  if (last) {
    if (!direct_handlers || !sw.tail_block_on) return cc(e);
    // The marks hold while e is compiled, and only then.
    Restore<std::unordered_set<const TermNode*>> marks(block_tails, {});
    mark_block_tails(e);
    return cc(e);
  }
  return bind_statement(e, std::nullopt, stmts, i + 1);
}

Generator::Stmt_op Generator::stmt_op(const CoreTerm& t) {
  CoreTerm e = t;
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&e->kind)) e = a->term;
    else if (const auto* d = std::get_if<Kind::Delay>(&e->kind)) e = d->term;
    else break;
  }
  const auto* p = std::get_if<Kind::Prim>(&e->kind);
  // An operation without arguments named at top level (`s <- get`) is performed afresh here
  // when a state handler may answer it, rather than copied from the top-level node.
  if (const auto* x = std::get_if<Kind::Var>(&strip(e)->kind); x && direct_handlers) {
    if (auto d = top_defs.find(x->name); d != top_defs.end()) {
      const CoreTerm rhs = strip(d->second);
      const auto* q = std::get_if<Kind::Prim>(&rhs->kind);
      if (q && q->args.empty() && std::holds_alternative<Prim::Perform>(q->prim) && !world_prim(q->prim)) {
        e = rhs;
        p = q;
      }
    }
  }
  const bool fresh_op = p && uses_effects && std::holds_alternative<Prim::Perform>(p->prim) && !world_prim(p->prim);
  return Stmt_op{e, fresh_op ? p : nullptr};
}

std::string Generator::answered_value(const Stmt_op& op) {
  Restore<const CorePrim*> answered(answered_perform, &op.prim->prim);
  return cc(Move_set{}, op.e);
}

// `t >>= \pattern -> the statements from `from``. An operation performed by the statement
// itself is a node that nothing else holds: the runtime sets its continuation in place
// (zorv_bind_op) instead of copying it as it must a node that came from elsewhere (a
// top-level operation, a variable).
std::string Generator::bind_statement(const CoreTerm& t, const std::optional<CorePattern>& pattern,
                                      const std::vector<CoreStmt>& stmts, size_t from) {
  const Stmt_op op = stmt_op(t);
  if (op.prim && direct_handlers) {
    // A state handler may answer the operation where it is performed (zorv_perform_d): the
    // rest of the block is then called at once, with no closure and no node.
    const std::string value = answered_value(op);
    const Cont_parts k = cont_parts(pattern, stmts, from);
    const std::string v = fresh();
    std::vector<std::string> direct = k.values;
    direct.push_back(v);
    return fill("({zorv %s=%s;zorv_answered==1?%s(%s):zorv_bind_d(%s,%s);})",
                {v, value, k.fn, join(direct, ","), v, build_clos_owned(k.fn, k.arity, k.values)});
  }
  // The value first, then the continuation: the order the names they make are drawn in.
  const std::string value = op.prim ? cc(Move_set{}, op.e) : cc_run(Move_set{}, t);
  return fill(op.prim ? "zorv_bind_op(%s,%s)" : "zorv_bind(%s,%s)", {value, cc_cont(pattern, stmts, from)});
}

// The same bind ending a function that owns `owned`, when a state handler may answer the
// operation: the rest of the block is then the function's last call, with the owned names it
// captures handed over as they are and the others released first, so that a block running
// one operation after another keeps to one C frame.
std::optional<std::string> Generator::bind_tail(const Owned& owned, const CoreTerm& t,
                                                const std::optional<CorePattern>& pattern,
                                                const std::vector<CoreStmt>& stmts, size_t from) {
  const Stmt_op op = stmt_op(t);
  if (!op.prim || !direct_handlers) return std::nullopt;
  const std::string value = answered_value(op);
  const Cont_parts k = cont_parts(pattern, stmts, from, true);
  const std::string v = fresh(), c = fresh();
  Move_set moved;
  std::vector<std::string> direct;
  for (size_t i = 0; i < k.values.size(); ++i) {
    const bool own = !k.wide && std::find(owned.begin(), owned.end(), k.caps[i]) != owned.end();
    if (own && moved.insert(k.caps[i]).second) direct.push_back(k.caps[i]);
    else direct.push_back(k.values[i]);
  }
  // A value no pattern binds is let go here, where the clause that answered it may have been
  // inlined (an operation answering the unit then releases nothing), and the rest gets 0 for
  // it (its closure lets the value of a node go itself).
  direct.push_back(pattern ? v : "0");
  const std::string drop = pattern ? "" : fill("zorv_dec(%s);", {v});
  return fill("zorv %s=%s;if(zorv_answered==1){%s%sreturn %s(%s);}{zorv %s=%s;%sreturn zorv_bind_d(%s,%s);}",
              {v, value, drop, dec_except(owned, moved), k.fn, join(direct, ","), c,
               build_clos_owned(k.clos_fn, k.arity, k.values), dec_except(owned, {}), v, c});
}

std::optional<std::string> Generator::effseq_tail(const Owned& owned, const std::vector<CoreStmt>& stmts, size_t i) {
  if (!sw.rc_mode || !direct_handlers || i >= stmts.size()) return std::nullopt;
  const CoreStmt& s = stmts[i];
  if (clause_block_resumes(stmts, i)) return std::nullopt;
  if (const auto* b = std::get_if<Stmt::Bind>(&s)) {
    if (bound_state_handle(stmts, i)) return std::nullopt;
    return bind_tail(owned, b->term, b->pattern, stmts, i + 1);
  }
  const auto* line = std::get_if<Stmt::Line>(&s);
  if (!line) return std::nullopt;
  if (i + 1 < stmts.size()) return bind_tail(owned, line->term, std::nullopt, stmts, i + 1);
  // The last statement: only when a call in its tail positions runs a block.
  if (!sw.tail_block_on) return std::nullopt;
  Restore<std::unordered_set<const TermNode*>> marks(block_tails, {});
  mark_block_tails(line->term);
  std::function<bool(const CoreTerm&)> runs = [&](const CoreTerm& e) {
    const CoreTerm t = strip(e);
    if (std::holds_alternative<Kind::App>(t->kind)) return block_run_of(t) != nullptr;
    if (const auto* c = std::get_if<Kind::Case>(&t->kind))
      return std::any_of(c->arms.begin(), c->arms.end(), [&](const CaseArm& a) { return runs(a.body); });
    if (const auto* m = std::get_if<Kind::CaseMulti>(&t->kind))
      return std::any_of(m->rows.begin(), m->rows.end(), [&](const CaseRow& r) { return runs(r.body); });
    if (const auto* l = std::get_if<Kind::Let>(&t->kind)) return runs(l->body);
    if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) return runs(r->body);
    return false;
  };
  if (!runs(line->term)) return std::nullopt;
  return cc_tail(owned, line->term);
}

}  // namespace zorv::C_backend
