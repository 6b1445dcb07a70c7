// Code in tail position: the statements that end a generated function. Applications become
// direct tail calls where the callee and its arity are known (gcc -O2 turns them into jumps),
// cases go to the tail case compilers (c_gen_tailcase.cpp), local bindings are declared in
// blocks, and anything else is computed into a temporary and returned. Every path gives up
// the references the function still holds (the owned list) before it leaves.
#include <unordered_map>
#include <unordered_set>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "support/guard.h"

namespace zorv::C_backend {

namespace {

std::string call_args(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out;
}

}  // namespace

Generator::Owned Generator::owned_minus(const Owned& owned, const Move_set& drop) {
  Owned out;
  for (const std::string& o : owned)
    if (!drop.count(o)) out.push_back(o);
  return out;
}

Generator::Owned Generator::owned_plus(Owned owned, const std::vector<std::string>& more) {
  owned.insert(owned.end(), more.begin(), more.end());
  return owned;
}

std::string Generator::dec_except(const Owned& owned, const Move_set& keep) const {
  std::string out;
  for (const std::string& o : owned)
    if (!keep.count(o)) out += dec(o);
  return out;
}

std::string Generator::tail_if(const Cond& cond, bool native, const std::function<std::string()>& then_code,
                               const std::function<std::string()>& else_code) {
  const bool block = native && !(cond.pre.empty() && cond.post.empty());
  const std::string v = block ? fresh() : std::string();
  const std::string else_text = else_code();
  const std::string then_text = then_code();
  if (!native) return fill("if(%s){%s}else{%s}", {cond.test, then_text, else_text});
  if (!block) return fill("/*zorv:boolcond*/if(%s){%s}else{%s}", {cond.test, then_text, else_text});
  return fill("/*zorv:boolcond*/{%sint %s=%s;%sif(%s){%s}else{%s}}",
              {cond.pre, v, cond.test, cond.post, v, then_text, else_text});
}

Generator::Owned Generator::group_owned(const Owned& owned, const Letrec_parts& parts) {
  Owned inner = owned_minus(owned, parts.used);
  inner.insert(inner.end(), parts.release.begin(), parts.release.end());
  return inner;
}

bool Generator::call_leaf(const CoreTerm& t0) {
  const CoreTerm t = strip(t0);
  if (std::holds_alternative<Kind::App>(t->kind)) return true;
  if (const auto* l = std::get_if<Kind::Let>(&t->kind)) return call_leaf(l->body);
  if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) return r->bindings.size() == 1 && call_leaf(r->body);
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    for (const CaseArm& a : c->arms)
      if (call_leaf(a.body)) return true;
    return false;
  }
  return false;
}

// ---- value and lane returns ------------------------------------------------------------------

bool Generator::applies_value(const CoreTerm& t) const {
  if (!std::holds_alternative<Kind::App>(t->kind)) return false;
  if (resume_over(t)) return true;
  const auto spine = Core::app_spine_onto({}, t);
  const auto* hv = std::get_if<Kind::Var>(&spine.first->kind);
  if (!hv) return true;
  auto a = top_arity.find(hv->name);
  return a == top_arity.end() || a->second < static_cast<int>(spine.second.size());
}

// An application of a function value in tail position, under reference counting: the
// function and its last argument are computed first, the references released, then the call
// is the function's last act (gcc -O2 makes it a jump), so that closures calling each other
// last (a handler's clauses threading a state, a continuation) run in constant C stack.
// A resume applied further is bound the same way. None for a direct call of a known
// function, which cc_tail_app compiles.
std::optional<std::string> Generator::tail_apply(const Owned& owned, const CoreTerm& t) {
  const auto* app = std::get_if<Kind::App>(&t->kind);
  if (!app || !sw.rc_mode || !applies_value(t) || state_handle(*app)) return std::nullopt;
  const std::optional<Resume_over> resume = resume_over(t);
  const Move_set moved = movable_in(Move_set(owned.begin(), owned.end()), t);
  const std::string releases = dec_except(owned, moved);
  if (releases.empty()) return std::nullopt;
  if (resume) {
    // A resume applied further: its operands, then the releases, then the call.
    const Resume_parts p = resume_over_parts(moved, resume->call, resume->more, t->span);
    std::string out = p.pre;
    std::vector<std::string> temps;
    for (const std::string& o : p.operands) {
      temps.push_back(fresh());
      fill_to(out, "zorv %s=%s;", {temps.back(), o});
    }
    fill_to(out, "%sreturn %s(%s);", {releases, p.op, join(temps, ",")});
    return out;
  }
  const std::string f = fresh(), x = fresh();
  std::string out = fill("zorv %s=", {f});
  cc_to(out, moved, app->fn);
  fill_to(out, ";zorv %s=", {x});
  cc_to(out, moved, app->arg);
  fill_to(out, ";%sreturn zorv_apply(%s,%s);", {releases, f, x});
  return out;
}

