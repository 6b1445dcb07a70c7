// The mutable-region runner: a computation term performed in place, its C expression having
// the computation's result as its value. Regions, Mut cells (also those held in C locals by
// the sequence compiler or the loop emitters), array operations, region-local cases,
// do-blocks, world primitives and the two loop primitives avoid the computation cell; any
// other computation is packaged as usual and run with zorv_run_comp.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "support/guard.h"

namespace zorv::C_backend {

namespace {

// The lambda of a term (annotations stripped), when it is one.
const Kind::Lam* as_lam(const CoreTerm& t) { return std::get_if<Kind::Lam>(&Generator::strip(t)->kind); }

// A lambda whose parameter does not occur in its body: a loop's condition or body thunk.
const CoreTerm* thunk_of(const Generator& g, const CoreTerm& t) {
  // The result points into the term itself, so the term must outlive it. A lambda that does use
  // its parameter yields null, because its body cannot be emitted without binding that name.
  const Kind::Lam* l = as_lam(t);
  if (!l || g.free_of(l->body).count(l->binder.name)) return nullptr;
  return &l->body;
}

}  // namespace

// Returns one C expression, often a GNU statement expression, that performs the term when it is
// evaluated. Annotations and delays are peeled first, then each known form is tried. A form that
// fails its conditions goes to the fallback, which compiles the whole term afresh, so a branch
// must decide before it emits anything.
std::string Generator::cc_run(const Move_set& m, const CoreTerm& t) {
  Core::check_depth(t->span);
  const std::string unit = unit_singleton();
  // A lambda rather than a string, so that cc compiles the term only on the paths that take the
  // fallback.
  auto fallback = [&] { return fill("zorv_run_comp(%s)", {cc(m, t)}); };

  if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) return cc_run(m, a->term);
  if (const auto* d = std::get_if<Kind::Delay>(&t->kind)) return cc_run(m, d->term);

  if (const auto* l = std::get_if<Kind::Let>(&t->kind)) {
    // A Double let held as a raw double while the body runs.
    if (sw.native_loops_on && !uses_effects && m.empty() && !is_effectful_local(l->rhs) &&
        (dbl_let_rhs(l->rhs) || dbl_lane_chain(l->rhs)) && free_of(l->body).count(l->name) &&
        dbl_run_ok(true, l->name, l->body)) {
      // The right-hand side is compiled before the name enters dbl_locals, and the name leaves it
      // at the end of the inner block, so just the body sees it as a raw double. The body gets an
      // empty move set, which loses nothing because this branch requires m to be empty.
      const Triple v = cc_dbl(m, l->rhs);
      std::string body;
      {
        Scoped_name raw(dbl_locals, l->name);
        body = cc_run(Move_set{}, l->body);
      }
      const std::string tv = fresh();
      // v.post stands after the double is initialised and before the body: the operands that
      // v.expr reads must last until then, and the body needs only the raw value.
      return fill("({%sdouble %s=%s;%szorv %s=%s;%s;})", {v.pre, cname_of(l->name), v.expr, v.post, tv, body, tv});
    }
    return fallback();
  }

  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    if (!sw.run_case_on || uses_effects) return fallback();
    std::string out = "/*zorv:runcase*/";
    cc_case(out, m, c->scrutinee, c->arms, true);
    return out;
  }
  if (const auto* c = std::get_if<Kind::CaseMulti>(&t->kind)) {
    if (!sw.run_case_on || uses_effects) return fallback();
    std::string out = "/*zorv:runcase*/";
    if (sw.rc_mode) cc_case_multi_rc(out, m, true, c->scrutinees, c->rows);
    else cc_case_multi(out, m, c->scrutinees, c->rows, true);
    return out;
  }
  if (const auto* d = std::get_if<Kind::Do>(&t->kind)) return fill("zorv_run_comp(%s)", {cc_effseq(d->stmts)});

  const auto* p = std::get_if<Kind::Prim>(&t->kind);
  if (!p) return fallback();
  const auto& args = p->args;

  // The region parameter carries no data. When the body does not mention it the body runs
  // directly; otherwise it is bound to the unit value.
  if (C_loop::is_basic(p->prim, Prim::Op::runMut) && args.size() == 1 && !uses_effects) {
    if (const Kind::Lam* l = as_lam(args[0])) {
      if (!free_of(l->body).count(l->binder.name)) return cc_run(m, l->body);
      const std::string r = cname_of(l->binder.name), tv = fresh();
      const std::string body = cc_run(m, l->body);
      // The body's result is saved in a temporary so that the parameter can be released after its
      // last use and before the result is handed on.
      return fill("({zorv %s=%s;zorv %s=%s;%s%s;})", {r, unit, tv, body, dec(r), tv});
    }
    return fallback();
  }

  // An empty answer from cc_run_mut means that the operation has no in-place form at this site,
  // not that it failed; the operation is then packaged like any other computation.
  if (const auto* e = std::get_if<Prim::Perform>(&p->prim); e && e->effect.view() == "Mut") {
    if (auto code = cc_run_mut(m, t, e->op.view(), args)) return *code;
    return fallback();
  }

  const bool while_loop = C_loop::is_basic(p->prim, Prim::Op::loopWhile);
  if (while_loop || C_loop::is_basic(p->prim, Prim::Op::forList)) {
    if (args.size() != 2) spike_fail("loop prim arity");
    // The lowered term comes straight back to cc_run under the same switches, so lower_loop must
    // not answer with a loop primitive at its root, or this would recurse without end.
    if (uses_effects || !sw.native_loops_on) return cc_run(m, lower_loop(t));
    if (!while_loop) return for_list_loop(m, args[0], args[1]);
    // With both thunks known, condition and body are emitted inline. If either is an unknown
    // function or uses its parameter, both are compiled as closures and applied on each turn.
    const CoreTerm* cond = thunk_of(*this, args[0]);
    const CoreTerm* body = thunk_of(*this, args[1]);
    if (cond && body) return native_loop(Loop_desc{*cond, *body});
    return general_while(m, args[0], args[1]);
  }

  if (world_prim(p->prim)) return cc_prim_managed(t->span, m, p->prim, args);
  return fallback();
}

