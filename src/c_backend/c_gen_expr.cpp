// The expression compiler: a Core term in value position becomes one C expression of type
// zorv. What needs statements is a GNU statement expression; lambda and thunk bodies are
// lifted into functions of their own. Sub-terms are written straight into the output, so a
// term nested n deep costs its own size, not n copies of it.
#include <optional>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "support/failure.h"

namespace zorv::C_backend {

std::string cname_of(Sym x) { return C_emit::cname(x.view()); }

namespace {

// |z| < 2^62: the value is an immediate Int.
bool small_int(const Big_int& z) {
  auto v = z.to_int64();
  constexpr int64_t limit = int64_t{1} << 62;
  return v && *v > -limit && *v < limit;
}

bool is_basic(const Kind::Prim& p, Prim::Op op) {
  const auto* b = std::get_if<Prim::Basic>(&p.prim);
  return b && b->op == op && p.args.size() == 2;
}

// The value of a small Int literal, seen through its annotations and the conversion of a
// Nat literal to an Int.
std::optional<int64_t> small_lit(const CoreTerm& t) {
  CoreTerm e = t;
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&e->kind)) e = a->term;
    else if (const auto* p = std::get_if<Kind::Prim>(&e->kind); p && p->args.size() == 1 &&
             std::holds_alternative<Prim::Basic>(p->prim) && std::get<Prim::Basic>(p->prim).op == Prim::Op::toInt)
      e = p->args[0];
    else break;
  }
  const auto* z = std::get_if<Kind::IntLit>(&e->kind);
  if (!z || !small_int(z->value)) return std::nullopt;
  return z->value.to_int64();
}

// The inner addition of `x + y + k`: the first operand of the outer addition, through its
// annotations and the lets that order its operands, is an addition of two Ints.
const TermNode* inner_add(const CoreTerm& first) {
  CoreTerm e = first;
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&e->kind)) e = a->term;
    else if (const auto* l = std::get_if<Kind::Let>(&e->kind)) e = l->body;
    else break;
  }
  const auto* p = std::get_if<Kind::Prim>(&e->kind);
  return p && is_basic(*p, Prim::Op::add) ? e.get() : nullptr;
}

}  // namespace

std::string Generator::long_local_name(Sym x) const {
  auto it = long_locals.find(x);
  if (it == long_locals.end()) throw Backend_ice("raw name of an unregistered long local " + std::string(x.view()));
  return it->second;
}

const NameSet& Generator::free_of(const CoreTerm& t) const { return C_ownership::free(t, free_memo); }

void Generator::add_lifted(std::string name, int params, std::string code) {
  lifted.push_back(Lifted_def{std::move(name), params, std::move(code)});
}

std::vector<Sym> Generator::captures_of(const CoreTerm& t, std::string_view what) {
  std::vector<Sym> out;
  for (Sym x : free_of(t))
    if (!top_defs.count(x)) out.push_back(x);
  // Every capture is tested for each lane in turn.
  for (Sym x : out)
    if (dbl_locals.count(x)) spike_fail("double local " + std::string(x.view()) + " captured by a " + std::string(what));
  for (Sym x : out)
    if (fix_locals.count(x)) spike_fail("fix local " + std::string(x.view()) + " captured by a " + std::string(what));
  for (Sym x : out)
    if (long_locals.count(x))
      spike_fail("raw long local " + std::string(x.view()) + " captured by a " + std::string(what));
  return out;
}

std::string Generator::env_cell(const std::vector<Sym>& captures) const {
  const int n = static_cast<int>(captures.size());
  std::string out = fill("({zorv _e=zorv_alloc(TAG_ARR,%d);CELL(_e)->f[0]=%d;", {num(n + 1), num(n)});
  for (int i = 0; i < n; ++i)
    out += fill("CELL(_e)->f[%d]=%s;", {num(i + 1), inc(cname_of(captures[static_cast<size_t>(i)]))});
  return out + "_e;})";
}

std::string Generator::env_unpack(const std::vector<Sym>& captures) const {
  std::string out;
  for (size_t i = 0; i < captures.size(); ++i)
    out += fill("zorv %s=%s;", {cname_of(captures[i]), inc(fill("CELL(_env)->f[%d]", {num(static_cast<int64_t>(i + 1))}))});
  return out + dec("_env");
}

