// Call arguments, constructor fields and lazy cons sites; worker calls, closure application
// and closure building: what the expression compiler passes, stores and applies.
#include <algorithm>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

namespace {


}  // namespace

// ---- call arguments and constructor fields ----------------------------------------------------------

void Generator::cc_arg1_to(std::string& out, const Move_set& m, Sym f, int i, const CoreTerm& a) {
  // A borrowed slot applies to a bare variable only. An annotated variable is not stripped here,
  // so like any other expression it is compiled by cc_to, where m decides which variables may be
  // moved.
  const auto* x = std::get_if<Kind::Var>(&a->kind);
  if (!x || !arg_borrowed(f, i)) return cc_to(out, m, a);
  // A borrowed parameter takes the caller's variable as it is: no new reference.
  if (dbl_locals.count(x->name)) spike_fail("double local " + std::string(x->name.view()) + " in a borrowed arg position");
  // Double and fix locals live in C as raw numbers, so they have no boxed value to lend, and
  // generation stops. A long local can still be passed because MK_INT builds its value at the
  // call.
  if (fix_locals.count(x->name)) spike_fail("fix local " + std::string(x->name.view()) + " in a borrowed arg position");
  if (long_locals.count(x->name)) return fill_to(out, "MK_INT(%s)", {long_local_name(x->name)});
  out += cname_of(x->name);
}

std::string Generator::cc_arg1(const Move_set& m, Sym f, int i, const CoreTerm& a) {
  std::string out;
  cc_arg1_to(out, m, f, i, a);
  return out;
}

std::vector<std::string> Generator::cc_args(const Move_set& m, Sym f, const std::vector<CoreTerm>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) out.push_back(cc_arg1(m, f, static_cast<int>(i), args[i]));
  return out;
}

// Whatever lazycons_arg accepts is postponed: the field receives a lazy cell and the expression
// runs when that cell is stepped. Other fields are computed at once.
void Generator::cc_conarg_to(std::string& out, const Move_set& m, const CoreTerm& a) {
  if (auto d = lazycons_arg(a)) {
    out += lazy_site_emit(m, *d);
    return;
  }
  cc_to(out, m, a);
}

std::string Generator::cc_conarg(const Move_set& m, const CoreTerm& a) {
  std::string out;
  cc_conarg_to(out, m, a);
  return out;
}

// Collects the heap arity of each constructor the term can end in, following delays, annotations,
// let bodies and case branches. Ends of another kind, such as a call or a variable, add nothing,
// so a case ending in a two-field cell and in a call yields {2}. lazy_site_emit takes the maximum
// to size its cell.
std::vector<int> Generator::tails(std::vector<int> acc, const CoreTerm& t) const {
  for (CoreTerm e = t;;) {
    Core::check_depth(e->span);
    const CoreKind& k = e->kind;
    if (const auto* c = std::get_if<Kind::Con>(&k)) {
      acc.push_back(heap_arity(c->key, static_cast<int>(c->args.size())));
      return acc;
    }
    if (const auto* d = std::get_if<Kind::Delay>(&k)) e = d->term;
    else if (const auto* a = std::get_if<Kind::Annot>(&k)) e = a->term;
    else if (const auto* l = std::get_if<Kind::Let>(&k)) e = l->body;
    else if (const auto* r = std::get_if<Kind::LetRec>(&k)) e = r->body;
    else if (const auto* c = std::get_if<Kind::Case>(&k)) {
      for (const CaseArm& arm : c->arms) acc = tails(std::move(acc), arm.body);
      return acc;
    } else if (const auto* c = std::get_if<Kind::CaseMulti>(&k)) {
      for (const CaseRow& row : c->rows) acc = tails(std::move(acc), row.body);
      return acc;
    } else {
      return acc;
    }
  }
}