// ---- operations on Mut cells and arrays -------------------------------------------------------

std::optional<std::string> Generator::cc_run_mut(const Move_set& m, const CoreTerm& t, std::string_view op,
                                                 const std::vector<CoreTerm>& args) {
  const std::string unit = unit_singleton();
  // Null when the first argument is not a plain variable. The cell operations below need a name,
  // since the tables of localized cells are keyed by it.
  const auto* r = args.empty() ? nullptr : C_loop::as_var(strip(args[0]));

  // The representation of the cell decides the read: a raw counter is boxed as an immediate, a raw
  // double is boxed anew, and a cell held as an ordinary value gives out a new reference while the
  // C local keeps its own.
  if (op == "readRef" && args.size() == 1 && r) {
    if (auto it = opened_counters.find(r->name); it != opened_counters.end()) return fill("MK_INT(%s)", {it->second});
    if (dbl_cells.count(r->name)) return fill("zorv_dbl(%s)", {cname_of(r->name)});
    if (localized_cells.count(r->name)) return inc(cname_of(r->name));
    return std::nullopt;
  }

  if (op == "writeRef" && args.size() == 2 && r) {
    const std::string cr = cname_of(r->name);
    const CoreTerm& v = args[1];
    if (auto it = opened_counters.find(r->name); it != opened_counters.end()) {
      const std::string& ctr = it->second;
      const auto plan = site_plan(t);
      // Only the sign of the step is read: for a counter k, a step of -1 gives k=k-1L and a step
      // of 1 gives k=k+1L.
      if (const auto* s = plan ? std::get_if<C_loop::Sp::Ctr_step>(&*plan) : nullptr; s && s->cell == r->name)
        return fill("({%s=%s%s1L;%s;})", {ctr, ctr, s->step < 0 ? "-" : "+", unit});
      // The counter is set from another variable. If that one is already a raw long its local is
      // copied; otherwise its value is forced and unboxed.
      if (const auto* s = plan ? std::get_if<C_loop::Sp::Imm_step>(&*plan) : nullptr; s && s->cell == r->name) {
        if (long_locals.count(s->root)) return fill("({%s=%s;%s;})", {ctr, long_local_name(s->root), unit});
        return fill("({%s=GET_INT(zorv_force(%s));%s;})", {ctr, cname_of(s->root), unit});
      }
      // An opened counter lives only in its raw local, so a write of a shape the plan does not
      // describe has no correct translation here. Compilation stops rather than let planner and
      // emitter disagree.
      spike_fail("raw counter write drifted: " + std::string(r->name.view()));
    }
    if (dbl_cells.count(r->name)) {
      const Triple d = cc_dbl(m, v);
      return fill("({%s%s=%s;%s%s;})", {d.pre, cr, d.expr, d.post, unit});
    }
    if (localized_cells.count(r->name)) {
      // Values of an all-immortal type need no release, so the old one can be overwritten
      // directly. The type is looked up both on the node and beneath its annotations, as either
      // may carry it.
      const bool immortal = ty_all_immortal(v->node_type) || ty_all_immortal(strip(v)->node_type);
      const std::string release = sw.rc_bool_cell_elide_on && immortal ? "" : dec(cr);
      const std::string tv = fresh();
      const std::string value = prim_arg(m, v);
      // The new value is computed before the old one is released, because its expression may read
      // this very cell, as in writing back a function of the current contents.
      return fill("({zorv %s=%s;%s%s=%s;%s;})", {tv, value, release, cr, tv, unit});
    }
    return std::nullopt;
  }

  if (op == "getArr" && args.size() == 2) {
    const auto plan = site_plan(t);
    const auto* g = plan ? std::get_if<C_loop::Sp::Get>(&*plan) : nullptr;
    // The fast read needs three things: a plan for this site, an index expressible in raw C, and
    // an array whose locals an enclosing loop has hoisted. Without any one of them the read is
    // packaged.
    if (!g || !lx_ok(g->index)) return std::nullopt;
    const C_loop::ArrayLocals* a = hoisted_array(g->array);
    if (!a) return std::nullopt;
    const std::string ix = lx_c(g->index);
    // In a boxed array field 0 holds the length, so element 0 is f[1]. A plain element gains a
    // reference for the reader, a raw double is boxed, and an immediate needs no counting.
    switch (a->flavour) {
      case C_loop::ArrayFlavour::Af_plain: return fill("zorv_inc(%s->f[1+(%s)])", {a->cells, ix});
      case C_loop::ArrayFlavour::Af_dbl: return fill("zorv_dbl(%s[%s])", {a->elems, ix});
      case C_loop::ArrayFlavour::Af_imm: return fill("(%s->f[1+(%s)])", {a->cells, ix});
    }
    spike_fail("Sp_get vanished");
  }

  if (op == "setArr" && args.size() == 3) {
    const CoreTerm &arr = args[0], &i = args[1], &v = args[2];
    const auto plan = site_plan(t);
    const auto* s = plan ? std::get_if<C_loop::Sp::Set>(&*plan) : nullptr;
    // Null also when the plan is missing or the index has no raw form. That does not yet rule out
    // a direct store: a raw double value has a form below that tests the array's layout at run
    // time.
    const C_loop::ArrayLocals* a = s && lx_ok(s->index) ? hoisted_array(s->array) : nullptr;
    if (!uses_effects && (setarr_lane_value(v) || dbl_lane_chain(v))) {
      const Triple d = cc_dbl(m, v);
      if (a) {
        const std::string ix = lx_c(s->index);
        if (a->flavour == C_loop::ArrayFlavour::Af_dbl)
          return fill("({%sdouble _d=%s;%s %s[%s]=_d;%s;})", {d.pre, d.expr, d.post, a->elems, ix, unit});
        return fill(
            "({int64_t _i=%s; %sdouble _d=%s;%s zorv _o=%s->f[1+_i]; %s->f[1+_i]=zorv_dbl(_d); zorv_dec(_o);%s;})",
            {ix, d.pre, d.expr, d.post, a->cells, a->cells, unit});
      }
      // Without hoisted locals the layout is unknown here, so the emitted code tests the tag: a
      // raw double array takes the number itself, any other gets a boxed double and releases the
      // element it replaces.
      const Triple at = raw_operand(m, arr);
      // An index with a raw lane is checked as an int64_t; otherwise the boxed index goes through
      // zorv_arr_idx. Both happen before the value is computed. The array's post code comes after
      // the store, since _ar points into the cell that it may release.
      if (auto lane = lane_site(i))
        return fill(
            "({%sCell* _ar=CELL(%s); int64_t _i=%s; zorv_arr_bound(_i,_ar->f[0]); %sdouble _d=%s;%s "
            "if(_ar->tag==TAG_ARRD){ ARRD_SET(_ar,_i,_d); } else { zorv _o=_ar->f[1+_i]; _ar->f[1+_i]=zorv_dbl(_d); "
            "ZORV_LXR_WRITE_BARRIER(_ar, 1+_i, _ar->f[1+_i]); zorv_dec(_o); }%s%s;})",
            {at.pre, at.expr, *lane, d.pre, d.expr, d.post, at.post, unit});
      const Triple it = raw_operand(m, i);
      return fill(
          "({%s%sCell* _ar=CELL(%s); int64_t _i=zorv_arr_idx(%s,_ar->f[0]); %sdouble _d=%s;%s "
          "if(_ar->tag==TAG_ARRD){ ARRD_SET(_ar,_i,_d); } else { zorv _o=_ar->f[1+_i]; _ar->f[1+_i]=zorv_dbl(_d); "
          "ZORV_LXR_WRITE_BARRIER(_ar, 1+_i, _ar->f[1+_i]); zorv_dec(_o); }%s%s%s;})",
          {at.pre, it.pre, at.expr, it.expr, d.pre, d.expr, d.post, at.post, it.post, unit});
    }
    if (!a) return std::nullopt;
    const std::string ix = lx_c(s->index);
    switch (a->flavour) {
      case C_loop::ArrayFlavour::Af_plain:
        // The old element is read only after the new value has been computed, because that
        // computation may itself store into the same slot. It is released last, once the slot no
        // longer refers to it.
        return fill(
            "({int64_t _i=%s; zorv _nv=%s; Cell* _c=CELL(%s); zorv _o=_c->f[1+_i]; _c->f[1+_i]=_nv; "
            "ZORV_LXR_WRITE_BARRIER(_c, 1+_i, _nv); zorv_dec(_o);%s;})",
            {ix, prim_arg(m, v), a->cells, unit});
      // The value arrives boxed, so it is forced, its double copied out, and the box released; the
      // raw slot holds no reference.
      case C_loop::ArrayFlavour::Af_dbl:
        return fill("({int64_t _i=%s; zorv _nv=%s; %s[_i]=DBLV(zorv_force(_nv)); zorv_dec(_nv);%s;})",
                    {ix, prim_arg(m, v), a->elems, unit});
      case C_loop::ArrayFlavour::Af_imm:
        // When the stored value has a raw integer form it is computed in C and tagged in place,
        // without compiling the value term. In both immediate forms the old element needs no
        // release.
        if (s->store_class && lx_ok(*s->store_class))
          return fill(
              "({int64_t _i=%s; Cell* _c=CELL(%s); _c->f[1+_i]=MK_INT(%s); ZORV_LXR_WRITE_BARRIER(_c, 1+_i, "
              "_c->f[1+_i]);%s;})",
              {ix, a->cells, lx_c(*s->store_class), unit});
        return fill(
            "({int64_t _i=%s; zorv _nv=%s; Cell* _c=CELL(%s); _c->f[1+_i]=_nv; ZORV_LXR_WRITE_BARRIER(_c, 1+_i, "
            "_nv);%s;})",
            {ix, prim_arg(m, v), a->cells, unit});
    }
    spike_fail("Sp_set vanished");
  }

  if (op == "swapArr" && args.size() == 3) {
    const auto plan = site_plan(t);
    const auto* s = plan ? std::get_if<C_loop::Sp::Swap>(&*plan) : nullptr;
    if (!s || !lx_ok(s->i) || !lx_ok(s->j)) return std::nullopt;
    const C_loop::ArrayLocals* a = hoisted_array(s->array);
    if (!a) return std::nullopt;
    const std::string i = lx_c(s->i), j = lx_c(s->j);
    // A swap only exchanges two owners, so no count changes. Equal indices are harmless: with both
    // at 2, f[3] is saved, copied onto itself and written back.
    if (a->flavour == C_loop::ArrayFlavour::Af_dbl)
      return fill("({int64_t _i=%s,_j=%s; double _t=%s[_i]; %s[_i]=%s[_j]; %s[_j]=_t;%s;})",
                  {i, j, a->elems, a->elems, a->elems, a->elems, unit});
    return fill(
        "({int64_t _i=%s,_j=%s; Cell* _c=CELL(%s); zorv _t=_c->f[1+_i]; _c->f[1+_i]=_c->f[1+_j]; "
        "ZORV_LXR_WRITE_BARRIER(_c, 1+_i, _c->f[1+_i]); _c->f[1+_j]=_t; ZORV_LXR_WRITE_BARRIER(_c, 1+_j, _t);%s;})",
        {i, j, a->cells, unit});
  }

  // Both operands are evaluated before the array is allocated, and their post code runs after it,
  // while the new array waits in a temporary.
  if (op == "newArr" && args.size() == 2 && !uses_effects && C_loop::is_arrd_site(t)) {
    const Triple n = raw_operand(m, args[0]);
    const Triple init = cc_dbl(m, args[1]);
    const std::string tv = fresh();
    return fill("({%s%szorv %s=zorv_arrd_new(zorv_arr_size(%s),%s);%s%s%s;})",
                {n.pre, init.pre, tv, n.expr, init.expr, n.post, init.post, tv});
  }
  return std::nullopt;
}