Generator::Capture_frame Generator::capture_frame(const std::vector<Sym>& captures,
                                                  const std::vector<std::string>& own_params) const {
  Capture_frame f;
  f.wide = static_cast<int>(captures.size() + own_params.size()) > max_runtime_arity;
  std::vector<std::string> params;
  if (f.wide) {
    params.push_back("zorv _env");
    f.unpack = env_unpack(captures);
    f.values.push_back(env_cell(captures));
  } else {
    for (Sym x : captures) {
      params.push_back("zorv " + cname_of(x));
      f.values.push_back(inc(cname_of(x)));
    }
  }
  for (const std::string& p : own_params) params.push_back(p);
  // A captured name keeps the value it had where it was bound: a parameter that every call
  // passes a word-sized Int is one in the continuations and blocks that capture it too.
  std::vector<std::string> captured;
  for (Sym x : captures) captured.push_back(cname_of(x));
  f.unpack += int_param_hints(captured);
  f.arity = static_cast<int>(params.size());
  f.params = params.empty() ? "void" : join(params, ",");
  return f;
}

std::string Generator::cc(const Move_set& m, const CoreTerm& t) {
  std::string out;
  cc_to(out, m, t);
  return out;
}

void Generator::cc_to(std::string& out, const Move_set& m, const CoreTerm& t) {
  if (!seq_nodes.empty())
    if (auto it = seq_nodes.find(t.get()); it != seq_nodes.end()) {
      const Seq_scope& scope = seq_scopes[it->second];
      if (vis_resume(scope.rs, t)) return cc_seq_to(out, m, scope, t);
    }
  cc_plain_to(out, m, t);
}

void Generator::cc_plain_to(std::string& out, const Move_set& m, const CoreTerm& t) {
  Core::check_depth(t->span);
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Kind::IntLit>) {
          if (small_int(k.value)) fill_to(out, "MK_INT(%s)", {k.value.decimal()});
          else fill_to(out, "zorv_big_lit(\"%s\")", {k.value.decimal()});
        } else if constexpr (std::is_same_v<K, Kind::DoubleLit>) {
          fill_to(out, "zorv_dbl(%s)", {C_emit::dbl_lit(k.value)});
        } else if constexpr (std::is_same_v<K, Kind::CharLit>) {
          fill_to(out, "zorv_chr(%d)", {num(k.code_point)});
        } else if constexpr (std::is_same_v<K, Kind::StringLit>) {
          fill_to(out, "zorv_str_n(\"%s\",%d)",
                  {C_emit::c_string_lit(k.value), num(static_cast<int64_t>(k.value.size()))});
        } else if constexpr (std::is_same_v<K, Kind::Var>) {
          cc_var(out, m, k.name);
        } else if constexpr (std::is_same_v<K, Kind::Known>) {
          Core::ref_after_typing(k.name);
        } else if constexpr (std::is_same_v<K, Kind::Con>) {
          cc_con(out, m, t, k);
        } else if constexpr (std::is_same_v<K, Kind::Delay>) {
          cc_delay(out, k.term);
        } else if constexpr (std::is_same_v<K, Kind::Force>) {
          fill_to(out, "zorv_force_field(%s)", {sub(m, k.term)});
        } else if constexpr (std::is_same_v<K, Kind::App>) {
          cc_app(out, m, t);
        } else if constexpr (std::is_same_v<K, Kind::Lam>) {
          cc_lambda(out, t, k);
        } else if constexpr (std::is_same_v<K, Kind::Let> || std::is_same_v<K, Kind::LetRec>) {
          cc_let(out, m, t);
        } else if constexpr (std::is_same_v<K, Kind::LetTop>) {
          spike_fail("nested LetTop");
        } else if constexpr (std::is_same_v<K, Kind::Prim>) {
          cc_prim_app(out, m, t, k);
        } else if constexpr (std::is_same_v<K, Kind::Case>) {
          cc_case(out, m, k.scrutinee, k.arms);
        } else if constexpr (std::is_same_v<K, Kind::CaseMulti>) {
          cc_case_multi(out, m, k.scrutinees, k.rows);
        } else if constexpr (std::is_same_v<K, Kind::Handle>) {
          out += cc_handle(k);
        } else if constexpr (std::is_same_v<K, Kind::Annot> || std::is_same_v<K, Kind::Site>) {
          cc_to(out, m, k.term);
        } else if constexpr (std::is_same_v<K, Kind::DictHole>) {
          throw InternalError("c-backend: unresolved DictHole reached the backend");
        } else if constexpr (std::is_same_v<K, Kind::Hole>) {
          fill_to(out, "zorv_hole(\"%s\")", {C_emit::c_string_lit(C_emit::c_hole_message(catalog, k.what))});
        } else {
          static_assert(std::is_same_v<K, Kind::Do>);
          out += mkcomp_effseq(k.stmts);
        }
      },
      t->kind);
}

