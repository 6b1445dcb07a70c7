// The expectation stack of a check, paths inside function types, and the binding watch
// that remembers which earlier binding fixed a metavariable's type.
#include "support/overloaded.h"
#include "typechecker/engine/unify.h"

namespace zorv::Typechecker {

// Keeps expectations in two stores, a chain of pending entries linked through below and a
// persistent list, and reads the newest entry from the chain first. Reading the whole list moves
// the chain onto it. The type helpers step through function types without counting foralls, so a
// path found in one type can be replayed on another. While a watch is set, binding an older
// variable leaves a note that can later be looked up by cell.
std::optional<ExpectOrigin> current_expect_origin(const Tcx& ctx) {
  if (ctx->pending_origins) return ctx->pending_origins->entry;
  if (ctx->expect_origins.empty()) return std::nullopt;
  return ctx->expect_origins.head();
}

// The chain runs newest to oldest, so it is pushed in reverse to leave the newest entry at the
// head: list A with pending C above B becomes C, B, A. The result refers to the context's own
// field, so later pushes show through it.
const PList<ExpectOrigin>& expect_origin_list(const Tcx& ctx) {
  std::vector<Pending_origin*> pending;
  for (Pending_origin* p = ctx->pending_origins; p; p = p->below) pending.push_back(p);
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    ctx->expect_origins = ctx->expect_origins.push((*it)->entry);
    (*it)->on_list = true;
  }
  // Without this, a second call would push the same entries again.
  ctx->pending_origins = nullptr;
  return ctx->expect_origins;
}

int leading_lams(const CoreTerm& t) {
  int n = 0;
  CoreTerm cur = t;
  while (const auto* l = std::get_if<Kind::Lam>(&cur->kind)) {
    ++n;
    cur = l->body;
  }
  return n;
}

// Foralls are passed even once n is 0: with n = 1, forall a. a -> forall b. b -> Int gives b ->
// Int. If the arrows run out early, the type reached so far is returned, where drop would give
// nullopt.
Ity after_params(int n, const Ity& t) {
  Ity cur = deref(t);
  for (;;) {
    if (const auto* a = std::get_if<It::IArrow>(&cur->desc); a && n > 0) {
      cur = deref(a->result);
      --n;
    } else if (const auto* f = std::get_if<It::IForall>(&cur->desc)) {
      cur = deref(f->body);
    } else {
      return cur;
    }
  }
}

TcResult<Unit> with_sig_return_origin(bool top_level, const Tcx& ctx, Sym name, const Ity& type,
                                      const CoreTerm& term, const std::function<TcResult<Unit>()>& f) {
  return fresh_expectations(ctx, [&]() -> TcResult<Unit> {
    // Read in place: only its result's span is needed, before f runs.
    const DeclaredSig* sig = nullptr;
    std::optional<std::optional<DeclaredSig>> saved;  // set when a local signature was entered
    if (top_level) {
      sig = ctx->declared_signatures.find(name);
    } else if ((sig = ctx->local_signatures.find(term->span))) {
      // Copied before the set below overwrites it. An empty inner optional records that the name
      // had no entry, so leaving the scope erases it instead of restoring one.
      const DeclaredSig* before = ctx->declared_signatures.find(name);
      saved = before ? std::optional<DeclaredSig>(*before) : std::nullopt;
      ctx->declared_signatures.set(name, *sig);
    }
    // Runs on every way out of the lambda, after f has finished, so f sees the local signature and
    // the caller does not.
    ScopeExit put_back([&] {
      if (!saved) return;
      if (*saved) ctx->declared_signatures.set(name, **saved);
      else ctx->declared_signatures.erase(name);
    });
    if (sig && sig->result) {
      ExpectOrigin entry{sig->result->first, Reason::SigReturn{name.str()}, after_params(leading_lams(term), type)};
      return with_expect_origin(ctx, entry, f);
    }
    return f();
  });
}

ExpectOrigin scrut_pattern_origin(const Tcx& ctx, const CoreTerm& scrutinee, const Ity& type) {
  if (const auto* v = std::get_if<Kind::Var>(&scrutinee->kind)) {
    if (const BindingOrigin* b = ctx->binding_origins.find(v->name)) {
      // Compares printed forms, not nodes, so separately built but equal-looking types match. On a
      // mismatch the scrutinee's own span is used.
      if (pp_ity(ctx, deref(type)) == pp_ity(ctx, deref(b->type))) {
        std::optional<std::string> head;
        if (b->head) head = b->head->str();
        return ExpectOrigin{b->span, Reason::Binding{v->name.str(), head}, type};
      }
    }
  }
  return ExpectOrigin{scrutinee->span, Reason::Scrutinee{}, type};
}

// Stops right after the nth arrow, leaving a following forall or link in place; n = 0 returns t
// untouched.
std::optional<Ity> drop(int n, const Ity& t) {
  Ity cur = t;
  while (n > 0) {
    Ity d = deref(cur);
    if (const auto* a = std::get_if<It::IArrow>(&d->desc)) {
      cur = a->result;
      --n;
    } else if (const auto* f = std::get_if<It::IForall>(&d->desc)) {
      cur = f->body;
    } else {
      return std::nullopt;
    }
  }
  return cur;
}

