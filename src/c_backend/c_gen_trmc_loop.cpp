// Tail recursion modulo constructor: a function whose recursive call sits in a field of the
// constructor it returns becomes one C loop. Each turn stores its new cell through the
// destination pointer d, moves d to the field the recursive call would have filled, re-binds
// the parameters and jumps back; a base case stores its value through d and returns the root
// r. The spine and leaf compilers here also serve the builder groups (c_gen_trmc_group.cpp);
// cases other than Bool tests are compiled in c_gen_trmc_case.cpp.
#include <algorithm>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

std::string Generator::cc_trmc_fn(Sym name, int arity, const std::vector<std::string>& params, const Owned& owned,
                                  const CoreTerm& body) {
  Trmc_ctx cx{name, arity, params, fresh(), fresh(), std::nullopt, nullptr};
  cx.hoisted = trmc_hoist_target(name, arity, params, body);
  // The force runs once, ahead of the loop. A borrowed parameter is forced without taking
  // over the caller's reference (the owned force would release the caller's thunk).
  std::string hoist;
  if (cx.hoisted) {
    const bool own = std::find(owned.begin(), owned.end(), *cx.hoisted) != owned.end();
    hoist = fill(own ? "%s=zorv_force_field(%s);" : "%s=zorv_force(%s);", {*cx.hoisted, *cx.hoisted});
  }
  Tokens husks;
  if (const int t = fn_target_arity(body); sw.reuse_ext_on && t >= 1) husks.push_back({"_hk", t});
  const std::string loop = cc_trmc(cx, husks, owned, body);
  return fill("{zorv %s;zorv* %s=&%s;%sfor(;;){%s}}", {cx.r, cx.d, cx.r, hoist, loop});
}

std::string Generator::cc_trmc(const Trmc_ctx& cx, const Tokens& husks, const Owned& owned, const CoreTerm& t0) {
  Core::check_depth(t0->span);
  const CoreTerm t = strip(t0);
  if (std::holds_alternative<Kind::Let>(t->kind)) {
    // A chain of lets by a loop, so that a long chain costs its length: an owned name passes
    // into the right-hand side that uses it last when the rest of the chain and the body do
    // not name it; each binder joins the owned list.
    std::vector<const Kind::Let*> levels;
    CoreTerm at = t;
    while (const auto* l = std::get_if<Kind::Let>(&at->kind)) {
      Core::check_depth(at->span);
      levels.push_back(l);
      at = strip(l->body);
    }
    const std::vector<Move_set> moves = chain_moves(owned, levels, at);
    Move_set dropped;
    Owned inner;
    std::string out;
    for (size_t i = 0; i < levels.size(); ++i) {
      dropped.insert(moves[i].begin(), moves[i].end());
      inner.push_back(cname_of(levels[i]->name));
      fill_to(out, "{zorv %s=%s;", {inner.back(), cc(moves[i], levels[i]->rhs)});
    }
    Owned body_owned = owned_minus(owned, dropped);
    for (const std::string& x : inner)
      if (!dropped.count(x)) body_owned.push_back(x);
    out += cc_trmc(cx, husks, body_owned, at);
    out.append(levels.size(), '}');
    return out;
  }
  if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) {
    const Letrec_parts g = letrec_group_parts(Move_set(owned.begin(), owned.end()), r->bindings, r->body);
    return fill("{%s%s%s%s}", {g.a, g.b, g.c, cc_trmc(cx, husks, group_owned(owned, g), r->body)});
  }
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    if (auto b = bool_if(c->arms))
      if (auto cv = cond_view(Move_set{}, c->scrutinee))
        return tail_if(
            cv->first, cv->second, [&] { return cc_trmc(cx, husks, owned, b->first); },
            [&] { return cc_trmc(cx, husks, owned, b->second); });
    return cc_trmc_case(cx, husks, owned, c->scrutinee, c->arms);
  }
  // A delay in result position is compiled as its body.
  if (const auto* d = std::get_if<Kind::Delay>(&t->kind)) return cc_trmc(cx, husks, owned, d->term);
  return cc_trmc_leaf(cx, husks, owned, t);
}

std::optional<Generator::Trmc_restart> Generator::trmc_groupcall(const Trmc_ctx& cx, const CoreTerm& t) const {
  if (!cx.group) {
    auto args = trmc_selfcall(cx.name, cx.arity, t);
    if (!args) return std::nullopt;
    return Trmc_restart{cx.name, cx.params, "continue;", std::move(*args)};
  }
  auto [head, args] = Core::app_spine_onto({}, t);
  const auto* g = std::get_if<Kind::Var>(&head->kind);
  if (!g) return std::nullopt;
  auto m = cx.group->find(g->name);
  if (m == cx.group->end() || m->second.params.empty() || m->second.params.size() != args.size())
    return std::nullopt;
  return Trmc_restart{g->name, m->second.params, fill("goto %s;", {m->second.label}), std::move(args)};
}

std::pair<std::string, std::string> Generator::trmc_advance(Tokens& claim, const Move_set& movable,
                                                            const Owned& owned, const Trmc_restart& x) {
  if (x.params.size() != x.args.size()) spike_fail("trmc: self-call arity \xe2\x89\xa0 param count");
  std::string pre, assign;
  for (size_t i = 0; i < x.args.size(); ++i) {
    const CoreTerm& a = x.args[i];
    const int idx = static_cast<int>(i);
    std::string value;
    if (arg_borrowed(x.callee, idx)) {
      // A borrowed parameter receives the value without a new reference: only a value the
      // loop does not own may go there.
      if (const auto* v = std::get_if<Kind::Var>(&a->kind)) {
        value = cname_of(v->name);
        if (std::find(owned.begin(), owned.end(), value) != owned.end())
          spike_fail("trmc advance of " + std::string(x.callee.view()) + ": owned local " + value +
                     " in borrowed param position " + num(idx) + " (\xce\xb2 tail-lend rule missed a site)");
      } else {
        value = cc(movable, a);
      }
    } else {
      auto [code, left] = cc_tok(movable, std::move(claim), a);
      claim = std::move(left);
      value = std::move(code);
    }
    const std::string t = fresh();
    pre += fill("zorv %s=%s;", {t, value});
    assign += fill("%s=%s;", {x.params[i], t});
  }
  return {pre, assign};
}