// ---- loops ----------------------------------------------------------------------------------------

// Every native loop carries a second, ordinary version of itself. The loops inside that
// version stay ordinary, and native loops nest at most this deep in one another's fast
// bodies: otherwise each level of a nest would hold its inner loops twice, and the C text
// would double with every level.
constexpr int max_native_nest = 8;

namespace c_gen_run_loops {

// A parked text is marked by byte 1, its decimal index and byte 2, so 1, "12", 2 stands for
// texts[12]. Parked texts may hold marks of their own, hence the recursion. Generated C must not
// contain these two bytes otherwise.
void append_expanded(const std::vector<std::string>& texts, std::string& out, std::string_view s) {
  size_t at = 0;
  for (size_t p = s.find('\x01'); p != std::string_view::npos; p = s.find('\x01', at)) {
    out.append(s.substr(at, p - at));
    const size_t q = s.find('\x02', p);
    size_t index = 0;
    for (size_t i = p + 1; i < q; ++i) index = index * 10 + static_cast<size_t>(s[i] - '0');
    append_expanded(texts, out, texts.at(index));
    at = q + 1;
  }
  out.append(s.substr(at));
}

}  // namespace c_gen_run_loops

std::string Nested_loop_text::done(std::string text) {
  // The outermost loop puts all the parked texts back. An inner loop parks its text and returns a
  // mark, so the enclosing levels copy a few bytes through their own formatting instead of the
  // whole inner loop. The first parked text gets index 0.
  if (g.loops_open == 1) {
    g.expand_nested_loops(text);
    return text;
  }
  g.nested_loop_texts.push_back(std::move(text));
  return "\x01" + std::to_string(g.nested_loop_texts.size() - 1) + "\x02";
}