// A delayed constructor field: a cell tagged with its own site, holding the captures, that
// the runtime's lazy band steps to its value (in place when the cell is not shared).
std::string Generator::lazy_site_emit(const Move_set& m, const CoreTerm& t) {
  const std::vector<Sym> caps = captures_of(t, "lazycons cell");
  const int nc = static_cast<int>(caps.size());
  int h = 0;
  for (int a : tails({}, t)) h = std::max(h, a);
  // One cell serves three uses: it holds the captures, may be rebuilt as the result, and in the
  // shared path becomes an indirection that needs f[0]. So one capture with a two-field result
  // gives size 2, and no captures with no constructor gives 1.
  const int size = std::max({nc, 1, h});
  const int k = ++lazy_counter;
  const Sym site(std::string("%lz") + num(k)), busy(std::string("%lz") + num(k) + "b");
  // The order of these two registrations matters: the busy tag must be the site's tag plus one,
  // which the next check enforces.
  reg(site, size);
  reg(busy, size);
  if (*con_tags.find(busy) != *con_tags.find(site) + 1)
    spike_fail("lazycons: busy tag of " + std::string(site.view()) + " does not follow it");
  std::vector<std::string> params = {"zorv _hk"}, owned;
  for (Sym x : caps) {
    params.push_back("zorv " + cname_of(x));
    owned.push_back(cname_of(x));
  }
  std::string ps;
  for (size_t i = 0; i < params.size(); ++i) ps += (i ? "," : "") + params[i];
  const std::string body_fn = "o__lzbody" + num(k), step_fn = "o__lzstep" + num(k);
  // With reference counts the body is compiled as a tail that owns its captures and is offered _hk
  // as a reuse token of size h. Without them it is a plain returned expression that leaves _hk
  // unused.
  std::string body = sw.rc_mode ? fill("static zorv %s(%s){ %s }\n", {body_fn, ps, cc_tail_tok({{"_hk", h}}, owned, t)})
                                : fill("static zorv %s(%s){ return %s; }\n", {body_fn, ps, cc(t)});
  std::string step = fill("static zorv %s(zorv _c){ Cell* c=CELL(_c);\n", {step_fn});
  step += "  if(ZORV_UNIQ(c)){";
  std::string moved_args = "_c", shared_args = "0";
  // In the unshared path the captures are all read before their fields are cleared. Their
  // references thereby move to the body, and the emptied cell itself is passed as the husk to
  // build in.
  for (int i = 0; i < nc; ++i) step += fill(" zorv _x%d=c->f[%d];", {num(i), num(i)});
  for (int i = 0; i < nc; ++i) step += fill(" c->f[%d]=0;", {num(i)});
  for (int i = 0; i < nc; ++i) {
    // With two captures the argument lists become "_c,_x0,_x1" and
    // "0,zorv_inc(_s0),zorv_inc(_s1)". The shared call passes a zero husk because others still
    // refer to the cell, and extra references because the cell keeps its own while the body runs.
    moved_args += fill(",_x%d", {num(i)});
    shared_args += fill(",zorv_inc(_s%d)", {num(i)});
  }
  step += fill(" return %s(%s); }\n", {body_fn, moved_args});
  step += "  {";
  for (int i = 0; i < nc; ++i) step += fill(" zorv _s%d=c->f[%d];", {num(i), num(i)});
  step += fill(" c->tag=%s; zorv_busy_push_cell(c); zorv _r=%s(%s); zorv_busy_n--;",
               {C_emit::ctag(busy.view()), body_fn, shared_args});
  // Once the body has returned, the cell gives up its captures before f[0] is overwritten with the
  // result. The result is then counted twice, for the indirection and for the caller, and the
  // reference held on _c is dropped last.
  for (int i = 0; i < nc; ++i) step += fill(" zorv_dec(_s%d); c->f[%d]=0;", {num(i), num(i)});
  step += " c->tag=TAG_IND; c->f[0]=zorv_inc(_r); ZORV_LXR_WRITE_BARRIER(c,0,_r); zorv_dec(_c); return _r; }\n}\n";
  // The body's parameter count is nc + 1 because the husk comes before the captures.
  add_lifted(body_fn, nc + 1, std::move(body));
  add_lifted(step_fn, 1, std::move(step));
  lazy_sites.push_back(Lazy_site{site, busy, step_fn});
  const std::string v = fresh();
  std::string out = fill("({zorv %s=ZORV_NEW_LAZY(%s,%d);", {v, C_emit::ctag(site.view()), num(size)});
  // A capture named in m hands its reference to the cell; the others are incremented so that the
  // surrounding code keeps its own. Fields past the captures are zeroed: with one capture and size
  // 3, f[1] and f[2].
  for (int i = 0; i < nc; ++i) {
    const std::string c = cname_of(caps[static_cast<size_t>(i)]);
    out += fill("CELL(%s)->f[%d]=%s;", {v, num(i), m.count(c) ? c : inc(c)});
  }
  for (int i = nc; i < size; ++i) out += fill("CELL(%s)->f[%d]=0;", {v, num(i)});
  out += fill("ZORV_LAZY_PAD(CELL(%s),%d);%s;})", {v, num(size), v});
  return out;
}

// ---- workers, closure application and closures ---------------------------------------------------------