std::string Generator::tail_value(const Owned& owned, const CoreTerm& t) {
  if (auto call = tail_apply(owned, t)) return *call;
  const Move_set moved = movable_in(Move_set(owned.begin(), owned.end()), t);
  const std::string r = fresh();
  const std::string releases = dec_except(owned, moved);
  std::vector<std::string> held;
  if (!releases.empty() && holds_on_throw() && may_throw(t))
    for (const std::string& o : owned)
      if (!moved.count(o)) held.push_back(o);
  if (!held.empty()) {
    // What the function still holds is released after the value: a throw from computing it
    // releases it first (hold_frame).
    const auto [push, pop] = hold_frame(held);
    std::string out = fill("%szorv %s=", {push, r});
    cc_to(out, moved, t);
    fill_to(out, ";%s%sreturn %s;", {pop, releases, r});
    return out;
  }
  std::string out = fill("zorv %s=", {r});
  cc_to(out, moved, t);
  fill_to(out, ";%sreturn %s;", {releases, r});
  return out;
}

std::string Generator::tail_value_lane(const Lane& lane, const Owned& owned, const CoreTerm& t) {
  const Triple v = lane.dbl ? cc_dbl(Move_set{}, t) : cc_fix(Move_set{}, lane, t);
  const std::string r = fresh();
  return fill("%s%s %s=%s;%s%sreturn %s;",
              {v.pre, lane.dbl ? "double" : "uint64_t", r, v.expr, v.post, dec_except(owned, {}), r});
}

// ---- the dispatch --------------------------------------------------------------------------------

std::string Generator::cc_tail(const Owned& owned, const CoreTerm& body) {
  Restore<Move_set> none(lendable, {});
  return cc_tail(Move_set{}, std::nullopt, owned, body);
}