void Generator::expand_nested_loops(std::string& text) const {
  if (text.find('\x01') == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  c_gen_run_loops::append_expanded(nested_loop_texts, out, text);
  text = std::move(out);
}

std::string Generator::native_loop(const Loop_desc& d) {
  // Created before loop_code and alive until its text is handed over, so that it spans the
  // compilation of the loops nested in this one.
  Nested_loop_text text(*this);
  return text.done(loop_code(d));
}

// Tries the counted form first, then the raw boolean condition form, and ends with the ordinary
// loop. The planned forms also receive a function that emits the ordinary version when they ask
// for it.
std::string Generator::loop_code(const Loop_desc& d) {
  const Loop_text fallback = [this, d] {
    // The flag holds for the whole ordinary version, so loops inside it come back here and go
    // straight to the ordinary form; the old value returns afterwards.
    Restore<bool> ordinary(native_loops_suppressed, true);
    return emit_fallback_no_boolcond(d);
  };
  // The depth is 0 outside any native loop, so levels 0 to 7 may be native and a ninth nested loop
  // is ordinary.
  if (native_loops_suppressed || native_nest >= max_native_nest) return tagged(d);
  if (sw.raw_loops_on)
    if (auto plan = counted_plan(d.cond, d.body)) {
      Restore<int> nest(native_nest, native_nest + 1);
      return emit_counted(*plan, d.body, fallback);
    }
  // This form is tried only for a loop outside all others, with no counter opened and no array
  // hoisted by an enclosing one.
  if (sw.boolcond_version_on && loop_depth == 0 && opened_counters.empty() && hoisted_arrays.empty())
    if (auto plan = boolcond_plan(d.cond, d.body)) {
      Restore<int> nest(native_nest, native_nest + 1);
      return emit_boolcond(*plan, fallback);
    }
  return tagged(d);
}

std::string Generator::emit_fallback_no_boolcond(const Loop_desc& d) {
  // The guard must live until tagged returns, since the condition and any loops in the body are
  // compiled during that call.
  Bool_cond_off off(*this);
  return tagged(d);
}

std::string Generator::tagged(const Loop_desc& d) {
  const std::string unit = unit_singleton();
  if (bool_cond_on)
    if (auto c = cc_cond_run(d.cond)) {
      const std::string k = fresh();
      const std::string body = discard_unit(cc_run(Move_set{}, d.body));
      // The condition's post code runs between the test's evaluation and the break, so its
      // operands are released on the last turn as well.
      return fill("({ /*zorv:boolcond*/for(;;){ %sint %s=%s;%sif(!%s)break;%s } %s; })",
                  {c->pre, k, c->test, c->post, k, body, unit});
    }
  // The forced value v is not released on its own: it is read while c is still held. The truth
  // value is therefore copied into an int before c is released, and the release precedes the break
  // so that the exiting turn does it too.
  const std::string c = fresh(), v = fresh(), k = fresh();
  // Condition and body are compiled with an empty move set because they run many times: a variable
  // given up on the first turn would be missing on the second.
  const std::string cond = cc_run(Move_set{}, d.cond);
  const std::string body = discard_unit(cc_run(Move_set{}, d.body));
  return fill(
      "({ /*zorv:loop*/for(;;){ zorv %s=%s;zorv %s=zorv_force(%s);int %s=%s;%sif(!%s)break;%s } %s; })",
      {c, cond, v, c, k, loop_is_true(v), dec(c), k, body, unit});
}

// Both closures are evaluated once, before the loop, and kept in a and b. Each application is
// given a reference of its own, and the loop's two are released at the end. The condition comes
// first, so the body may run zero times.
std::string Generator::general_while(const Move_set& m, const CoreTerm& cond, const CoreTerm& body) {
  const std::string unit = unit_singleton();
  const std::string a = fresh(), b = fresh(), c = fresh(), d = fresh(), e = fresh();
  const std::string cc_cond = cc(m, cond), cc_body = cc(m, body);
  const std::string step = discard_unit(fill("zorv_run_comp(zorv_apply(%s,%s))", {inc(b), unit}));
  return fill(
      "({ zorv %s=%s;zorv %s=%s; /*zorv:loop*/for(;;){ zorv %s=zorv_run_comp(zorv_apply(%s,%s));zorv "
      "%s=zorv_force(%s);int %s=%s;%sif(!%s)break;%s } %s%s%s; })",
      {a, cc_cond, b, cc_body, c, inc(a), unit, d, c, e, loop_is_true(d), dec(c), e, step, dec(a), dec(b), unit});
}

std::string Generator::for_list_loop(const Move_set& m, const CoreTerm& xs, const CoreTerm& f) {
  const std::string unit = unit_singleton();
  const std::string cons = "CTAG_" + C_emit::mangle("::");
  if (const Kind::Lam* l = as_lam(f)) {
    const std::string lv = fresh(), c = fresh(), n = fresh();
    // An element the body ignores is neither read nor counted.
    const bool used = free_of(l->body).count(l->binder.name) != 0;
    const std::string cx = cname_of(l->binder.name);
    const std::string decl = used ? fill("zorv %s=%s;", {cx, inc(fill("CELL(%s)->f[0]", {c}))}) : "";
    const std::string release = used ? dec(cx) : "";
    // The list is evaluated once, before the loop, so it may use the caller's moves; the body,
    // which runs for each element, may not.
    const std::string list = cc(m, xs);
    if (holds_on_throw() && may_throw(l->body)) {
      // The cursor holds the rest of the list while the body runs, so that a throw from the
      // body releases it and the element (the element's local is 0 between turns).
      std::vector<std::string> held{lv};
      // The element joins the frame only if it has a local, which must then be declared outside
      // the loop, before the frame is pushed.
      if (used) held.push_back(cx);
      const auto [push, pop] = hold_frame(held);
      const std::string body = discard_unit(cc_run(Move_set{}, l->body));
      const std::string declare = used ? fill("zorv %s=0;", {cx}) : "";
      const std::string take = used ? fill("%s=%s;", {cx, inc(fill("CELL(%s)->f[0]", {c}))}) : "";
      // The local is cleared right after its release; otherwise a throw while the next tail is
      // forced would release the same element again.
      const std::string drop = used ? fill("%s%s=0;", {dec(cx), cx}) : "";
      // The cursor moves to the tail before the body, so the frame never refers to the cell just
      // released. The frame is popped before the final release of the cursor, which would
      // otherwise be covered twice.
      return fill(
          "({ zorv %s=%s;%s%s /*zorv:loop*/for(;;){ zorv %s=zorv_force(%s);if(!(IS_HEAP(%s)&&TAGOF(%s)==%s))break;%s"
          "zorv %s=%s;%s%s=%s;%s%s } %s%s%s; })",
          {lv, list, declare, push, c, lv, c, c, cons, take, n, inc(fill("CELL(%s)->f[1]", {c})), dec(lv), lv, n,
           body, drop, pop, dec(lv), unit});
    }
    const std::string body = discard_unit(cc_run(Move_set{}, l->body));
    // Element and tail each gain a reference before the cursor is released, as that may free the
    // cons cell holding them. The body then runs with the visited cell already given up, so a long
    // list can be freed as it is walked. The cursor is stale until it is set to the tail, which is
    // acceptable only because no frame holds it here.
    return fill(
        "({ zorv %s=%s; /*zorv:loop*/for(;;){ zorv %s=zorv_force(%s);if(!(IS_HEAP(%s)&&TAGOF(%s)==%s))break;%szorv "
        "%s=%s;%s%s%s%s=%s; } %s%s; })",
        {lv, list, c, lv, c, c, cons, decl, n, inc(fill("CELL(%s)->f[1]", {c})), dec(lv), body, release, lv, n,
         dec(lv), unit});
  }
  // The function is not a visible lambda, so it is evaluated once into g and applied to each
  // element. The element's reference passes to the application, which is why h is not released
  // here.
  const std::string lv = fresh(), g = fresh(), c = fresh(), h = fresh(), n = fresh();
  const std::string list = cc(m, xs), fn = cc(m, f);
  const std::string step = discard_unit(fill("zorv_run_comp(zorv_apply(%s,%s))", {inc(g), h}));
  if (holds_on_throw() && may_throw(f)) {
    // As above: the cursor holds the rest while the step runs (the element is the step's).
    const auto [push, pop] = hold_frame({lv, g});
    // The frame holds the function as well as the cursor, since both are owned by the loop for its
    // whole length.
    return fill(
        "({ zorv %s=%s;zorv %s=%s;%s /*zorv:loop*/for(;;){ zorv %s=zorv_force(%s);if(!(IS_HEAP(%s)&&TAGOF(%s)==%s))"
        "break;zorv %s=%s;zorv %s=%s;%s%s=%s;%s } %s%s%s%s; })",
        {lv, list, g, fn, push, c, lv, c, c, cons, h, inc(fill("CELL(%s)->f[0]", {c})), n,
         inc(fill("CELL(%s)->f[1]", {c})), dec(lv), lv, n, step, pop, dec(lv), dec(g), unit});
  }
  return fill(
      "({ zorv %s=%s;zorv %s=%s; /*zorv:loop*/for(;;){ zorv %s=zorv_force(%s);if(!(IS_HEAP(%s)&&TAGOF(%s)==%s))"
      "break;zorv %s=%s;zorv %s=%s;%s%s%s=%s; } %s%s%s; })",
      {lv, list, g, fn, c, lv, c, c, cons, h, inc(fill("CELL(%s)->f[0]", {c})), n, inc(fill("CELL(%s)->f[1]", {c})),
       dec(lv), step, lv, n, dec(lv), dec(g), unit});
}

}  // namespace zorv::C_backend
