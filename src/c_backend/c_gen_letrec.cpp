// Local recursive groups. C has neither closures nor cyclic initialisation, so a group is
// split: its functions become lifted C functions taking the group's shared captures first
// (every member rebuilds its siblings' closures from them at entry), its lazy values become
// thunk cells allocated empty first and filled last, and its eager values are computed in an
// order in which each comes after the values and closures it reads.
#include <algorithm>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "common/qname.h"

namespace zorv::C_backend {

namespace {

std::vector<std::string> group_cnames(const std::vector<Sym>& xs) {
  std::vector<std::string> out;
  for (Sym x : xs) out.push_back(cname_of(x));
  return out;
}

// "zorv o_a,zorv o_b" over the names, or "void".
std::string signature(const std::vector<std::string>& params) {
  if (params.empty()) return "void";
  std::string out;
  for (size_t i = 0; i < params.size(); ++i) out += (i ? ",zorv " : "zorv ") + params[i];
  return out;
}

// The nodes that lie on a cycle through `root` in the graph of `succ`: reachable from it and
// reaching it.
NameSet on_cycle_through(const std::unordered_map<Sym, NameSet>& succ, Sym root) {
  const NameSet from = Name_set::reach(succ, root);
  std::unordered_map<Sym, NameSet> pred;
  for (const auto& [x, ys] : succ)
    for (Sym y : ys) pred[y].insert(x);
  const NameSet to = Name_set::reach(pred, root);
  NameSet out = Name_set::inter(from, to);
  out.erase(root);
  return out;
}

}  // namespace

Generator::Letrec_parts Generator::letrec_group_parts(const Move_set& owned, const std::vector<CoreBinding>& bindings,
                                                      const CoreTerm& body) {
  std::vector<const CoreBinding*> fns, vals;
  std::unordered_map<Sym, const CoreBinding*> by_name;
  NameSet fn_names, bound;
  for (const CoreBinding& b : bindings) {
    (C_ownership::arity_of(b.rhs) >= 1 ? fns : vals).push_back(&b);
    by_name[b.name] = &b;
    bound.insert(b.name);
    if (C_ownership::arity_of(b.rhs) >= 1) fn_names.insert(b.name);
  }
  // Dependencies inside the group; a value on a cycle of them is always a thunk.
  std::unordered_map<Sym, NameSet> deps;
  for (const CoreBinding& b : bindings) deps[b.name] = Name_set::inter(free_of(b.rhs), bound);
  const NameSet demanded = Binding_audit::demanded(binding_ctx.arities, body);
  NameSet lazy;
  for (const CoreBinding* v : vals)
    if (Name_set::reach(deps, v->name).count(v->name) ||
        !Binding_audit::value_eager_safe(binding_ctx, demanded, v->name, v->rhs))
      lazy.insert(v->name);

  // The captures shared by every function of the group, in increasing byte order.
  NameSet captured_set;
  for (const CoreBinding* f : fns)
    for (Sym x : captures_of(f->rhs, "local function"))
      if (!fn_names.count(x)) captured_set.insert(x);
  const std::vector<Sym> captured(captured_set.begin(), captured_set.end());

  // A value that may force a lazy one is lazy too; and an eager value that the closures
  // capture while it reads them (directly or through other eager values) has no place in the
  // eager order, so it waits in a thunk as well.
  const Sym clo("$clo");
  for (bool changed = true; changed;) {
    changed = false;
    for (bool grew = true; grew;) {
      grew = false;
      for (const CoreBinding* v : vals)
        if (!lazy.count(v->name) && !Name_set::disjoint(Binding_audit::may_force(v->rhs), lazy)) {
          lazy.insert(v->name);
          grew = true;
        }
    }
    if (fns.empty()) break;
    std::unordered_map<Sym, NameSet> order;
    for (Sym x : captured)
      if (by_name.count(x) && !fn_names.count(x) && !lazy.count(x)) order[clo].insert(x);
    for (const CoreBinding* v : vals) {
      if (lazy.count(v->name)) continue;
      NameSet& d = order[v->name];
      for (Sym x : free_of(v->rhs)) {
        if (fn_names.count(x)) d.insert(clo);
        else if (by_name.count(x) && !lazy.count(x)) d.insert(x);
      }
    }
    for (Sym x : on_cycle_through(order, clo)) changed = lazy.insert(x).second || changed;
  }
  std::vector<const CoreBinding*> lazies, eagers;
  for (const CoreBinding* v : vals) (lazy.count(v->name) ? lazies : eagers).push_back(v);
  for (const CoreBinding* v : lazies) thunk_globals.insert(cname_of(v->name));

  // The functions: one lifted C function each, registered for direct calls.
  struct Fn_info {
    const CoreBinding* b;
    std::string lifted;
    int params;
    bool wide;
  };
  std::vector<Fn_info> infos;
  const int ncap = static_cast<int>(captured.size());
  for (const CoreBinding* f : fns) {
    const int arity = C_ownership::arity_of(f->rhs);
    // Past the runtime's limit the captures travel in one environment cell, and the lifted
    // function takes at most the parameters that still fit beside it.
    const bool wide = ncap + arity > max_runtime_arity;
    const int params = wide ? std::min(arity, max_runtime_arity - 1) : arity;
    infos.push_back({f, fresh_lam(), params, wide});
  }
  for (const Fn_info& i : infos) local_fns[cname_of(i.b->name)] = Local_fn{i.lifted, captured, i.params, i.wide};
  const std::vector<std::string> cap_names = group_cnames(captured);
  // The closures of the group, built from the captured names: the eager code allocates them
  // once, and every lifted function rebuilds them at entry from its own parameters.
  std::string closures;
  for (const Fn_info& i : infos) {
    const std::string clos = i.wide ? build_clos_owned(i.lifted, 1 + i.params, {env_cell(captured)})
                                    : build_clos(i.lifted, ncap + i.params, cap_names);
    closures += fill("zorv %s=%s;", {cname_of(i.b->name), clos});
  }
  for (const Fn_info& i : infos) {
    auto [params, fbody] = C_ownership::strip_lams(i.params, i.b->rhs);
    std::vector<std::string> all = cap_names;
    for (Sym p : params) all.push_back(cname_of(p));
    std::vector<std::string> sig_names;
    if (i.wide) sig_names.push_back("_env");
    else sig_names = cap_names;
    for (Sym p : params) sig_names.push_back(cname_of(p));
    const std::string sig = signature(sig_names);
    const std::string entry = (i.wide ? env_unpack(captured) : "") + closures;
    std::string text;
    // A local function of a clause that waits on its resume, as a lambda there: its body is a
    // bind chain (cc_q), which holds its own references, and the function releases its own
    // after it.
    Resumes rs;
    if (!resume_binders.empty())
      for (Sym x : captured)
        if (resume_binders.count(x)) rs.push_back(x);
    if (!rs.empty() && seq_scope_for(rs, true, fbody)) {
      std::string decs;
      for (const std::string& x : all) decs += dec(x);
      for (const Fn_info& j : infos) decs += dec(cname_of(j.b->name));
      text = fill("static zorv %s(%s){ %szorv _kret=%s; %sreturn _kret; }\n", {i.lifted, sig, entry, cc(fbody), decs});
    } else if (sw.rc_mode) {
      std::vector<std::string> own = all;
      for (const Fn_info& j : infos) own.push_back(cname_of(j.b->name));
      text = fill("static zorv %s(%s){ %s%s }\n", {i.lifted, sig, entry, cc_tail(own, fbody)});
    } else {
      text = fill("static zorv %s(%s){ %sreturn %s; }\n", {i.lifted, sig, entry, cc(fbody)});
    }
    add_lifted(i.lifted, static_cast<int>(sig_names.size()), std::move(text));
  }

  // The lazy values: a thunk function each over its free variables.
  struct Lazy_info {
    const CoreBinding* b;
    std::string fn;
    std::vector<Sym> frees;
    bool wide;
  };
  std::vector<Lazy_info> thunks;
  for (const CoreBinding* v : lazies) {
    std::vector<Sym> frees = captures_of(v->rhs, "thunk");
    const bool wide = static_cast<int>(frees.size()) > max_runtime_arity;
    thunks.push_back({v, fresh_lam(), std::move(frees), wide});
  }
  for (const Lazy_info& t : thunks) {
    const std::string sig = t.wide ? "zorv _env" : signature(group_cnames(t.frees));
    const std::string unpack = t.wide ? env_unpack(t.frees) : "";
    std::string text = sw.rc_mode ? fill("static zorv %s(%s){ %s%s }\n", {t.fn, sig, unpack, cc_tail(group_cnames(t.frees), t.b->rhs)})
                                  : fill("static zorv %s(%s){ %sreturn %s; }\n", {t.fn, sig, unpack, cc(t.b->rhs)});
    add_lifted(t.fn, t.wide ? 1 : static_cast<int>(t.frees.size()), std::move(text));
  }
  for (const Lazy_info& t : thunks) thunk_names.emplace_back(t.fn, Qname::shown_name(t.b->name.view()));

  Letrec_parts parts;
  for (const Lazy_info& t : thunks) {
    const std::string c = cname_of(t.b->name);
    const int n = t.wide ? 1 : static_cast<int>(t.frees.size());
    made_call_arities.insert(n);
    parts.a += fill("zorv %s=ZORV_NEW_THUNK(%d);CELL(%s)->f[0]=0;CELL(%s)->f[1]=(zorv)&%s;CELL(%s)->f[2]=%d;",
                    {c, num(n + 3), c, c, t.fn, c, num(n)});
    if (t.wide) {
      parts.c += fill("CELL(%s)->f[3]=%s;", {c, env_cell(t.frees)});
    } else {
      for (size_t k = 0; k < t.frees.size(); ++k)
        parts.c += fill("CELL(%s)->f[%d]=%s;", {c, num(static_cast<int64_t>(k + 3)), inc(cname_of(t.frees[k]))});
    }
  }

  // The eager order: every value after what it reads, the closures ("$clo") after the values
  // they capture.
  NameSet eager_names;
  for (const CoreBinding* e : eagers) eager_names.insert(e->name);
  auto deps_of = [&](Sym x) {
    std::vector<Sym> out;
    if (x == clo) {
      for (const CoreBinding* e : eagers)
        if (captured_set.count(e->name)) out.push_back(e->name);
      return out;
    }
    const NameSet& fv = free_of(by_name.at(x)->rhs);
    if (!Name_set::disjoint(fv, fn_names)) out.push_back(clo);
    for (Sym y : fv)
      if (eager_names.count(y)) out.push_back(y);
    return out;
  };
  std::vector<Sym> order;
  std::unordered_set<Sym> marked;
  std::function<void(Sym)> visit = [&](Sym x) {
    if (!marked.insert(x).second) return;
    for (Sym y : deps_of(x)) visit(y);
    order.push_back(x);
  };
  visit(clo);
  for (const CoreBinding* e : eagers) visit(e->name);

  // Eager moves: an owned name that only one eager value mentions (and nothing else of the
  // group or the body) passes its reference into that value.
  std::unordered_map<Sym, Move_set> moves;
  if (sw.reuse_letrec_move_on && !owned.empty()) {
    std::unordered_map<std::string, int> count;
    auto addf = [&](const CoreTerm& t) {
      for (Sym x : free_of(t))
        if (owned.count(cname_of(x))) ++count[cname_of(x)];
    };
    addf(body);
    for (const CoreBinding* v : lazies) addf(v->rhs);
    for (const CoreBinding* f : fns) addf(f->rhs);
    for (const CoreBinding* e : eagers) addf(e->rhs);
    for (const CoreBinding* e : eagers) {
      Move_set& mine = moves[e->name];
      for (const std::string& c : movable_in(owned, e->rhs))
        if (count[c] == 1 && !parts.used.count(c)) {
          mine.insert(c);
          parts.used.insert(c);
        }
    }
  }
  for (Sym x : order) {
    if (x == clo) {
      parts.b += closures;
      continue;
    }
    std::string code = fill("zorv %s=", {cname_of(x)});
    cc_to(code, moves[x], by_name.at(x)->rhs);
    parts.b += code + ";";
  }
  for (const CoreBinding* f : fns) parts.release.push_back(cname_of(f->name));
  for (const CoreBinding* v : vals) parts.release.push_back(cname_of(v->name));
  return parts;
}

}  // namespace zorv::C_backend