// Counts from 1: for A -> B -> C, 2 gives B and 3 gives nullopt.
std::optional<Ity> nth(int n, const Ity& t) {
  Ity cur = deref(t);
  for (;;) {
    if (const auto* a = std::get_if<It::IArrow>(&cur->desc)) {
      if (n == 1) return a->arg;
      cur = deref(a->result);
      --n;
    } else if (const auto* f = std::get_if<It::IForall>(&cur->desc)) {
      cur = deref(f->body);
    } else {
      return std::nullopt;
    }
  }
}

// Each step applies to the result of the one before: Drop 1 then Nth 1 on A -> B -> C gives B. One
// failing step fails the whole path.
std::optional<Ity> project_path(const TypePath& path, const Ity& t) {
  if (path.empty()) return deref(t);
  Ity cur = t;
  for (const PathStep& step : path) {
    std::optional<Ity> next = std::visit(overloaded{
                                             [&](const Path_step::Nth& s) { return nth(s.n, cur); },
                                             [&](const Path_step::Drop& s) { return drop(s.n, cur); },
                                         },
                                         step);
    if (!next) return std::nullopt;
    cur = *next;
  }
  return cur;
}

bool occurs(const Ity& t, const TypeCell& cell) {
  check_type_depth();
  return std::visit(overloaded{
                        [](const It::Int&) { return false; },
                        [](const It::Double&) { return false; },
                        [](const It::Char&) { return false; },
                        [](const It::String&) { return false; },
                        [&](const It::ILazy& l) { return occurs(l.type, cell); },
                        [](const It::ICon&) { return false; },
                        [&](const It::IVar& v) {
                          // Tested before the link is followed, so a cell that is already bound is
                          // still found; deref would skip past it.
                          if (v.cell == cell) return true;
                          const auto* link = std::get_if<Link>(&v.cell->state);
                          return link && occurs(link->type, cell);
                        },
                        [&](const It::IApp& a) { return occurs(a.head, cell) || occurs(a.arg, cell); },
                        [&](const It::IDict& d) {
                          for (const Ity& a : d.args)
                            if (occurs(a, cell)) return true;
                          return false;
                        },
                        [&](const It::IArrow& a) { return occurs(a.arg, cell) || occurs(a.result, cell); },
                        [](const It::IGen&) { return false; },
                        [&](const It::IForall& f) { return occurs(f.body, cell); },
                        [&](const It::IComp& c) { return occurs(c.result, cell); },
                    },
                    t->desc);
}

// For Int -> ?a -> Bool the path to ?a is Nth 2, for Int -> Bool -> ?a it is Drop 2, and for ?a
// alone it is empty. A cell deeper inside an argument yields the path of that whole argument.
std::optional<TypePath> find_var_path(const TypeCell& cell, const Ity& t) {
  auto at = [](int k) { return k == 0 ? TypePath{} : TypePath{Path_step::Drop{k}}; };
  Ity cur = t;
  int k = 0;
  for (;;) {
    if (const auto* v = std::get_if<It::IVar>(&cur->desc)) {
      if (v->cell == cell) return at(k);
      if (const auto* link = std::get_if<Link>(&v->cell->state)) {
        cur = link->type;
        continue;
      }
    } else if (const auto* a = std::get_if<It::IArrow>(&cur->desc)) {
      if (occurs(a->arg, cell)) return TypePath{Path_step::Nth{k + 1}};
      cur = a->result;
      ++k;
      continue;
    } else if (const auto* f = std::get_if<It::IForall>(&cur->desc)) {
      cur = f->body;
      continue;
    }
    // The cell may sit inside a result that is not an arrow, such as an applied type; the path
    // then names the whole result.
    if (occurs(cur, cell)) return at(k);
    return std::nullopt;
  }
}

// For ?a linked to ?b linked to Int this is ?b, the cell that holds the final type. A type that is
// not a variable gives nullopt.
std::optional<TypeCell> last_link_var(const Ity& t) {
  // Along the chain without counted copies: t holds every node of it.
  const TypeCell* last = nullptr;
  const ItyNode* cur = t.get();
  while (const auto* v = std::get_if<It::IVar>(&cur->desc)) {
    const auto* link = std::get_if<Link>(&v->cell->state);
    if (!link) return std::nullopt;  // the chain ends unbound
    last = &v->cell;
    cur = link->type.get();
  }
  if (!last) return std::nullopt;
  return *last;
}

void note_binding(const Tcx& ctx, const Span& span, const TypeCell& cell, bool on_expected_side,
                  const std::pair<Ity, Ity>& whole) {
  const Fixer* watch = ctx->fixed_by;
  if (!watch) return;
  const auto* u = std::get_if<Unbound>(&cell->state);
  if (!u || u->id >= watch->first_id || span.start.line == 0) return;
  std::optional<std::string> fixer;
  if (watch->fixer) fixer.emplace(*watch->fixer);
  auto note = std::make_shared<const BindingNote>(BindingNote{current_expect_origin(ctx), watch->span, std::move(fixer),
                                                              whole.first, whole.second, cell, on_expected_side});
  ctx->binding_notes = ctx->binding_notes.push(note);
}

// Cells are matched by identity. The result is null when nothing was noted for the cell, for
// instance because no watch was set when it was bound.
std::shared_ptr<const BindingNote> find_bind_origin(const Tcx& ctx, const TypeCell& cell) {
  for (const auto& n : ctx->binding_notes)
    if (n->cell == cell) return n;
  return nullptr;
}

}  // namespace zorv::Typechecker