// ---- variables and function values ---------------------------------------------------------------

void Generator::cc_var(std::string& out, const Move_set& m, Sym x) {
  const std::string c = cname_of(x);
  if (dbl_locals.count(x)) return fill_to(out, "zorv_dbl(%s)", {c});
  if (auto f = fix_locals.find(x); f != fix_locals.end())
    return fill_to(out, "zorv_fix_box64(%s,%d)", {c, f->second.is_signed ? "1" : "0"});
  if (long_locals.count(x)) return fill_to(out, "MK_INT(%s)", {long_local_name(x)});
  if (auto a = top_arity.find(x); a != top_arity.end()) {
    if (a->second == 0) return fill_to(out, "%s()", {c});
    out += top_fn_value(x, a->second);
    return;
  }
  out += m.count(c) ? c : inc(c);
}

// A top-level function of arity n as a value. The runtime calls closures of at most 8
// parameters: a wider function is a closure over an adapter that gathers the arguments in an
// array cell, one application at a time, and calls the function when the last one arrives.
std::string Generator::top_fn_value(Sym f, int n) {
  const std::string c = cname_of(f);
  if (n <= max_runtime_arity) {
    made_clos_arities.insert(n);
    return fill("zorv_mkclos((void*)&%s,%d)", {sw.rc_mode ? c + "_clos" : c, num(n)});
  }
  auto it = wide_adapters.find(f);
  if (it == wide_adapters.end()) {
    const std::string fn = fresh_lam();
    std::string code = fill(
        "static zorv %s(zorv _acc,zorv _x){ long _k=(long)CELL(_acc)->f[0]; zorv _n=zorv_alloc(TAG_ARR,_k+2); "
        "CELL(_n)->f[0]=_k+1; for(long _i=1;_i<=_k;_i++) CELL(_n)->f[_i]=zorv_inc(CELL(_acc)->f[_i]); "
        "CELL(_n)->f[_k+1]=_x; zorv_dec(_acc); ",
        {fn});
    std::vector<std::string> args;
    if (sw.rc_mode) args.push_back("0");
    for (int i = 1; i <= n; ++i) args.push_back(fill("zorv_inc(CELL(_n)->f[%d])", {num(i)}));
    code += fill("if(_k+1==%d){ zorv _r=%s(%s); zorv_dec(_n); return _r; } ", {num(n), c, join(args, ",")});
    code += fill("return %s; }\n", {build_clos_owned(fn, 2, {"_n"})});
    add_lifted(fn, 2, std::move(code));
    it = wide_adapters.emplace(f, fn).first;
  }
  return build_clos_owned(it->second, 2, {"({zorv _e=zorv_alloc(TAG_ARR,1);CELL(_e)->f[0]=0;_e;})"});
}

// ---- constructors ---------------------------------------------------------------------------------