std::string Generator::cc_tail(const Move_set& borrowed, const std::optional<Lane>& lane, Owned owned,
                               const CoreTerm& t) {
  Core::check_depth(t->span);
  auto value = [&]() { return lane ? tail_value_lane(*lane, owned, t) : tail_value(owned, t); };
  if (std::holds_alternative<Kind::App>(t->kind)) return cc_tail_app({}, borrowed, lane, owned, t);
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    if (!simple_branches(c->arms)) return cc_tail_case_general({}, borrowed, lane, std::move(owned), c->scrutinee, c->arms);
    auto b = bool_if(c->arms);
    std::optional<std::pair<Cond, bool>> cv;
    if (b) cv = cond_view(Move_set{}, c->scrutinee);
    if (!cv) return cc_tail_case_flat({}, borrowed, lane, std::move(owned), c->scrutinee, c->arms);
    return tail_if(
        cv->first, cv->second, [&] { return cc_tail(borrowed, lane, owned, b->first); },
        [&] { return cc_tail(borrowed, lane, owned, b->second); });
  }
  if (const auto* c = std::get_if<Kind::CaseMulti>(&t->kind))
    return cc_tail_case_multi({}, borrowed, lane, std::move(owned), c->scrutinees, c->rows);
  if (const auto* d = std::get_if<Kind::Delay>(&t->kind)) return cc_tail(borrowed, lane, std::move(owned), d->term);
  if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) return cc_tail(borrowed, lane, std::move(owned), a->term);
  const bool is_let = std::holds_alternative<Kind::Let>(t->kind);
  if (!is_let && !std::holds_alternative<Kind::LetRec>(t->kind)) return value();
  // Under reference counting a lane chain ending in a call is not returned as one value: the
  // call would be followed by the releases of the owned list and so never be a jump, and a
  // self-recursive worker would grow the C stack with every turn.
  const bool leaf_call = sw.rc_mode && call_leaf(t);
  if (dbl_lane_chain(t) && !leaf_call) return value();
  if (fix_chain_kind(t) && !leaf_call) return value();
  // A binder held in a uint64_t local while its body is compiled (no reference to release).
  auto fix_binder = [&](Sym n, const CoreTerm& rhs, const CoreTerm& body) -> std::optional<std::string> {
    if (!sw.fix_lane_on) return std::nullopt;
    const std::optional<Lane> k = fix_rhs_electable(rhs);
    if (!k || !dbl_val_ok(true, true, n, body)) return std::nullopt;
    if (!fix_rhs_electable(rhs)) spike_fail("fix tail binder drifted");
    const Triple v = cc_fix(Move_set{}, *k, rhs);
    Scoped_entry<std::unordered_map<Sym, Lane>, Sym, Lane> scope(fix_locals, n, *k);
    const std::string code = cc_tail(borrowed, lane, owned, body);
    return fill("{%suint64_t %s=%s;%s%s}", {v.pre, cname_of(n), v.expr, v.post, code});
  };
  // A Double binder held in a double local on the way to a call in tail position (reference
  // counting only: otherwise the whole chain is returned as one Double value above).
  auto dbl_electable = [&](Sym n, const CoreTerm& rhs, const CoreTerm& body) {
    return leaf_call && (dbl_let_rhs(rhs) || dbl_lane_chain(rhs)) && free_of(body).count(n) &&
           dbl_val_ok(true, false, n, body);
  };
  auto dbl_binder = [&](Sym n, const CoreTerm& rhs, const CoreTerm& body) -> std::optional<std::string> {
    if (!dbl_electable(n, rhs, body)) return std::nullopt;
    const Triple v = cc_dbl(Move_set{}, rhs);
    Scoped_name raw(dbl_locals, n);
    const std::string code = cc_tail(borrowed, lane, owned, body);
    return fill("{%sdouble %s=%s;%s%s}", {v.pre, cname_of(n), v.expr, v.post, code});
  };
  if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) {
    if (r->bindings.size() == 1) {
      const CoreBinding& b = r->bindings[0];
      if (sw.fix_lane_on && C_ownership::arity_of(b.rhs) == 0 && !free_of(b.rhs).count(b.name) &&
          Binding_audit::value_eager_safe(binding_ctx, Binding_audit::demanded(binding_ctx.arities, r->body), b.name,
                                          b.rhs))
        if (auto text = fix_binder(b.name, b.rhs, r->body)) return *text;
    }
    Letrec_parts g = letrec_group_parts(Move_set(owned.begin(), owned.end()), r->bindings, r->body);
    return fill("{%s%s%s%s}", {g.a, g.b, g.c, cc_tail(borrowed, lane, group_owned(owned, g), r->body)});
  }
  const auto& top_let = std::get<Kind::Let>(t->kind);
  if (auto text = fix_binder(top_let.name, top_let.rhs, top_let.body)) return *text;
  if (auto text = dbl_binder(top_let.name, top_let.rhs, top_let.body)) return *text;
  // A chain of plain lets is walked by a loop: each binder's owned list on the way down, the
  // body, then the right-hand sides from the innermost out (the body is compiled before the
  // right-hand sides, which fixes the numbering of the temporaries), so that a long chain
  // costs its length.
  struct Level {
    const Kind::Let* let;
    Move_set moved;
  };
  std::vector<Level> levels;
  CoreTerm at = t;
  for (;;) {
    const auto* l = std::get_if<Kind::Let>(&at->kind);
    if (!l || (!levels.empty() && ((dbl_lane_chain(at) || fix_chain_kind(at)) && !(sw.rc_mode && call_leaf(at)))))
      break;
    if (!levels.empty() && sw.fix_lane_on && fix_rhs_electable(l->rhs) && dbl_val_ok(true, true, l->name, l->body)) break;
    if (!levels.empty() && dbl_electable(l->name, l->rhs, l->body)) break;
    Core::check_depth(at->span);
    note_whnf_let(l->name, l->rhs);
    levels.push_back({l, {}});
    at = l->body;
  }
  // The owned references that pass into a right-hand side: those it mentions that the rest
  // of the chain does not (a name in both occurs twice, so it is never moved). Binders are
  // unique, so a name occurs below level i when a later right-hand side or the final body
  // mentions it.
  if (sw.reuse_ext_on) {
    std::vector<const Kind::Let*> lets;
    for (const Level& level : levels) lets.push_back(level.let);
    std::vector<Move_set> moves = chain_moves(owned, lets, at);
    for (size_t i = 0; i < levels.size(); ++i) levels[i].moved = std::move(moves[i]);
  }
  // Moved names leave the owned list, each binder joins it.
  Move_set dropped;
  for (const Level& level : levels) {
    dropped.insert(level.moved.begin(), level.moved.end());
    owned.push_back(cname_of(level.let->name));
  }
  const std::string body = cc_tail(borrowed, lane, owned_minus(owned, dropped), at);
  std::vector<std::string> rhs(levels.size());
  for (size_t i = levels.size(); i-- > 0;) rhs[i] = cc(levels[i].moved, levels[i].let->rhs);
  std::string out;
  for (size_t i = 0; i < levels.size(); ++i) fill_to(out, "{zorv %s=%s;", {cname_of(levels[i].let->name), rhs[i]});
  out += body;
  out.append(levels.size(), '}');
  return out;
}

