// Js_backend::jsq: a clause body in which a resume binder is called where its result is
// needed. Each such call becomes the binder's `q` node and every construct that waits for
// its value is cut into an RT.bind chain, so that the resumed body's value flows back into
// the clause. A term without a visible resume call is translated as usual.
//
// A term whose value waits on a computation that itself waits on another (`(resume x + 1) + 2`
// and so on, as a chain of lets simplifies to) is a left-nested chain of binds. It is gathered
// as its innermost computation and the continuations in the order they apply, and a long
// chain is written as one `RT.binds` over an array, so that neither node's parser nor the
// run time nests once per link.
#include "js_backend/js_backend.h"
#include "js_backend/js_translate.h"
#include "support/failure.h"
#include "support/overloaded.h"

namespace zorv::Js_backend {

namespace {

struct Part {
  CoreTerm term;
  bool hoist;
};

using Rebuild = std::function<std::string(const std::vector<CoreTerm>&)>;

// `RT.bind(…RT.bind(head, ks[0])…, ks.back())`.
struct Chain {
  std::string head;
  std::vector<std::string> ks;
};

// Chains up to this many links keep the nested form; longer ones are one RT.binds.
constexpr size_t nested_links = 32;

std::string chain_text(Chain&& c) {
  if (c.ks.size() <= nested_links) {
    std::string s = std::move(c.head);
    for (const std::string& k : c.ks) s = "RT.bind(" + s + "," + k + ")";
    return s;
  }
  std::string s = "RT.binds(" + c.head + ",[";
  for (size_t i = 0; i < c.ks.size(); ++i) (s += i ? "," : "") += c.ks[i];
  return s + "])";
}

void jsq_chain(const Resume_scope& scope, const CoreTerm& t, Chain& into);

bool hoistable(const CoreTerm& t) { return !std::holds_alternative<Kind::Delay>(t->kind); }

bool simple_part(const CoreTerm& t) {
  const CoreTerm u = un(t);
  switch (u->kind.index()) {
    case 0: case 1: case 2: case 3: return true;
    default:
      return std::holds_alternative<Kind::Var>(u->kind) || std::holds_alternative<Kind::Delay>(u->kind) ||
             std::holds_alternative<Kind::Lam>(u->kind);
  }
}

// The text of the parts from i on, put together by rebuild. With `into`, nothing is wrapped
// around the text yet: a first bind adds its continuation to the chain (its computation's
// links first) and the text is then empty.
std::string parts_from(const Resume_scope& scope, const std::vector<Part>& parts, const std::vector<bool>& flagged,
                       long last, size_t i, std::vector<CoreTerm> done, const Rebuild& rebuild, Chain* into) {
  if (i == parts.size()) return rebuild(done);
  const CoreTerm& t = parts[i].term;
  if (long(i) > last || (!flagged[i] && simple_part(t))) {
    done.push_back(t);
    return parts_from(scope, parts, flagged, last, i + 1, std::move(done), rebuild, into);
  }
  std::string v;
  CoreTerm var = fresh_var(t, v);
  done.push_back(var);
  if (flagged[i]) {
    Chain own;
    Chain& chain = into ? *into : own;
    jsq_chain(scope, t, chain);
    std::string rest = parts_from(scope, parts, flagged, last, i + 1, std::move(done), rebuild, nullptr);
    chain.ks.push_back("((" + v + ")=>(" + rest + "))");
    return into ? std::string() : chain_text(std::move(own));
  }
  std::string rest = parts_from(scope, parts, flagged, last, i + 1, std::move(done), rebuild, nullptr);
  return "((" + v + ")=>(" + rest + "))(" + js(t) + ")";
}

void jsq_parts(const Resume_scope& scope, const std::vector<Part>& parts, const Rebuild& rebuild, Chain& into) {
  std::vector<bool> flagged;
  long last = -1;
  for (size_t i = 0; i < parts.size(); ++i) {
    flagged.push_back(parts[i].hoist && vis_resume(scope, parts[i].term));
    if (flagged.back()) last = long(i);
  }
  std::string text = parts_from(scope, parts, flagged, last, 0, {}, rebuild, &into);
  if (!text.empty()) into.head = std::move(text);
}

std::string jsq_parts(const Resume_scope& scope, const std::vector<Part>& parts, const Rebuild& rebuild) {
  Chain c;
  jsq_parts(scope, parts, rebuild, c);
  return chain_text(std::move(c));
}

}  // namespace

CoreTerm rebuilt(const CoreTerm& like, CoreKind k) {
  return make_rc<TermNode>(std::move(k), like->span,
                           like->node_type ? std::optional<CoreType>(*like->node_type) : std::nullopt);
}

CoreTerm apply_all(const CoreTerm& like, CoreTerm head, const std::vector<CoreTerm>& args, size_t from) {
  for (size_t i = from; i < args.size(); ++i) head = rebuilt(like, Kind::App{head, args[i]});
  return head;
}

namespace {

std::string q_bind(const Resume_scope& scope, const CorePattern& p, const CoreTerm& e, const std::string& k) {
  std::string m = jsq(scope, e);
  if (std::holds_alternative<Pat::Wild>(p->desc)) return "RT.bind(" + m + ",(_)=>(" + k + "))";
  if (const auto* v = std::get_if<Pat::Var>(&p->desc))
    return "RT.bind(" + m + ",(" + binder(v->binder.name.view()) + ")=>(" + k + "))";
  std::string v = fresh();
  if (needs_match(p))
    return "RT.bind(" + m + ",(" + v + ")=>{" + match_pat(v, p, "return (" + k + ");") +
           "RT.panic(ZORV_E.non_exhaustive_case);})";
  return "RT.bind(" + m + ",(" + v + ")=>{" + bind_flat(v, p) + "return (" + k + ");})";
}

std::string app(const Resume_scope& scope, const CoreTerm& t) {
  auto [head, args] = Core::app_spine_onto({}, t);
  const auto* hv = std::get_if<Kind::Var>(&head->kind);
  bool resume = false;
  if (hv)
    for (Sym s : scope) resume = resume || s == hv->name;
  if (resume) {
    if (args.empty()) return js(t);
    std::string r = jsname(hv->name.view());
    auto resumed = [&](const std::string& v) {
      return state().resume_first_class ? "RT.f(" + r + ".n(" + v + "))" : r + ".q(" + v + ")";
    };
    std::string first;
    if (vis_resume(scope, args[0])) {
      std::string k = fresh();
      std::string seq = jsq(scope, args[0]);
      first = "RT.bind(" + seq + ",((" + k + ")=>(" + resumed(k) + ")))";
    } else {
      first = resumed(js(args[0]));
    }
    if (args.size() == 1) return first;
    std::string f;
    CoreTerm fv = fresh_var(t, f);
    CoreTerm rest = apply_all(t, fv, args, 1);
    return "RT.bind(" + first + ",((" + f + ")=>(" + jsq(scope, rest) + ")))";
  }
  std::vector<Part> parts{{head, true}};
  for (const CoreTerm& a : args) parts.push_back({a, hoistable(a)});
  return jsq_parts(scope, parts, [&](const std::vector<CoreTerm>& ps) {
    std::vector<CoreTerm> rest(ps.begin() + 1, ps.end());
    return js(apply_all(t, ps[0], rest, 0));
  });
}

// The term's text as a chain: its links are added to `into` and the head set.
void jsq_chain(const Resume_scope& scope, const CoreTerm& t, Chain& into) {
  if (!vis_resume(scope, t)) {
    into.head = js(t);
    return;
  }
  Core::check_depth(t->span);
  Body_translation seq = [&scope](const CoreTerm& b) { return jsq(scope, b); };
  // (a case that adds links to `into` itself gives back no text)
  std::string head = std::visit(
      overloaded{
          [](const Kind::Known& k) -> std::string { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& c) {
            std::vector<Part> parts;
            for (const CoreTerm& a : c.args) parts.push_back({a, true});
            Sym key = c.key;
            jsq_parts(scope, parts, [&](const std::vector<CoreTerm>& ps) {
              return js(rebuilt(t, Kind::Con{key, ps}));
            }, into);
            return std::string();
          },
          [&](const Kind::Force& f) {
            jsq_chain(scope, f.term, into);
            return std::string();
          },
          [&](const Kind::App&) { return app(scope, t); },
          [&](const Kind::Let& l) {
            if (vis_resume(scope, l.rhs)) {
              jsq_chain(scope, l.rhs, into);
              std::string body = jsq(scope, l.body);
              into.ks.push_back("((" + binder(l.name.view()) + ")=>(" + body + "))");
              return std::string();
            }
            std::string body = jsq(scope, l.body);
            return "((" + binder(l.name.view()) + ")=>(" + body + "))(" + js(l.rhs) + ")";
          },
          [&](const Kind::LetRec& r) {
            // A binding of a resume computed on the spot (not by need, as in unoptimised code
            // whose body forces it on every path) is bound like a let's.
            if (r.bindings.size() == 1) {
              const CoreBinding& b = r.bindings[0];
              if (fn_arity(b.rhs) == 0 && !state().tables.by_need.count(b.name) && !state().tables.groups.count(b.name) &&
                  vis_resume(scope, b.rhs)) {
                std::string rhs = jsq(scope, b.rhs);
                std::string body = jsq(scope, r.body);
                return "RT.bind(" + rhs + ",((" + binder(b.name.view()) + ")=>(" + body + ")))";
              }
            }
            std::string decls;
            for (const CoreBinding& b : r.bindings) decls += emit_one_binding(b.name, b.rhs);
            return "(()=>{" + decls + "return " + jsq(scope, r.body) + ";})()";
          },
          [&](const Kind::Prim& p) {
            std::vector<Part> parts;
            for (const CoreTerm& a : p.args) parts.push_back({a, true});
            CorePrim prim = p.prim;
            jsq_parts(scope, parts, [&](const std::vector<CoreTerm>& ps) {
              return js(rebuilt(t, Kind::Prim{prim, ps}));
            }, into);
            return std::string();
          },
          [&](const Kind::Case& c) {
            if (vis_resume(scope, c.scrutinee)) {
              jsq_parts(scope, {{c.scrutinee, true}}, [&](const std::vector<CoreTerm>& ps) {
                return js_case_gen(seq, ps[0], c.arms);
              }, into);
              return std::string();
            }
            return js_case_gen(seq, c.scrutinee, c.arms);
          },
          [&](const Kind::CaseMulti& c) {
            bool any = false;
            for (const CoreTerm& s : c.scrutinees) any = any || vis_resume(scope, s);
            if (!any) return js_case_multi_gen(seq, c.scrutinees, c.rows);
            std::vector<Part> parts;
            for (const CoreTerm& s : c.scrutinees) parts.push_back({s, true});
            jsq_parts(scope, parts, [&](const std::vector<CoreTerm>& ps) {
              return js_case_multi_gen(seq, ps, c.rows);
            }, into);
            return std::string();
          },
          [&](const Kind::Handle& h) {
            return js_handle(scope, h.body, h.clauses, h.value ? std::optional<ValueClause>(*h.value) : std::nullopt);
          },
          [&](const Kind::Annot& a) {
            jsq_chain(scope, a.term, into);
            return std::string();
          },
          [&](const Kind::Site& s) {
            jsq_chain(scope, s.term, into);
            return std::string();
          },
          [&](const Kind::Do& d) { return js_effseq_q(scope, d.stmts); },
          [&](const auto&) { return js(t); },
      },
      t->kind);
  if (!head.empty()) into.head = std::move(head);
}

}  // namespace

std::string jsq(const Resume_scope& scope, const CoreTerm& t) {
  Chain c;
  jsq_chain(scope, t, c);
  return chain_text(std::move(c));
}

std::string js_effseq_q(const Resume_scope& scope, const std::vector<CoreStmt>& stmts) {
  if (stmts.empty()) return "RT.unit";
  const CoreStmt& st = stmts.front();
  const bool last = stmts.size() == 1;
  std::vector<CoreStmt> rest(stmts.begin() + 1, stmts.end());
  if (const auto* l = std::get_if<Stmt::LetStmt>(&st)) {
    const bool v = vis_resume(scope, l->term);
    std::string e = v ? jsq(scope, l->term) : js(l->term);
    std::string b = binder(l->name.view());
    if (last) return v ? "RT.bind(" + e + ",((" + b + ")=>RT.unit))" : "((" + b + ")=>RT.unit)(" + e + ")";
    std::string r = js_effseq_q(scope, rest);
    std::string text = v ? "RT.bind(" + e + ",((" + b + ")=>(" + r + ")))" : "((" + b + ")=>(" + r + "))(" + e + ")";
    return is_local_once(l->term) ? "{io:()=>(" + text + ")}" : text;
  }
  if (const auto* b = std::get_if<Stmt::Bind>(&st)) {
    std::string r = last ? "RT.unit" : js_effseq_q(scope, rest);
    return q_bind(scope, b->pattern, b->term, r);
  }
  const CoreTerm& e = std::get<Stmt::Line>(st).term;
  if (last) return jsq(scope, e);
  std::string r = js_effseq_q(scope, rest);
  return "RT.bind(" + jsq(scope, e) + ",(_)=>(" + r + "))";
}

}  // namespace zorv::Js_backend