void Generator::cc_con(std::string& out, const Move_set& m, const CoreTerm& t, const Kind::Con& c) {
  const Sym k = c.key;
  const int n = static_cast<int>(c.args.size());
  // A field value: stored as compiled when it is evaluated, else forced on the way in.
  auto field = [&](const CoreTerm& a, bool evaluated) -> Piece {
    if (evaluated) return Piece([this, &m, &a](std::string& o) { cc_conarg_to(o, m, a); });
    return Piece([this, &m, &a](std::string& o) { fill_to(o, "zorv_force_field(%s)", {sub(m, a)}); });
  };
  if (n == 0) {
    out += C_emit::csing(k.view());
    return;
  }
  if (n == 1 && is_unboxed(k)) {
    const CoreTerm& a = c.args[0];
    if (a->node_type && std::holds_alternative<Ty::Int>((*a->node_type)->desc) && !is_delay(a)) {
      const std::string v = fresh();
      std::string av;
      fill_to(av, "%s", {field(a, whnf_field(a))});
      const std::string cell = fresh();
      const std::string tag = C_emit::ctag(k.view());
      fill_to(out,
              "({zorv %s=%s; (IS_INT(%s)&&ZORV_SUMPAY_FITS(GET_INT(%s))) ? MK_SUM_PAY(%s,GET_INT(%s)) : "
              "({zorv %s=zorv_alloc(%s,1);CELL(%s)->f[0]=%s;%s;});})",
              {v, av, v, v, tag, v, cell, tag, cell, v, cell});
      return;
    }
  }
  const std::string v = fresh();
  size_t first = 0;
  if (is_packed(k)) {
    const CoreTerm& a1 = c.args[0];
    if (auto i = pk_lit_index(k, a1)) {
      fill_to(out, "({zorv %s=zorv_alloc(%s,%d);", {v, ctag_comb(k, *i), num(n - 1)});
    } else {
      const std::string tmp = fresh();
      fill_to(out, "({zorv %s=%s;zorv %s=zorv_alloc(%s,%d);%s",
              {tmp, field(a1, whnf_field(a1)), v, pk_tag_of_value(k, tmp), num(n - 1), dec(tmp)});
    }
    first = 1;
  } else {
    fill_to(out, "({zorv %s=zorv_alloc(%s,%d);", {v, C_emit::ctag(k.view()), num(n)});
  }
  for (size_t i = first; i < c.args.size(); ++i) {
    const CoreTerm& a = c.args[i];
    const int slot = static_cast<int>(i - first);
    fill_to(out, "CELL(%s)->f[%d]=%s;",
            {v, num(slot), field(a, store_no_force(k, static_cast<int>(i), t->node_type, a))});
  }
  fill_to(out, "%s;})", {v});
}

// ---- thunks and lambdas -------------------------------------------------------------------------

void Generator::cc_delay(std::string& out, const CoreTerm& e) {
  if (cheap_eager(e)) return cc_to(out, Move_set{}, e);
  const std::vector<Sym> caps = captures_of(e, "thunk");
  const std::string fn = fresh_lam();
  // Past the runtime's eight captures the thunk holds one environment cell.
  const Capture_frame frame = capture_frame(caps, {});
  std::vector<std::string> owned;
  for (Sym x : caps) owned.push_back(cname_of(x));
  std::string code;
  if (sw.rc_mode) code = fill("static zorv %s(%s){ %s%s }\n", {fn, frame.params, frame.unpack, cc_tail(owned, e)});
  else code = fill("static zorv %s(%s){ %sreturn %s; }\n", {fn, frame.params, frame.unpack, cc(e)});
  const int nc = frame.arity;
  add_lifted(fn, nc, std::move(code));
  const std::string t = fresh();
  made_call_arities.insert(nc);
  fill_to(out, "({zorv %s=ZORV_NEW_THUNK(%d);CELL(%s)->f[0]=0;CELL(%s)->f[1]=(zorv)&%s;CELL(%s)->f[2]=%d;",
          {t, num(nc + 3), t, t, fn, t, num(nc)});
  for (size_t i = 0; i < frame.values.size(); ++i)
    fill_to(out, "CELL(%s)->f[%d]=%s;", {t, num(static_cast<int64_t>(i + 3)), frame.values[i]});
  fill_to(out, "%s;})", {t});
}