std::vector<Move_set> Generator::chain_moves(const Owned& owned, const std::vector<const Kind::Let*>& lets,
                                             const CoreTerm& body) {
  std::unordered_map<Sym, size_t> last_use;
  for (size_t i = 0; i < lets.size(); ++i)
    for (Sym x : free_of(lets[i]->rhs)) last_use[x] = i;
  const NameSet& in_final = free_of(body);
  std::unordered_set<std::string> owned_names(owned.begin(), owned.end());
  std::vector<Move_set> moves(lets.size());
  for (size_t i = 0; i < lets.size(); ++i) {
    Move_set candidates;
    for (Sym x : free_of(lets[i]->rhs))
      if (last_use[x] == i && !in_final.count(x) && owned_names.count(cname_of(x))) candidates.insert(cname_of(x));
    if (!candidates.empty()) moves[i] = movable_in(candidates, lets[i]->rhs);
    owned_names.insert(cname_of(lets[i]->name));
  }
  return moves;
}

// ---- tail calls ------------------------------------------------------------------------------------

std::string Generator::cc_tail_app(Tokens husks, const Move_set& borrowed, const std::optional<Lane>& lane,
                                   const Owned& owned, const CoreTerm& t) {
  const auto spine = Core::app_spine_onto({}, t);
  const CoreTerm& head = spine.first;
  const std::vector<CoreTerm>& args = spine.second;
  const int k = static_cast<int>(args.size());
  const auto* hv = std::get_if<Kind::Var>(&head->kind);
  const Move_set owned_set(owned.begin(), owned.end());
  // The last call of a monadic block's continuation that runs a block (marked by effseq_tail).
  if (sw.rc_mode && !lane)
    if (auto run = tail_block_run(Move_set{}, t, &owned)) return tok_frees(husks) + *run;
  if (hv) {
    const Sym f = hv->name;
    const std::string fc = cname_of(f);
    if (auto a = top_arity.find(f); a != top_arity.end() && a->second == k && k >= 1) {
      const Move_set moved = movable_in(owned_set, t);
      const std::optional<Worker> w = worker_of(f);
      bool to_worker = false;
      if (!w) {
        if (lane) spike_fail("lane-return tail call to plain fn " + std::string(f.view()));
      } else if (!lane) {
        to_worker = !w->result;
      } else if (w->result == lane) {
        to_worker = true;
      } else {
        spike_fail("lane-return tail call to kind-mismatched worker " + std::string(f.view()));
      }
      auto argstr = [&](int i, const CoreTerm& a) -> std::string {
        if (arg_borrowed(f, i)) {
          if (const auto* v = std::get_if<Kind::Var>(&a->kind)) {
            const std::string c = cname_of(v->name);
            if (owned_set.count(c) || borrowed.count(c))
              spike_fail("tail call to " + std::string(f.view()) + ": owned local/field borrow " + c +
                         " in borrowed arg position " + num(i) + " (\xce\xb2 tail-lend rule missed a site)");
            return c;
          }
          return cc(moved, a);
        }
        auto [code, rest] = cc_tok(moved, std::move(husks), a);
        husks = std::move(rest);
        return code;
      };
      std::string decls;
      std::vector<std::string> temps;
      if (to_worker) {
        for (int i = 0; i < k; ++i) {
          const CoreTerm& a = args[static_cast<size_t>(i)];
          const std::optional<Lane> p = i < static_cast<int>(w->params.size()) ? w->params[static_cast<size_t>(i)] : std::nullopt;
          const auto* x = std::get_if<Kind::Var>(&strip(a)->kind);
          std::string pre, type = "zorv", value, post;
          if (!p) {
            value = argstr(i, a);
          } else if (p->dbl) {
            type = "double";
            if (x && dbl_locals.count(x->name)) {
              value = cname_of(x->name);
            } else {
              Triple d = cc_dbl(moved, a);
              pre = std::move(d.pre), value = std::move(d.expr), post = std::move(d.post);
            }
          } else {
            type = "uint64_t";
            auto l = x ? fix_locals.find(x->name) : fix_locals.end();
            if (l != fix_locals.end() && l->second == *p) {
              value = cname_of(x->name);
            } else {
              Triple d = cc_fix(moved, *p, a);
              pre = std::move(d.pre), value = std::move(d.expr), post = std::move(d.post);
            }
          }
          const std::string ti = fresh();
          decls += fill("%s%s %s=%s;%s", {pre, type, ti, value, post});
          temps.push_back(ti);
        }
        return fill("%s%s%sreturn w%s(%s);", {decls, tok_frees(husks), dec_except(owned, moved), fc, call_args(temps)});
      }
      for (int i = 0; i < k; ++i) {
        const std::string code = argstr(i, args[static_cast<size_t>(i)]);
        const std::string ti = fresh();
        decls += fill("zorv %s=%s;", {ti, code});
        temps.push_back(ti);
      }
      if (sw.rc_mode) {
        // The husk argument: the newest husk of the callee's target arity, or none.
        std::string husk = "0";
        auto ta = target_arity.find(f);
        if (ta != target_arity.end() && ta->second > 0)
          for (size_t i = husks.size(); i-- > 0;)
            if (husks[i].second == ta->second) {
              husk = husks[i].first;
              husks.erase(husks.begin() + static_cast<std::ptrdiff_t>(i));
              break;
            }
        temps.insert(temps.begin(), husk);
      }
      return fill("%s%s%sreturn %s(%s);", {decls, tok_frees(husks), dec_except(owned, moved), fc, call_args(temps)});
    }
    auto lf = local_fns.find(fc);
    if (!lane && lf != local_fns.end() && lf->second.params == k && k >= 1) {
      const Local_fn& g = lf->second;
      bool reachable = true;
      for (Sym c : g.captures) reachable = reachable && (owned_set.count(cname_of(c)) || borrowed.count(cname_of(c)));
      if (reachable) {
        Move_set moved = movable_in(owned_set, t);
        moved.erase(fc);  // the closure of f itself is released: its function is called directly
        std::string decls;
        std::vector<std::string> temps;
        if (g.wide) {
          const std::string code = env_cell(g.captures);
          const std::string ti = fresh();
          decls += fill("zorv %s=%s;", {ti, code});
          temps.push_back(ti);
        } else {
          for (Sym c : g.captures) {
            const std::string code = inc(cname_of(c));
            const std::string ti = fresh();
            decls += fill("zorv %s=%s;", {ti, code});
            temps.push_back(ti);
          }
        }
        for (const CoreTerm& a : args) {
          auto [code, rest] = cc_tok(moved, std::move(husks), a);
          husks = std::move(rest);
          const std::string ti = fresh();
          decls += fill("zorv %s=%s;", {ti, code});
          temps.push_back(ti);
        }
        return fill("%s%s%sreturn %s(%s);",
                    {decls, tok_frees(husks), dec_except(owned, moved), g.lifted, call_args(temps)});
      }
    }
  }
  return tok_frees(husks) + (lane ? tail_value_lane(*lane, owned, t) : tail_value(owned, t));
}

}  // namespace zorv::C_backend