std::string Generator::cc_trmc_leaf(const Trmc_ctx& cx, const Tokens& husks, const Owned& owned, const CoreTerm& t0) {
  const CoreTerm e = strip(t0);
  const Move_set movable = movable_in(Move_set(owned.begin(), owned.end()), e);
  const std::string drops = dec_except(owned, movable);

  // A restart: the new arguments, the releases, the husks no argument took, the jump.
  if (std::holds_alternative<Kind::App>(e->kind))
    if (auto x = trmc_groupcall(cx, e)) {
      Tokens claim = sw.claim_argsite_on ? husks : Tokens{};
      auto [pre, assign] = trmc_advance(claim, movable, owned, *x);
      const Tokens& remaining = sw.claim_argsite_on ? claim : husks;
      return pre + drops + tok_frees(remaining) + assign + x->jump;
    }

  // A constructor step: the cell is built with its hole unwritten, linked through d, and d
  // moves to the hole, which the next turn fills.
  if (const auto* con = std::get_if<Kind::Con>(&e->kind)) {
    std::optional<size_t> hole;
    std::optional<Trmc_restart> x;
    int restarts = 0;
    for (size_t i = 0; i < con->args.size(); ++i)
      if (auto r = trmc_groupcall(cx, con->args[i])) {
        ++restarts;
        hole = i;
        x = std::move(r);
      }
    if (restarts == 1) {
      const Sym key = con->key;
      const int n = static_cast<int>(con->args.size());
      const bool packed = is_packed(key);
      if (packed && *hole == 0) spike_fail("T4: avance TRMC dans le champ enum d'un Con pack\xc3\xa9");
      const int hn = heap_arity(key, n);
      const std::optional<int> lit = packed ? pk_lit_index(key, con->args[0]) : std::nullopt;
      struct Field {
        size_t index;
        std::string var, value;
      };
      std::vector<Field> fields;
      for (size_t j = 0; j < con->args.size(); ++j) {
        if (j == *hole || (j == 0 && lit)) continue;
        const CoreTerm& a = con->args[j];
        std::string v = fresh();
        std::string value = cc_conarg(movable, a);
        if (!whnf_field(a)) value = fill("zorv_force_field(%s)", {value});
        fields.push_back({j, std::move(v), std::move(value)});
      }
      auto field0 = [&]() -> const std::string& {
        for (const Field& f : fields)
          if (f.index == 0) return f.var;
        spike_fail("trmc: packed constructor without its enumeration field");
      };
      std::string tag, enum_release;
      if (packed && lit) {
        tag = ctag_comb(key, *lit);
      } else if (packed) {
        tag = pk_tag_of_value(key, field0());
        enum_release = dec(field0());
      } else {
        tag = C_emit::ctag(key.view());
      }
      const std::string c = fresh();
      // The husk that already holds a field of the cell, else the newest of the cell's size:
      // on the unique path of a destructive match that is the matched cell itself (an older
      // husk such as _hk is 0 once taken).
      const std::optional<size_t> pick = pick_token(husks, key, hn, con->args);
      // The other husks are offered to the new arguments' cells (a merge's `x :: merge xt
      // (y :: yt)` rebuilds y :: yt in the cell it was taken from, x's cell holding x).
      Tokens others = husks;
      if (pick) others.erase(others.begin() + static_cast<std::ptrdiff_t>(*pick));
      Tokens claim = sw.claim_argsite_on ? others : Tokens{};
      auto [pre, assign] = trmc_advance(claim, movable, owned, *x);
      if (sw.claim_argsite_on) others = std::move(claim);
      std::string out;
      for (const Field& f : fields) out += fill("zorv %s=%s;", {f.var, f.value});
      out += pre;
      std::string stores, in_place;
      for (const Field& f : fields)
        if (!(packed && f.index == 0)) {
          const int j = static_cast<int>(packed ? f.index - 1 : f.index);
          const std::string store = fill("CELL(%s)->f[%d]=%s;", {c, num(j), f.var});
          (pick && field_in_place(husks[*pick].first, key, j, con->args[f.index], f.value) ? in_place : stores) += store;
        }
      if (!pick)
        out += tok_frees(others) + fill("zorv %s=zorv_alloc(%s,%d);", {c, tag, num(hn)});
      else
        out += tok_frees(others) + take_token(c, husks[*pick].first, key, tag, hn, in_place);
      out += enum_release + stores;
      const int64_t hi = static_cast<int64_t>(packed ? *hole - 1 : *hole);
      out += fill("*%s=%s;%s=&CELL(%s)->f[%d];", {cx.d, c, cx.d, c, num(hi)});
      return out + drops + assign + x->jump;
    }
  }

  // A value: stored through d, and the whole result returned.
  auto [expr, remaining] = cc_tok(movable, husks, e);
  const std::string v = fresh();
  const std::string value = whnf_field(e) ? expr : fill("zorv_force_field(%s)", {expr});
  return fill("zorv %s=%s;%s*%s=%s;%sreturn %s;", {v, value, tok_frees(remaining), cx.d, v, drops, cx.r});
}

}  // namespace zorv::C_backend