void Generator::cc_lambda(std::string& out, const CoreTerm& t, const Kind::Lam& l) {
  const std::vector<Sym> caps = captures_of(t, "closure");
  const std::string fn = fresh_lam();
  // The runtime calls closures of at most 8 parameters: past that the captures travel in one
  // environment cell, which the function reads back at entry.
  const Capture_frame frame = capture_frame(caps, {"zorv " + cname_of(l.binder.name)});
  std::vector<std::string> owned;
  for (Sym x : caps) owned.push_back(cname_of(x));
  owned.push_back(cname_of(l.binder.name));
  std::string code;
  // A lambda of a clause that waits on its resume: the body is a bind chain (cc_q), which
  // holds its own references, and the lambda releases its own after it.
  Resumes rs;
  if (!resume_binders.empty())
    for (Sym x : caps)
      if (resume_binders.count(x)) rs.push_back(x);
  if (!rs.empty() && seq_scope_for(rs, true, l.body)) {
    std::string decs;
    for (const std::string& x : owned) decs += dec(x);
    code = fill("static zorv %s(%s){ %szorv _kret=%s; %sreturn _kret; }\n", {fn, frame.params, frame.unpack, cc(l.body), decs});
  } else if (sw.rc_mode && holds_on_throw() && may_throw(l.body)) {
    // A body that may throw holds the lambda's references in a hold frame while it runs, so
    // it is compiled in value position: its last call is not a jump.
    std::string decs;
    for (const std::string& x : owned) decs += dec(x);
    const auto [push, pop] = hold_frame(owned);
    code = fill("static zorv %s(%s){ %s%szorv _kret=%s; %s%sreturn _kret; }\n",
                {fn, frame.params, frame.unpack, push, cc(l.body), pop, decs});
  } else if (sw.rc_mode) {
    code = fill("static zorv %s(%s){ %s%s }\n", {fn, frame.params, frame.unpack, cc_tail(owned, l.body)});
  } else {
    code = fill("static zorv %s(%s){ %sreturn %s; }\n", {fn, frame.params, frame.unpack, cc(l.body)});
  }
  add_lifted(fn, frame.arity, std::move(code));
  out += build_clos_owned(fn, frame.arity, frame.values);
}

// ---- applications -----------------------------------------------------------------------------------

void Generator::cc_app(std::string& out, const Move_set& m, const CoreTerm& t) {
  // Named, not bound: the lambdas below capture them.
  const auto spine = Core::app_spine_onto({}, t);
  const CoreTerm& head = spine.first;
  const std::vector<CoreTerm>& args = spine.second;
  const int n = static_cast<int>(args.size());
  const auto* hv = std::get_if<Kind::Var>(&head->kind);
  if (auto r = resume_over(t)) return cc_resume_over(out, m, r->call, r->more, t->span);
  if (auto run = tail_block_run(m, t)) {
    out += *run;
    return;
  }
  if (!hv) {
    if (const auto* app = std::get_if<Kind::App>(&t->kind); app && n == 1)
      if (const Kind::Handle* h = state_handle(*app)) {
        out += cc_handle_state(m, t, *h, app->arg);
        return;
      }
    // The head takes its share of the moves: the ownership count counts its variables as
    // consumed, so a variable moved into it must not be copied (its release was left out).
    CoreTerm h = head;
    return apply_fold(out, m, Piece([this, h, &m](std::string& o) { cc_to(o, m, h); }), args);
  }
  const Sym f = hv->name;
  const std::string c = cname_of(f);
  auto a = top_arity.find(f);
  if (a == top_arity.end()) return apply_fold(out, m, m.count(c) ? c : inc(c), args, 0, true);  // a local function value
  const int k = a->second;
  if (k == 0) return apply_fold(out, m, c + "()", args);
  // The direct call of f on its first k arguments; under reference counting every
  // top-level function takes a leading reuse cell, of which a direct call offers none.
  // Arguments that may fail or perform, when there are two of them or more, are computed
  // into locals first, from left to right (see sequence_args).
  auto direct = [&, f, c, k](std::string& o) {
    std::vector<std::string> locals(static_cast<size_t>(k));
    size_t unsure = 0;
    for (int i = 0; i < k; ++i)
      if (!certain_arg(args[static_cast<size_t>(i)], false)) locals[static_cast<size_t>(i)] = "?", ++unsure;
    if (unsure >= 2) {
      o += "({";
      for (int i = 0; i < k; ++i) {
        std::string& l = locals[static_cast<size_t>(i)];
        if (l.empty()) continue;
        l = fresh();
        fill_to(o, "zorv %s=", {l});
        cc_arg1_to(o, m, f, i, args[static_cast<size_t>(i)]);
        o += ';';
      }
    }
    o += c;
    o += sw.rc_mode ? "(0" : "(";
    for (int i = 0; i < k; ++i) {
      if (i || sw.rc_mode) o += ',';
      if (unsure >= 2 && !locals[static_cast<size_t>(i)].empty()) o += locals[static_cast<size_t>(i)];
      else cc_arg1_to(o, m, f, i, args[static_cast<size_t>(i)]);
    }
    o += ')';
    if (unsure >= 2) o += ";})";
  };
  if (n == k) {
    if (worker_of(f)) {
      out += cc_worker_call(m, f, args);
      return;
    }
    return direct(out);
  }
  if (n < k) return apply_fold(out, m, top_fn_value(f, k), args, 0, true);
  apply_fold(out, m, Piece(direct), args, static_cast<size_t>(k));
}

