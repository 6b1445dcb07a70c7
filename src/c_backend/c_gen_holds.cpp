// Locals released by a throw: under reference counting, a direct-mode throw jumps to its
// catch past the C frames of the code it leaves, so code that may throw lists the locals that
// hold its references in a hold frame, which the throw releases before it jumps.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

namespace {

bool throw_label(const CoreType& label) {
  const CoreType* head = &label;
  while (const auto* a = std::get_if<Ty::TApp>(&(*head)->desc)) head = &a->head;
  const auto* n = std::get_if<Ty::Named>(&(*head)->desc);
  if (!n) return true;  // a label this walk cannot name: it may be Throw
  const std::string_view name = n->name.view();
  return name == "Throw" || name.ends_with(".Throw");
}

// Whether a value of type t, run or applied to all its arguments, may throw: a computation
// whose row holds Throw or an effect variable (which may stand for Throw).
bool type_may_throw(const CoreType& t) {
  if (const auto* c = std::get_if<Ty::Comp>(&t->desc)) {
    if (c->row.tail) return true;
    for (const CoreType& l : c->row.labels)
      if (throw_label(l)) return true;
    return type_may_throw(c->result);
  }
  if (const auto* a = std::get_if<Ty::Arrow>(&t->desc)) return type_may_throw(a->result);
  if (const auto* f = std::get_if<Ty::Forall>(&t->desc)) return type_may_throw(f->body);
  if (const auto* l = std::get_if<Ty::Lazy>(&t->desc)) return type_may_throw(l->type);
  return false;
}

}  // namespace

bool Generator::may_throw(const CoreTerm& t) {
  Core::check_depth(t->span);
  if (auto it = may_throw_memo.find(t.get()); it != may_throw_memo.end()) return it->second.second;
  bool r = false;
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind))
    if (const auto* e = std::get_if<Prim::Perform>(&p->prim); e && e->effect.view() == "Throw") r = true;
  if (!r && std::holds_alternative<Kind::Var>(t->kind) && t->node_type) r = type_may_throw(*t->node_type);
  if (!r)
    Core::iter_subterms(
        [&](const CoreTerm& c) {
          if (!r && may_throw(c)) r = true;
        },
        t);
  may_throw_memo.emplace(t.get(), std::pair{t, r});
  return r;
}

bool Generator::stmts_may_throw(const std::vector<CoreStmt>& stmts, size_t from) {
  for (size_t i = from; i < stmts.size(); ++i)
    if (std::visit([&](const auto& s) { return may_throw(s.term); }, stmts[i])) return true;
  return false;
}

std::pair<std::string, std::string> Generator::hold_frame(const std::vector<std::string>& locals) {
  const std::string slots = fresh(), frame = fresh();
  std::string addresses;
  for (const std::string& l : locals) addresses += (addresses.empty() ? "&" : ",&") + l;
  return {fill("zorv* const %s[]={%s};ZorvHold %s={%s,%s,zorv_hold_top};ZORV_PUSH_HOLD(%s);",
               {slots, addresses, frame, slots, std::to_string(locals.size()), frame}),
          fill("zorv_hold_top=%s.prev;", {frame})};
}

}  // namespace zorv::C_backend
