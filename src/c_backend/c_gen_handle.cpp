// Effect handlers: a Handle node becomes one call of the runtime's handler engine,
// zorv_handle(body, clause array, value clause). Each operation clause is a closure waiting
// for the performed operation's arguments array and its resume closure, and its body is
// compiled with sequenced resumes (c_gen_cont.cpp); the value clause is a closure waiting
// for the body's value, or 0 when the handler has none.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "support/guard.h"

namespace zorv::C_backend {

std::string Generator::cc_handle(const Kind::Handle& h) {
  const int n = static_cast<int>(h.clauses.size());
  std::string clauses = fill("({zorv _cs=zorv_alloc(TAG_ARR,%d);CELL(_cs)->f[0]=%d;", {num(n + 1), num(n)});
  for (int i = 0; i < n; ++i)
    clauses += fill("CELL(_cs)->f[%d]=%s;", {num(i + 1), clause_clos(h.clauses[static_cast<size_t>(i)])});
  clauses += "_cs;})";
  std::string value = "0";
  if (h.value) {
    const Sym x = h.value->binder;
    const CoreTerm& b = h.value->body;
    std::vector<Sym> caps;
    for (Sym y : captures_of(b, "value clause"))
      if (y != x) caps.push_back(y);
    const std::string f = fresh_lam();
    const Capture_frame frame = capture_frame(caps, {"zorv " + cname_of(x)});
    std::string decs;
    for (Sym y : caps) decs += fill("zorv_dec(%s);", {cname_of(y)});
    decs += fill("zorv_dec(%s);", {cname_of(x)});
    std::string code;
    fill_to(code, "static zorv %s(%s){ %szorv _kret=%s; %s return _kret; }\n",
            {f, frame.params, frame.unpack.empty() ? "" : frame.unpack + " ", sub(Move_set{}, b), decs});
    add_lifted(f, frame.arity, std::move(code));
    value = build_clos_owned(f, frame.arity, frame.values);
  }
  std::string out;
  fill_to(out, "zorv_handle(%s,%s,%s)", {sub(Move_set{}, h.body), clauses, value});
  return out;
}

std::string Generator::clause_clos(const HandlerClause& c) {
  std::vector<Sym> caps;
  for (Sym x : captures_of(c.body, "handler clause")) {
    bool own = x == c.resume;
    for (Sym a : c.params) own = own || x == a;
    if (!own) caps.push_back(x);
  }
  const std::string args = cname_of(Sym(fresh()));
  std::string extract;
  for (size_t i = 0; i < c.params.size(); ++i)
    extract += fill("zorv %s=zorv_inc(ZORV_ARG(%s,%d));", {cname_of(c.params[i]), args, num(static_cast<int64_t>(i))});
  extract += fill("zorv_dec(%s);", {args});
  const std::string f = fresh_lam();
  const std::string r = cname_of(c.resume);
  resume_binders.insert(c.resume);
  const Capture_frame frame = capture_frame(caps, {"zorv " + args, "zorv " + r});
  seq_scope_for(Resumes{c.resume}, false, c.body);
  std::string body;
  {
    Restore<bool> protocol(seq_first_class, false);
    body = cc_q(Resumes{c.resume}, c.body);
  }
  std::string decs;
  for (Sym x : caps) decs += fill("zorv_dec(%s);", {cname_of(x)});
  decs += fill("zorv_dec(%s);", {r});
  for (Sym a : c.params) decs += fill("zorv_dec(%s);", {cname_of(a)});
  add_lifted(f, frame.arity,
             fill("static zorv %s(%s){ %s%s zorv _kret=%s; %s return _kret; }\n",
                  {f, frame.params, frame.unpack, extract, body, decs}));
  return fill(R"(zorv_clause(ZORV_NAME("%s"),ZORV_NAME("%s"),%s))",
              {C_emit::c_string_lit(c.effect.view()), C_emit::c_string_lit(c.op.view()),
               build_clos_owned(f, frame.arity, frame.values)});
}

}  // namespace zorv::C_backend