// ---- local definitions --------------------------------------------------------------------------------

void Generator::cc_let(std::string& out, const Move_set& m0, const CoreTerm& t0) {
  // A chain of lets is written by a loop: the openings on the way down, the body, then the
  // closings in reverse, so that a long chain is not copied once per level.
  std::vector<std::string> closings;
  Move_set m = m0;
  CoreTerm t = t0;
  for (;;) {
    Core::check_depth(t->span);
    const bool is_let = std::holds_alternative<Kind::Let>(t->kind);
    if (!is_let && !std::holds_alternative<Kind::LetRec>(t->kind)) break;
    if (dbl_lane_chain(t)) {
      Triple d = cc_dbl(m, t);
      out += seal(d.pre, fill("zorv_dbl(%s)", {d.expr}), d.post);
      t = nullptr;
      break;
    }
    if (auto kind = fix_chain_kind(t)) {
      if (!fix_chain_kind(t)) spike_fail("fix_chain_kind drifted");
      Triple d = cc_fix(m, *kind, t);
      out += seal(d.pre, fill("zorv_fix_box64(%s,%d)", {d.expr, kind->is_signed ? "1" : "0"}), d.post);
      t = nullptr;
      break;
    }
    if (const auto* rec = std::get_if<Kind::LetRec>(&t->kind)) {
      Letrec_parts parts = letrec_group_parts(m, rec->bindings, rec->body);
      if (sw.rc_mode) {
        const std::string r = fresh();
        fill_to(out, "({%s%s%szorv %s=", {parts.a, parts.b, parts.c, r});
        std::string releases;
        for (const std::string& x : parts.release) releases += dec(x);
        closings.push_back(fill(";%s%s;})", {releases, r}));
        for (const std::string& x : parts.used) m.erase(x);
      } else {
        fill_to(out, "({%s%s%s", {parts.a, parts.b, parts.c});
        closings.push_back(";})");
        m.clear();
      }
      t = rec->body;
      continue;
    }
    const auto& let = std::get<Kind::Let>(t->kind);
    const std::string x = cname_of(let.name);
    note_whnf_let(let.name, let.rhs);
    if (sw.rc_mode) {
      const Move_set moved = movable_in({x}, let.body);
      fill_to(out, "({zorv %s=%s;", {x, sub(m, let.rhs)});
      const std::string v = fresh();
      fill_to(out, "zorv %s=", {v});
      closings.push_back(fill(";%s%s;})", {moved.count(x) ? std::string() : dec(x), v}));
      Move_set next = m;
      next.erase(x);
      next.insert(moved.begin(), moved.end());
      m = std::move(next);
    } else {
      fill_to(out, "({zorv %s=%s;", {x, sub(Move_set{}, let.rhs)});
      closings.push_back(";})");
      m.clear();
    }
    t = let.body;
  }
  if (t) cc_to(out, m, t);
  for (auto it = closings.rbegin(); it != closings.rend(); ++it) out += *it;
}

// ---- primitive applications -------------------------------------------------------------------------

