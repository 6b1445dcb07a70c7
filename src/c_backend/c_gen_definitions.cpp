// Top-level definitions: each reachable binding becomes its C function(s). A value is a
// function of no parameter, memoised when the binding audit asks for it; a function takes its
// parameters (under reference counting a husk first, with a closure entry that offers none);
// a function with unboxed lanes is a worker over raw C values and a boxed wrapper around it.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "common/qname.h"
#include "support/guard.h"

namespace zorv::C_backend {

std::optional<Lane> Generator::kind_at(const std::vector<std::optional<Lane>>& lanes, size_t i) {
  return i < lanes.size() ? lanes[i] : std::nullopt;
}

std::string Generator::cty_of(const std::optional<Lane>& lane) {
  if (!lane) return "zorv";
  return lane->dbl ? "double" : "uint64_t";
}

std::string Generator::unbox_of(const std::optional<Lane>& lane, std::string_view e) {
  if (!lane) return std::string(e);
  return fill(lane->dbl ? "DBLV(%s)" : "zorv_fix_pat64(%s)", {e});
}

std::string Generator::box_of(const std::optional<Lane>& lane, std::string_view e) {
  if (!lane) return std::string(e);
  if (lane->dbl) return fill("zorv_dbl(%s)", {e});
  return fill("zorv_fix_box64(%s,%d)", {e, lane->is_signed ? "1" : "0"});
}

std::optional<Compiled_def> Generator::compile_definition(Sym name, const CoreTerm& rhs) {
  // A name bound twice at top level is emitted once, from its first binding.
  if (!is_reachable(name) || !emitted.insert(name).second) return std::nullopt;
  const int n = C_ownership::arity_of(rhs);
  auto [params, body] = C_ownership::strip_lams(n, rhs);
  const std::string c = cname_of(name);

  if (n == 0) {
    const std::string e = cc(body);
    auto declared = top_types.find(name);
    const std::optional<CoreType> ty = declared == top_types.end() ? std::nullopt : declared->second;
    if (!Binding_audit::caf_must_memoize(ty, body)) return Compiled_def{c, 0, fill("static zorv %s(void){ return %s; }\n", {c, e})};
    // _busy is 2 while the value is computed: reading it then is the self-read error, not an
    // endless recursion; the busy stack resets it when a caught throw abandons the computation.
    const std::string shown = "\"" + C_emit::c_string_lit(Qname::shown_name(name.view())) + "\"";
    return Compiled_def{
        c, 0,
        fill("static zorv %s(void){ static zorv _memo=0, _busy=0; if(!_memo){ if(_busy==2) zorv_self_read(%s); "
             "_busy=2; zorv_busy_push(&_busy); _memo=%s; zorv_busy_n--; _busy=0; } return %s; }\n",
             {c, shown, e, sw.rc_mode ? "zorv_inc(_memo)" : "_memo"})};
  }

  std::vector<std::string> pnames, plist;
  for (Sym p : params) pnames.push_back(cname_of(p));
  const std::string hints = int_param_hints(pnames);
  if (sw.rc_mode) plist.push_back("zorv _hk");
  for (const std::string& p : pnames) plist.push_back("zorv " + p);
  const std::string P = join(plist, ",");
  std::string W;
  if (sw.rc_mode) {
    std::vector<std::string> formals, actuals;
    for (int i = 0; i < n; ++i) {
      formals.push_back("zorv _a" + num(i));
      actuals.push_back("_a" + num(i));
    }
    W = fill("static zorv %s_clos(%s){ return %s(0,%s); }\n", {c, join(formals, ","), c, join(actuals, ",")});
  }

  const std::optional<Worker> worker = worker_of(name);
  Restore<std::optional<Block_def>> block(block_def, std::nullopt);
  if (const auto* d = std::get_if<Kind::Do>(&strip(body)->kind); d && !worker && direct_handlers && sw.tail_block_on)
    block_def = Block_def{name, params, &d->stmts};
  if (!worker) {
    if (!sw.rc_mode) {
      // Under the collector a function that rebuilds its own result is one loop too (nothing
      // owned, no husks): its stack stays flat, and so does what each collection scans.
      if (is_trmc(name, n, body))
        return Compiled_def{c, n, fill("static zorv %s(%s){ %s%s }\n", {c, P, hints, cc_trmc_fn(name, n, pnames, {}, body)})};
      return Compiled_def{c, n, fill("static zorv %s(%s){ %sreturn %s; }\n", {c, P, hints, cc(body)})};
    }
    std::vector<std::string> owned;
    Move_set lent;  // the borrowed parameters
    for (int i = 0; i < n; ++i) {
      const std::string& p = pnames[static_cast<size_t>(i)];
      if (param_owned(name, i)) owned.push_back(p);
      else if (sw.borrow_on) lent.insert(p);
    }
    const int t = fn_target_arity(body);
    target_arity[name] = t;
    Tokens husk;
    if (sw.reuse_ext_on && t > 0) husk.push_back({"_hk", t});
    // A builder group's member holds the code of the whole group; a single function that
    // rebuilds its own result is one loop; any other body is compiled in tail position.
    std::string S;
    if (const std::vector<Sym>* g = sw.builder_trmc_on ? trmc_group(name) : nullptr)
      S = cc_trmc_group_fn(name, *g);
    else if (is_trmc(name, n, body))
      S = cc_trmc_fn(name, n, pnames, owned, body);
    else {
      Restore<Move_set> lends(lendable, std::move(lent));
      S = cc_tail_tok(std::move(husk), Move_set{}, std::nullopt, owned, body);
    }
    return Compiled_def{c, n, W + fill("static zorv %s(%s){ %s%s }\n", {c, P, hints, S})};
  }

  // The worker: unboxed parameters live in the lane tables while its body is compiled.
  const std::string wname = "w" + c;
  std::vector<std::string> wparams, wtypes, owned;
  Move_set lent;  // the boxed borrowed parameters
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    const std::optional<Lane> lane = kind_at(worker->params, k);
    wtypes.push_back(cty_of(lane));
    wparams.push_back(wtypes.back() + " " + pnames[k]);
    if (lane && lane->dbl) dbl_locals.insert(params[k]);
    else if (lane) fix_locals[params[k]] = *lane;
    if (sw.rc_mode && !lane && param_owned(name, i)) owned.push_back(pnames[k]);
    else if (sw.borrow_on && !lane) lent.insert(pnames[k]);
  }
  std::string wbody;
  {
    Restore<Move_set> lends(lendable, std::move(lent));
    wbody = cc_tail(Move_set{}, worker->result, owned, body);
  }
  for (int i = 0; i < n; ++i) {
    dbl_locals.erase(params[static_cast<size_t>(i)]);
    fix_locals.erase(params[static_cast<size_t>(i)]);
  }
  std::vector<std::string> boxed;  // the parameters the worker takes as values
  for (int i = 0; i < n; ++i)
    if (!kind_at(worker->params, static_cast<size_t>(i))) boxed.push_back(pnames[static_cast<size_t>(i)]);
  const std::string worker_text = fill("static %s %s(%s){ %s%s }\n",
                                       {cty_of(worker->result), wname, join(wparams, ","), int_param_hints(boxed), wbody});