std::pair<std::string, std::vector<std::string>> Generator::worker_call_parts(
    const Move_set& m, Sym f, const std::vector<std::optional<Lane>>& lanes, const std::vector<CoreTerm>& args) {
  std::string pre;
  std::vector<std::string> texts;
  // The laned arguments are computed in `pre`, in order; a boxed one joins them there, at
  // its place, when two or more arguments may fail or perform (see sequence_args).
  size_t unsure = 0;
  // Laned arguments are judged with their lane, boxed ones without. The count covers the whole
  // call first, since an early argument has to know whether a later one is uncertain too.
  for (size_t i = 0; i < args.size(); ++i) unsure += !certain_arg(args[i], i < lanes.size() && lanes[i]);
  for (size_t i = 0; i < args.size(); ++i) {
    const CoreTerm& a = args[i];
    const std::optional<Lane> k = i < lanes.size() ? lanes[i] : std::nullopt;
    if (!k) {
      texts.push_back(cc_arg1(m, f, static_cast<int>(i), a));
      // A single uncertain argument can stay in the call text, as there is no second one to be
      // reordered against it. With two or more, it is evaluated into a local in pre, between its
      // neighbours.
      if (unsure >= 2 && !certain_arg(a, false)) texts.back() = to_local(pre, texts.back());
      continue;
    }
    const auto* x = std::get_if<Kind::Var>(&strip(a)->kind);
    if (k->dbl) {
      if (x && dbl_locals.count(x->name)) {
        texts.push_back(cname_of(x->name));
        continue;
      }
      Triple d = cc_dbl(m, a);
      const std::string t = fresh();
      // The raw value is copied into its own local before d.post runs, so the call never depends
      // on anything that d.post gives up.
      pre += fill("%sdouble %s=%s;%s", {d.pre, t, d.expr, d.post});
      texts.push_back(t);
    } else {
      if (x) {
        // A fix local is passed by name only when its lane equals the parameter's. A local of
        // another lane goes through cc_fix, which produces the value in the lane asked for.
        auto l = fix_locals.find(x->name);
        if (l != fix_locals.end() && l->second == *k) {
          texts.push_back(cname_of(x->name));
          continue;
        }
      }
      Triple d = cc_fix(m, *k, a);
      const std::string t = fresh();
      pre += fill("%suint64_t %s=%s;%s", {d.pre, t, d.expr, d.post});
      texts.push_back(t);
    }
  }
  return {pre, texts};
}

// Calls the worker "w" + name with arguments in their lanes, then boxes the result according to
// w->result, so callers get an ordinary value. Asking for a function without a worker stops
// generation.
std::string Generator::cc_worker_call(const Move_set& m, Sym f, const std::vector<CoreTerm>& args) {
  std::optional<Worker> w = worker_of(f);
  if (!w) spike_fail("cc_worker_call without a worker: " + std::string(f.view()));
  auto [pre, texts] = worker_call_parts(m, f, w->params, args);
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "," : "") + texts[i];
  const std::string call = fill("w%s(%s)", {cname_of(f), joined});
  return seal(pre, box_of(w->result, call), "");
}

void Generator::apply_fold(std::string& out, const Move_set& m, const Piece& head, const std::vector<CoreTerm>& args,
                           size_t from, bool head_certain) {
  // The interpreter computes the function, then applies it to each argument in turn, each
  // computed after the application before it. Nested zorv_apply calls leave that order to
  // gcc: where an argument may fail or perform after something that may too (the head, or
  // an earlier application), the applications are made one by one into a local.
  bool in_order = false;
  // The first argument matters only if the head is uncertain, while a later one always follows an
  // application. So a certain head with one uncertain argument stays nested, but an uncertain
  // second argument forces the sequence.
  for (size_t i = from; i < args.size() && !in_order; ++i)
    in_order = (!head_certain || i > from) && !certain_arg(args[i], false);
  if (in_order) {
    // For two arguments this yields ({zorv f=head;f=zorv_apply(f,a);f=zorv_apply(f,b);f;}), where
    // each semicolon fixes the order.
    const std::string f = fresh();
    fill_to(out, "({zorv %s=", {f});
    if (head.emit) head.emit(out);
    else out.append(head.text);
    for (size_t i = from; i < args.size(); ++i) {
      fill_to(out, ";%s=zorv_apply(%s,", {f, f});
      cc_to(out, m, args[i]);
      out += ')';
    }
    fill_to(out, ";%s;})", {f});
    return;
  }
  // All the openings are written before the head, so two arguments give
  // zorv_apply(zorv_apply(h,a),b). With no arguments left, the head stands alone.
  for (size_t i = from; i < args.size(); ++i) out += "zorv_apply(";
  if (head.emit) head.emit(out);
  else out.append(head.text);
  for (size_t i = from; i < args.size(); ++i) {
    out += ',';
    cc_to(out, m, args[i]);
    out += ')';
  }
}

// The values are stored as given, without an increment, so the caller hands over one reference for
// each. Use build_clos when the captured variables must stay usable afterwards.
std::string Generator::build_clos_owned(const std::string& fn, int arity, const std::vector<std::string>& values) {
  const std::string v = fresh();
  const int n = static_cast<int>(values.size());
  made_clos_arities.insert(arity);
  std::string out = fill("({zorv %s=zorv_alloc(TAG_FUN,%d);CELL(%s)->f[0]=(zorv)&%s;CELL(%s)->f[1]=%d;CELL(%s)->f[2]=%d;",
                         {v, num(arity + 3), v, fn, v, num(arity), v, num(n)});
  for (int i = 0; i < n; ++i) out += fill("CELL(%s)->f[%d]=%s;", {v, num(i + 3), values[static_cast<size_t>(i)]});
  return out + fill("%s;})", {v});
}

// Increments each capture first, which leaves the caller's own references untouched, and passes
// the new ones to build_clos_owned.
std::string Generator::build_clos(const std::string& fn, int arity, const std::vector<std::string>& captures) {
  std::vector<std::string> values;
  for (const std::string& c : captures) values.push_back(inc(c));
  return build_clos_owned(fn, arity, values);
}

}  // namespace zorv::C_backend