void Generator::cc_prim_app(std::string& out, const Move_set& m, const CoreTerm& t, const Kind::Prim& p) {
  const auto* op = std::get_if<Prim::Basic>(&p.prim);
  if (const auto* e = std::get_if<Prim::Perform>(&p.prim);
      e && e->effect.view() == "Mut" && (e->op.view() == "readRef" || e->op.view() == "writeRef") && !p.args.empty())
    if (const auto* x = std::get_if<Kind::Var>(&p.args[0]->kind); x && localized_cells.count(x->name))
      spike_fail("localized var " + std::string(x->name.view()) + " escaped to a value position");
  if (op && (op->op == Prim::Op::loopWhile || op->op == Prim::Op::forList)) {
    if (uses_effects || !sw.native_loops_on) return cc_to(out, m, lower_loop(t));
    // The packaged loop takes its own reference to each capture: the names the caller moved
    // into the loop are let go once it is built.
    out += seal("", mkcomp_term(t), released_moves(m, t));
    return;
  }
  if (world_prim(p.prim)) {
    std::vector<std::string> args;
    std::vector<bool> certain;
    for (const CoreTerm& a : p.args) {
      args.push_back(prim_arg(m, a));
      certain.push_back(certain_arg(a, true));
    }
    const std::string pre = sequence_args(args, certain);
    out += seal(pre, mkcomp_prim(t->span, p.prim, args), "");
    return;
  }
  if (op && op->op == Prim::Op::once && p.args.size() == 1) {
    const CoreTerm& a = p.args[0];
    if (is_effectful_local(a)) out += mkcomp_once(prim_arg(m, a));
    else cc_to(out, m, a);
    return;
  }
  if (op && p.args.size() == 2 &&
      (op->op == Prim::Op::eq || op->op == Prim::Op::natEq || op->op == Prim::Op::ne)) {
    const std::string_view cmp = op->op == Prim::Op::ne ? "!=" : "==";
    for (int lit = 1; lit >= 0; --lit) {
      const auto* z = std::get_if<Kind::IntLit>(&p.args[static_cast<size_t>(lit)]->kind);
      if (z && small_int(z->value)) {
        out += cmp_lit(m, p.args[static_cast<size_t>(1 - lit)], z->value, cmp);
        return;
      }
    }
  }
  if (auto k = fused_add_lits.find(t.get()); k != fused_add_lits.end()) {
    k->second.taken = true;
    out += cc_prim_with(m, p, "zorv_add_lit(%s,%s," + k->second.lit + ")");
    return;
  }
  if (is_basic(p, Prim::Op::add) && !counter_steps.count(t.get())) {
    const std::optional<int64_t> k = small_lit(p.args[1]);
    const TermNode* inner = k ? inner_add(p.args[0]) : nullptr;
    if (inner && !counter_steps.count(inner) && !fused_add_lits.count(inner)) {
      // x + y + k: the first operand, compiled with its inner addition taking k, is the sum.
      const std::string lit = fill("MK_INT(%s)", {num(*k)});
      fused_add_lits.emplace(inner, Fused_add{lit});
      std::string sum;
      cc_to(sum, m, p.args[0]);
      const bool taken = fused_add_lits.at(inner).taken;
      fused_add_lits.erase(inner);
      if (taken) {
        out += sum;
      } else {
        // The inner addition was written by another path: k is added to its result.
        const std::string s = fresh(), r = fresh();
        fill_to(out, "({zorv %s=%s;zorv %s=zorv_add(zorv_force(%s),%s);zorv_dec(%s);%s;})", {s, sum, r, s, lit, s, r});
      }
      return;
    }
  }
  if (op && p.args.size() == 2 && counter_steps.count(t.get())) {
    // A counter's step: both operands are immediates (c_gen_int_params.cpp).
    out += cc_prim_with(m, p, op->op == Prim::Op::sub ? "zorv_counter_sub(%s,%s)" : "zorv_counter_add(%s,%s)");
    return;
  }
  if (auto d = cc_dbl_root(m, t, p.prim, p.args)) {
    out += *d;
    return;
  }
  if (auto f = cc_fix_root(m, t, p.prim, p.args)) {
    out += *f;
    return;
  }
  out += cc_prim_managed(t->span, m, p.prim, p.args);
}

}  // namespace zorv::C_backend