  // The wrapper unboxes each laned argument (an owned one through the owned force, released
  // once unboxed) and boxes the worker's result.
  std::string prologue;
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    const std::optional<Lane> lane = kind_at(worker->params, k);
    if (!lane) {
      args.push_back(pnames[k]);
      continue;
    }
    const std::string v = fresh();
    if (sw.rc_mode && param_owned(name, i)) {
      const std::string w = fresh();
      prologue += fill("zorv %s=zorv_force_field(%s);%s %s=%s;zorv_dec(%s);",
                       {w, pnames[k], cty_of(lane), v, unbox_of(lane, w), w});
    } else {
      prologue += fill("%s %s=%s;", {cty_of(lane), v, unbox_of(lane, "zorv_force(" + pnames[k] + ")")});
    }
    args.push_back(v);
  }
  const std::string call = box_of(worker->result, fill("%s(%s)", {wname, join(args, ",")}));
  const std::string wrapper = fill("%sstatic zorv %s(%s){ %s%sreturn %s; }\n",
                                   {W, c, P, prologue, sw.rc_mode ? "if(_hk)zorv_husk_free(_hk);" : "", call});
  decl_texts.push_back(fill("static %s %s(%s);\n", {cty_of(worker->result), wname, join(wtypes, ",")}));
  return Compiled_def{c, n, worker_text + wrapper};
}

std::string Generator::compile_entry(const CoreTerm& e) { return cc(e); }

}  // namespace zorv::C_backend
