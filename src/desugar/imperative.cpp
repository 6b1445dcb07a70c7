// Mutable-state regions: the traversal outside regions, the statements of a region, the
// lifting of reads out of expressions, and the recognition of counted loops.
#include "desugar/imperative.h"

#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "desugar/desugar_depth.h"
#include "desugar/node_prefetch.h"
#include "desugar/program_parts.h"
#include "desugar/same_nodes.h"
#include "surface/surface_children.h"
#include "surface/range_guard.h"

namespace zorv::Imperative_desugar {

using namespace Surface;

namespace {

// A region's variables: name to the name of its reference cell. One table serves a whole
// region: a scope changes it and undoes its changes when it closes, so that a nest of blocks
// and binders does not copy the table, which grows with the nest, at every level.
class Var_env {
 public:
  // The pointer leads into the table and is good only until the name is hidden or bound again.
  // Copy the cell name before lifting anything that may open a scope.
  const std::string* find(const std::string& name) const {
    auto it = cells_.find(name);
    return it == cells_.end() ? nullptr : &it->second;
  }
  void bind(const std::string& name, std::string cell) {
    auto it = cells_.find(name);
    // The previous cell is saved before it is overwritten. Binding x to a and then to b records
    // "none" and "a", so undoing both restores a first and then removes x.
    undo_.push_back(Undo{name, it == cells_.end() ? std::nullopt : std::optional<std::string>(it->second)});
    cells_[name] = std::move(cell);
  }
  void hide(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      auto it = cells_.find(name);
      // A name that is not bound leaves no undo entry, so a list with repeated or unrelated names
      // does no harm.
      if (it == cells_.end()) continue;
      undo_.push_back(Undo{name, std::move(it->second)});
      cells_.erase(it);
    }
  }
  // A mark is the length of the undo list at that moment. Marks must be undone in reverse order of
  // taking, which nested scopes guarantee.
  size_t mark() const { return undo_.size(); }
  void undo_to(size_t mark) {
    // Changes are undone newest first, so a name changed several times since the mark ends with
    // the value it had at the mark.
    while (undo_.size() > mark) {
      Undo& u = undo_.back();
      if (u.cell)
        cells_[u.name] = std::move(*u.cell);
      else
        cells_.erase(u.name);
      undo_.pop_back();
    }
  }

 private:
  struct Undo {
    std::string name;
    std::optional<std::string> cell;  // none: the name was not bound before
  };
  std::unordered_map<std::string, std::string> cells_;
  std::vector<Undo> undo_;
};

// The changes made to the table while the scope lives are undone when it ends. A walk left
// by an exception drops its table: nothing is undone then (undoing may allocate).
class Env_scope {
 public:
  explicit Env_scope(Var_env& env) : env_(env), mark_(env.mark()), exceptions_(std::uncaught_exceptions()) {}
  ~Env_scope() {
    // Comparing counts, instead of testing for zero, lets a scope opened while some other
    // exception is already unwinding still restore the table on a normal exit.
    if (std::uncaught_exceptions() == exceptions_) env_.undo_to(mark_);
  }
  // A copy would undo to the same mark a second time, possibly after an outer scope has made new
  // changes.
  Env_scope(const Env_scope&) = delete;
  Env_scope& operator=(const Env_scope&) = delete;

 private:
  Var_env& env_;
  size_t mark_;
  int exceptions_;
};

// f run with the names hidden from the table, visible again afterwards.
template <typename F>
auto hiding(Var_env& env, const std::vector<std::string>& names, F&& f) {
  // The scope closes after f's result has been built, and the result is returned by value, so
  // restoring the table cannot disturb it.
  Env_scope scope(env);
  env.hide(names);
  return f();
}

// The statements to run first, and the expression that no longer reads a variable.
struct Lifted {
  // These must be placed before the use of e, in this order, since e may name what they bind.
  std::vector<SurfaceStmt> pre;
  SurfaceExpr e;
};

Binder_origin origin_of(Binder_origin::Kind k) { return Binder_origin{k, 0}; }

SurfaceExpr var_at(const std::string& name, const Span& s) { return mk_expr(EVar{name}, s); }
SurfaceExpr app_at(const SurfaceExpr& f, const SurfaceExpr& x, const Span& s) { return mk_expr(EApp{f, x}, s); }
SurfaceStmt bind_var(const std::string& name, Binder_origin::Kind k, const Span& s, const SurfaceExpr& e) {
  return SBind{mk_pat(PVar{name, origin_of(k)}, s), e};
}
// Inside a region, lift replaces a source block by a fresh name, so a block found on a lifted
// branch is one that conditional_path built to keep actions inside.
bool is_comp(const SurfaceExpr& e) { return std::holds_alternative<EBlock>(e->desc); }
// The origin decides, not the name: the result of a lifted index call is also named with the "rd"
// prefix but has a Fabricated origin, so it does not count as a read.
bool is_var_read(const SurfaceStmt& s) {
  const auto* b = std::get_if<SBind>(&s);
  if (!b) return false;
  const auto* v = std::get_if<PVar>(&b->pat->desc);
  return v && v->origin.kind == Binder_origin::Kind::Mut_read;
}
std::optional<SurfaceExpr> stmt_expr(const SurfaceStmt& s);

// Only the block's own statements count. A `var` in a nested block does not make the outer block a
// region.
bool has_var(const std::vector<SurfaceStmt>& ss) {
  for (const SurfaceStmt& s : ss)
    if (std::holds_alternative<SVar>(s)) return true;
  return false;
}
void append(std::vector<SurfaceStmt>& to, const std::vector<SurfaceStmt>& more) { to.insert(to.end(), more.begin(), more.end()); }


// The expression a statement stands for, when it has one.
std::optional<SurfaceExpr> stmt_expr(const SurfaceStmt& s) {
  return std::visit(overloaded{
                        [](const SDefs&) -> std::optional<SurfaceExpr> { return std::nullopt; },
                        [](const SBind& b) -> std::optional<SurfaceExpr> { return b.expr; },
                        [](const SExpr& x) -> std::optional<SurfaceExpr> { return x.expr; },
                        [](const SVar& v) -> std::optional<SurfaceExpr> { return v.init; },
                        [](const SAssign& a) -> std::optional<SurfaceExpr> { return a.value; },
                    },
                    s);
}

// Looks through `pub` and once wrappers. A signature and its equations give the same name several
// times, which both users, a set and Var_env::hide, tolerate.
void decl_defined_names(const SurfaceDecl& d, std::vector<std::string>& out) {
  if (const auto* s = std::get_if<DSig>(&d->desc)) out.push_back(s->name.text);
  if (const auto* q = std::get_if<DEquation>(&d->desc)) out.push_back(q->name.text);
  if (const auto* p = std::get_if<DPub>(&d->desc)) decl_defined_names(p->inner, out);
  if (const auto* o = std::get_if<DOnce>(&d->desc)) decl_defined_names(o->inner, out);
}

// State of one run over a program or declaration list. The go_ methods walk code outside regions,
// and make_region enters one with an empty Var_env. From there the lift methods pass that table
// and a list of pending statements along. Statements of a do or a comprehension and the
// declarations of a where go back to the go_ methods. The call operators exist for map_children,
// which hands each child back to this walk.
struct Imperative {
  // Shared by all prefixes and all regions of the run, so no number is used twice. The order in
  // which fresh is called therefore decides the generated names.
  int counter = 0;
  std::unordered_set<std::string> user_defined;
  // One entry is enough for run to refuse the result, even though the walk carries on and rebuilds
  // the tree.
  std::vector<Diagnostic> diagnostics;

  explicit Imperative(const std::vector<SurfaceDecl>& decls) {
    std::vector<std::string> names;
    for (const SurfaceDecl& d : decls) decl_defined_names(d, names);
    user_defined.insert(names.begin(), names.end());
  }

  // The counter goes up before use: the first calls fresh("ext") and fresh("rd") give $ext1 and
  // $rd2.
  std::string fresh(std::string_view prefix) { return "$" + std::string(prefix) + std::to_string(++counter); }

  // Does not stop the walk, so one run can collect several errors. Callers must still return
  // something usable in place of the reported code.
  void report(std::string key, const Span& span, Slots slots = {}) {
    diagnostics.push_back(Diagnostic::make("E0099", std::move(key), Severity::Error, span, std::move(slots)));
  }

  // The Prelude's meaning of a name written in the source, unless the program defines it.
  bool prelude_name(const SurfaceExpr& e, std::string_view name) const {
    const auto* v = std::get_if<EVar>(&e->desc);
    return v && v->name == name && !user_defined.count(v->name);
  }

  // f a b with f the Prelude's `name`: the inner application, a and b.
  const EApp* binary(const SurfaceExpr& e, std::string_view name, const EApp** inner) const {
    const auto* outer = std::get_if<EApp>(&e->desc);
    if (!outer) return nullptr;
    const auto* in = std::get_if<EApp>(&outer->fn->desc);
    // Application is nested to the left: f a b is an outer node holding b around an inner node
    // holding f and a. The inner pointer is set only on success, and both pointers lead into e.
    if (!in || !prelude_name(in->fn, name)) return nullptr;
    *inner = in;
    return outer;
  }

  // ---- Counted loops

  std::optional<SurfaceExpr> as_counted_for(const SurfaceExpr& e) {
    const Span& s = e->span;
    SurfaceExpr it, fn;
    if (const auto* f = std::get_if<EFor>(&e->desc)) {
      it = strip_parens(f->collection);
      // The loop body becomes a function of the loop variable, which gives `for` and forEach the
      // same shape from here on.
      fn = mk_expr(ELambda{f->var, std::nullopt, f->body}, s);
    } else if (const EApp* inner = nullptr; const EApp* outer = binary(e, "forEach", &inner)) {
      it = strip_parens(inner->arg);
      // The function is taken as written and need not be a lambda.
      fn = outer->arg;
    } else {
      return std::nullopt;
    }
    auto call = [&](bool step, bool excl, const std::vector<SurfaceExpr>& bounds) {
      // The step flag and the exclusive flag pick one of four loops: a stepped range without its
      // upper bound included uses forRangeStepExcl, a plain inclusive one uses forRange.
      const Known_names k = step ? (excl ? Known_names::forRangeStepExcl : Known_names::forRangeStep)
                                 : (excl ? Known_names::forRangeExcl : Known_names::forRange);
      SurfaceExpr r = mk_expr(EKnown{k}, s);
      // Bounds are applied first and the function last, so a range from 1 to 10 becomes forRange 1
      // 10 fn.
      for (const SurfaceExpr& b : bounds) r = app_at(r, b, s);
      return app_at(r, fn, s);
    };
    if (const auto* r = std::get_if<ERange>(&it->desc)) {
      // A range without an upper bound is not a counted loop, and the caller treats the expression
      // as an ordinary one.
      if (!r->range.upto) return std::nullopt;
      const auto& [bound, excl] = *r->range.upto;
      if (!r->range.then_) return call(false, excl, {r->range.from, bound});
      // Plain copies, because bound and excl are structured bindings, which a lambda cannot
      // capture before C++20.
      const bool exclusive = excl;
      const SurfaceExpr upper = bound;
      // The call must be built from the a and t passed to the callback, not from the range's own
      // expressions. The upper bound is used as it was written.
      return Range_guard::guarded(it->span, r->range.from, *r->range.then_,
                                  [&](const SurfaceExpr& a, const SurfaceExpr& t) { return call(true, exclusive, {a, t, upper}); });
    }
    // enumFromTo a b, enumFromThenTo a t b and their exclusive forms.
    std::vector<SurfaceExpr> args;
    SurfaceExpr head = it;
    while (const auto* a = std::get_if<EApp>(&head->desc)) {
      // Peeling goes from the last argument to the first, so each one is put in front: enumFromTo
      // a b ends as the list a, b with enumFromTo as head.
      args.insert(args.begin(), a->arg);
      head = a->fn;
    }
    // The argument count must match exactly. A partial or an over-full application is not a loop,
    // nor is a name that the program defines itself.
    if (args.size() == 2 && prelude_name(head, "enumFromTo")) return call(false, false, args);
    if (args.size() == 2 && prelude_name(head, "enumFromToExcl")) return call(false, true, args);
    if (args.size() == 3 && prelude_name(head, "enumFromThenTo")) return call(true, false, args);
    if (args.size() == 3 && prelude_name(head, "enumFromThenToExcl")) return call(true, true, args);
    return std::nullopt;
  }

  // ---- Outside regions

  SurfaceExpr go_expr(const SurfaceExpr& e) {
    Node_prefetch::node(e);
    // A tree that is too deep leaves the whole walk by an exception, which run turns into a
    // diagnostic.
    Desugar_depth::check(e->span);
    // Only a for loop or an application can be a counted loop. The test reads the function
    // two levels down: ask for the argument first, so that both waits overlap.
    if (const auto* a = std::get_if<EApp>(&e->desc)) {
      Node_prefetch::node(a->arg);
      // The rewritten loop is walked again because its bounds and body have not been visited yet.
      // A direct loop call is headed by an EKnown, which does not match forEach again, so this
      // does not repeat forever.
      if (std::optional<SurfaceExpr> loop = as_counted_for(e)) return go_expr(*loop);
    } else if (std::holds_alternative<EFor>(e->desc)) {
      if (std::optional<SurfaceExpr> loop = as_counted_for(e)) return go_expr(*loop);
    }
    // Blocks follow the statement rule (a `var` or a `:=` outside a region is reported);
    // every other node is rebuilt from its children.
    auto statements = [&](const std::vector<SurfaceStmt>& ss, auto make) {
      std::vector<SurfaceStmt> stmts = go_stmts(ss);
      // When no statement changed, the original node is returned, so untouched subtrees stay
      // shared and callers can notice that by comparing nodes.
      return Same_nodes::same(stmts, ss) ? e : mk_expr(make(std::move(stmts)), e->span);
    };
    if (const auto* b = std::get_if<EBlock>(&e->desc)) {
      // The statements go to the region untouched: walking them with go_stmts first would report
      // the very `var` that makes this a region.
      if (has_var(b->stmts)) return make_region(b->stmts, e->span);
      return statements(b->stmts, [](std::vector<SurfaceStmt> ss) { return EBlock{std::move(ss)}; });
    }
    // A do or a comprehension never opens a region, so a `var` directly in it is reported by
    // go_stmt.
    if (const auto* d = std::get_if<EDo>(&e->desc))
      return statements(d->stmts, [](std::vector<SurfaceStmt> ss) { return EDo{std::move(ss)}; });
    if (const auto* c = std::get_if<EComprehension>(&e->desc))
      return statements(c->stmts, [](std::vector<SurfaceStmt> ss) { return EComprehension{std::move(ss)}; });
    return map_children(e, *this);
  }

  SurfaceExpr operator()(const SurfaceExpr& e) { return go_expr(e); }
  SurfaceDecl operator()(const SurfaceDecl& d) { return go_decl(d); }
  SurfacePattern operator()(const SurfacePattern& p) const { return p; }
  SurfaceType operator()(const SurfaceType& t) const { return t; }

  // The statement rule outside regions: a `var` or a `:=` here is reported and keeps only
  // its value.
  std::vector<SurfaceStmt> go_stmts(const std::vector<SurfaceStmt>& ss) {
    std::vector<SurfaceStmt> out;
    out.reserve(ss.size());
    for (const SurfaceStmt& s : ss) out.push_back(go_stmt(s));
    return out;
  }
  SurfaceStmt go_stmt(const SurfaceStmt& s) {
    return std::visit(overloaded{
                          [&](const SDefs& d) { return SurfaceStmt(SDefs{go_decls(d.decls)}); },
                          [&](const SBind& b) { return SurfaceStmt(SBind{b.pat, go_expr(b.expr)}); },
                          [&](const SExpr& x) { return SurfaceStmt(SExpr{go_expr(x.expr)}); },
                          [&](const SVar& v) {
                            // Reported before the value is walked, so this error comes ahead of
                            // those found inside the value.
                            report("var_in_do", v.init->span);
                            return SurfaceStmt(SExpr{go_expr(v.init)});
                          },
                          [&](const SAssign& a) {
                            report("assign_to_non_var", a.value->span, {{"name", a.var.text}});
                            return SurfaceStmt(SExpr{go_expr(a.value)});
                          },
                      },
                      s);
  }

  SurfaceDecl go_decl(const SurfaceDecl& d) {
    Desugar_depth::check(d->span);
    // A notation's right-hand side is left as written.
    if (std::holds_alternative<DNotation>(d->desc)) return d;
    return map_children(d, *this);
  }
  std::vector<SurfaceDecl> go_decls(const std::vector<SurfaceDecl>& ds) {
    std::vector<SurfaceDecl> out;
    out.reserve(ds.size());
    for (const SurfaceDecl& d : ds) out.push_back(go_decl(d));
    return out;
  }

  // ---- Regions

  SurfaceExpr make_region(const std::vector<SurfaceStmt>& stmts, const Span& b) {
    // Each region starts with an empty table and does not see the variables of a region around it.
    // A plain nested block is not a new region: lift_kind keeps the current table for it.
    Var_env env;
    // For a block holding var x = 1 and then x, the body binds $ext1 to 1, binds x's cell to
    // newRef $ext1, binds $rd2 to readRef of that cell, and ends in $rd2.
    SurfaceExpr body = mk_expr(EBlock{lift_stmts(env, stmts)}, b);
    // A last statement made of definitions has no expression, so the span of the whole block
    // stands in for it.
    std::optional<SurfaceExpr> last = stmts.empty() ? std::nullopt : stmt_expr(stmts.back());
    SurfaceExpr run = mk_expr(EQualVar{{"prim"}, "runMut"}, last ? (*last)->span : b);
    SurfaceExpr lambda = mk_expr(ELambda{ln_fab(origin_of(Binder_origin::Kind::Fabricated), "_"), std::nullopt, body}, b);
    return app_at(run, lambda, b);
  }

  // A block's statements: what they bind is visible to the statements after them only.
  std::vector<SurfaceStmt> lift_stmts(Var_env& env, const std::vector<SurfaceStmt>& ss) {
    Env_scope scope(env);
    std::vector<SurfaceStmt> out;
    // Statements are handled strictly in source order, because each one may bind or hide names for
    // those after it.
    for (const SurfaceStmt& s : ss) lift_one(env, s, out);
    return out;
  }

  void lift_one(Var_env& env, const SurfaceStmt& stmt, std::vector<SurfaceStmt>& out) {
    std::visit(
        overloaded{
            [&](const SVar& v) {
              const Span& s = v.init->span;
              // The initial value is lifted before the variable is bound below, so in var x = x +
              // 1 the right-hand x still means an outer x.
              Lifted l = lift_expr(env, v.init);
              const std::string t = fresh("ext");
              append(out, l.pre);
              out.push_back(bind_var(t, Binder_origin::Kind::Fabricated, s, l.e));
              const std::string cell = Binder_origin::mut_cell_name(v.var.text);
              // The cell's binder covers the variable's name and its initial value when the name
              // has a span, else the value alone.
              const Span cell_span = v.var.span ? Span::merge(*v.var.span, s) : s;
              SurfaceExpr make = app_at(mk_expr(EKnown{Known_names::newRef}, s), var_at(t, s), s);
              out.push_back(bind_var(cell, Binder_origin::Kind::Mut_cell, cell_span, make));
              // From here to the end of the enclosing scope, reads and assignments of this name go
              // to the new cell.
              env.bind(v.var.text, cell);
            },
            [&](const SAssign& a) {
              const Span& s = a.value->span;
              const std::string* found = env.find(a.var.text);
              if (!found) {
                report("assign_to_non_var", s, {{"name", a.var.text}});
                // Nothing is emitted for this statement, and its value is not walked.
                return;
              }
              // A copy, not the pointer: lifting the value may hide the same name, as in x := f
              // (\x -> x), and hiding moves the string out and erases its entry.
              const std::string cell = *found;
              Lifted l = lift_expr(env, a.value);
              const std::string t = fresh("ext");
              append(out, l.pre);
              // The value is named first and then written, so the reads and actions it needs come
              // before the write.
              out.push_back(bind_var(t, Binder_origin::Kind::Fabricated, s, l.e));
              SurfaceExpr write = app_at(app_at(mk_expr(EKnown{Known_names::writeRef}, s), var_at(cell, s), s), var_at(t, s), s);
              out.push_back(SBind{mk_pat(PWild{}, s), write});
            },
            [&](const SBind& b) {
              bool masks = false;
              for (const auto& [name, span] : pat_var_spans(b.pat)) {
                // Only names that are variables of the region matter, and each such name in the
                // pattern gets a report of its own.
                if (!env.find(name)) continue;
                report("bind_masks_var", span, {{"name", name}});
                masks = true;
              }
              Lifted l = lift_expr(env, b.expr);
              append(out, l.pre);
              if (masks) {
                // The pattern is dropped after the report, so the name keeps meaning the variable
                // in the statements that follow. The expression stays for its effect.
                out.push_back(SExpr{l.e});
              } else {
                out.push_back(SBind{b.pat, l.e});
                env.hide(pat_vars(b.pat));
              }
            },
            [&](const SExpr& x) {
              Lifted l = lift_expr(env, x.expr);
              append(out, l.pre);
              SurfaceExpr e = l.e;
              // A block ending in a read of a variable ends with the read's name at a
              // synthetic span of its own.
              if (!l.pre.empty()) {
                const auto* last = std::get_if<SBind>(&l.pre.back());
                const auto* v = last ? std::get_if<PVar>(&last->pat->desc) : nullptr;
                const SurfaceExpr bare = strip_parens(e);
                const auto* ev = std::get_if<EVar>(&bare->desc);
                // This applies only when the last lifted statement binds the very name that the
                // expression consists of, parentheses aside. For $rd2 + 1 the expression is kept
                // as it is.
                if (v && ev && ev->name == v->name) e = var_at(ev->name, Span::fresh_in(e->span.file));
              }
              out.push_back(SExpr{e});
            },
            [&](const SDefs& d) {
              std::vector<std::string> names;
              for (const SurfaceDecl& decl : d.decls) decl_defined_names(decl, names);
              // The whole group is hidden before any body is lifted, so definitions that refer to
              // themselves or to each other do not become cell reads. The names stay hidden for
              // the later statements of the block.
              env.hide(names);
              std::vector<SurfaceStmt> collected;
              std::vector<SurfaceDecl> decls;
              for (const SurfaceDecl& decl : d.decls) decls.push_back(local_decl(env, decl, collected));
              // The statements lifted from value definitions go before the whole group, since the
              // definitions use the names they bind.
              append(out, collected);
              out.push_back(SDefs{std::move(decls)});
            },
        },
        stmt);
  }

  static SurfaceExpr strip_parens(SurfaceExpr e) {
    while (const auto* p = std::get_if<EParen>(&e->desc)) e = p->inner;
    return e;
  }

  SurfaceDecl local_decl(Var_env& env, const SurfaceDecl& d, std::vector<SurfaceStmt>& collected) {
    if (const auto* q = std::get_if<DEquation>(&d->desc)) {
      // A definition without parameters is a value: its reads and actions join the enclosing
      // block, where they run once before the definitions.
      if (q->params.empty()) {
        Lifted l = lift_expr(env, q->body);
        append(collected, l.pre);
        return mk_decl(DEquation{q->name, q->params, l.e}, d->span);
      }
      // With parameters the lifted statements must stay in the body, as they may use the
      // parameters and belong to each call. The scope makes the parameters visible to this
      // equation alone.
      Env_scope scope(env);
      for (const SurfacePattern& p : q->params) env.hide(pat_vars(p));
      return mk_decl(DEquation{q->name, q->params, region_subexpr(env, q->body)}, d->span);
    }
    // The wrapper is put back around the result, and the inner definition follows the same rules
    // as an unwrapped one.
    if (const auto* o = std::get_if<DOnce>(&d->desc)) return mk_decl(DOnce{local_decl(env, o->inner, collected)}, d->span);
    return d;
  }

  // ---- Expressions inside a region

  SurfaceExpr region_subexpr(Var_env& env, const SurfaceExpr& e) {
    Lifted l = lift_expr(env, e);
    // With nothing lifted, the expression is not wrapped. Otherwise x + 1 becomes a block that
    // binds $rd1 to the read and ends in $rd1 + 1.
    if (l.pre.empty()) return l.e;
    l.pre.push_back(SExpr{l.e});
    return mk_expr(EBlock{std::move(l.pre)}, e->span);
  }

  // Every lifted statement other than a read goes through here: a branch whose lifting
  // added none holds reads only, without looking.
  size_t actions_lifted = 0;
  void push_action(std::vector<SurfaceStmt>& pre, SurfaceStmt s) {
    // conditional_path compares this count before and after a branch, so an action pushed directly
    // onto a list would be missed and could run before the choice is made.
    ++actions_lifted;
    pre.push_back(std::move(s));
  }

  // Plain reads may move before a branch; any other action stays inside it.
  SurfaceExpr conditional_path(Var_env& env, const SurfaceExpr& e, std::vector<SurfaceStmt>& pre) {
    // An index, not an iterator, because lifting appends to pre and may move its storage.
    const auto mark = static_cast<std::ptrdiff_t>(pre.size());
    const size_t actions_before = actions_lifted;
    SurfaceExpr x = lift(env, e, pre);
    // With no action counted, all the branch added to pre are reads, which may stay there and run
    // whichever branch is taken.
    if (actions_lifted == actions_before) return x;
    for (auto it = pre.begin() + mark; it != pre.end(); ++it) {
      // The counter also includes actions that went into other lists, such as those of a lambda's
      // body, so the branch's own statements are checked before a block is made.
      if (is_var_read(*it)) continue;
      // One action moves the whole slice into the branch, its reads included, so the order among
      // them is kept and later statements still find the names they use.
      std::vector<SurfaceStmt> own(std::make_move_iterator(pre.begin() + mark), std::make_move_iterator(pre.end()));
      pre.erase(pre.begin() + mark, pre.end());
      own.push_back(SExpr{x});
      return mk_expr(EBlock{std::move(own)}, e->span);
    }
    return x;
  }

  using Rebuild = std::function<SurfaceExpr(const SurfaceExpr&, const SurfaceExpr&, const SurfaceExpr&)>;

  SurfaceExpr conditional(Var_env& env, const SurfaceExpr& head, const Rebuild& rebuild, const Span& a,
                          const SurfaceExpr& c, const SurfaceExpr& t, const SurfaceExpr& e, std::vector<SurfaceStmt>& pre) {
    // The condition is evaluated in every case, so its lifts go straight to pre, ahead of those of
    // both branches.
    SurfaceExpr c2 = lift(env, c, pre);
    SurfaceExpr t2 = conditional_path(env, t, pre);
    SurfaceExpr e2 = conditional_path(env, e, pre);
    // When neither branch became a block, the original form is rebuilt and no fresh name is taken.
    if (!is_comp(t2) && !is_comp(e2)) return rebuild(c2, t2, e2);
    auto as_block = [](const SurfaceExpr& x) {
      // Once one branch is a block, the other is wrapped as well, so that both arguments of the
      // call have the same form.
      return is_comp(x) ? x : mk_expr(EBlock{{SExpr{x}}}, x->span);
    };
    SurfaceExpr then_ = as_block(t2);
    SurfaceExpr else_ = as_block(e2);
    const std::string v = fresh("if");
    SurfaceExpr call = app_at(app_at(app_at(head, c2, a), then_, a), else_, a);
    // The call is itself an action, so a conditional nested in a branch of another one forces that
    // outer branch into a block too.
    push_action(pre, bind_var(v, Binder_origin::Kind::Fabricated, a, call));
    return var_at(v, a);
  }

  Lifted lift_expr(Var_env& env, const SurfaceExpr& e) {
    Lifted l;
    l.e = lift(env, e, l.pre);
    return l;
  }

  // The expression e with its reads and actions lifted out, appended to pre in order (one
  // list for the whole walk, so that deep expressions do not copy their lifts at every level).
  SurfaceExpr lift(Var_env& env, const SurfaceExpr& e, std::vector<SurfaceStmt>& pre) {
    Node_prefetch::node(e);
    Desugar_depth::check(e->span);
    // Tested before all other cases, so that forEach over a range is lifted as a counted loop and
    // not as an ordinary application.
    if (std::optional<SurfaceExpr> loop = as_counted_for(e)) return lift(env, *loop, pre);
    const Span& s = e->span;
    if (const auto* v = std::get_if<EVar>(&e->desc)) {
      const std::string* found = env.find(v->name);
      // Hidden names and names from outside the region are not in the table and stay plain names.
      if (!found) return e;
      const std::string r = fresh("rd");
      SurfaceExpr read = app_at(mk_expr(EKnown{Known_names::readRef}, s), var_at(*found, s), s);
      // Each occurrence gets a read of its own at its place in the order: x + x yields two reads
      // and two names. A read goes directly onto pre, not through push_action, so that it may move
      // before a branch.
      pre.push_back(bind_var(r, Binder_origin::Kind::Mut_read, s, read));
      return var_at(r, s);
    }
    const EApp* inner = nullptr;
    if (const EApp* outer = binary(e, "index", &inner)) {
      SurfaceExpr a = lift(env, inner->arg, pre);
      SurfaceExpr b = lift(env, outer->arg, pre);
      const std::string r = fresh("rd");
      SurfaceExpr call = app_at(app_at(inner->fn, a, outer->fn->span), b, s);
      // Counted as an action, so an index call in a branch stays in that branch and is not
      // evaluated when the other one is chosen.
      push_action(pre, bind_var(r, Binder_origin::Kind::Fabricated, s, call));
      return var_at(r, s);
    }
    if (std::optional<SurfaceExpr> c = if_then_else(env, e, pre)) return std::move(*c);
    for (const bool is_and : {true, false}) {
      if (const EApp* outer = binary(e, is_and ? "&&" : "||", &inner)) {
        const SurfaceExpr& op = inner->fn;
        const Span at = Span::fabricated_at(op->span);
        // Used only when an operand has to become a block. Otherwise rebuild keeps the written
        // operator, and this head and the constructor below are dropped.
        SurfaceExpr head = mk_expr(EKnown{Known_names::ifThenElse}, at);
        // a && b stands for "if a then b else False", and a || b for "if a then True else b".
        SurfaceExpr con = mk_expr(ECon{is_and ? "False" : "True"}, at);
        const Span inner_span = outer->fn->span;
        Rebuild rebuild = [&](const SurfaceExpr& c2, const SurfaceExpr& t2, const SurfaceExpr& e2) {
          // The right operand sits in the then branch for && and in the else branch for ||.
          return app_at(app_at(op, c2, inner_span), is_and ? t2 : e2, s);
        };
        // With p && index xs i, the right side becomes a block binding $rd1 to the index call. The
        // whole is then ifThenElse p with that block and a block holding False, bound to $if2.
        if (is_and) return conditional(env, head, rebuild, at, inner->arg, outer->arg, con, pre);
        return conditional(env, head, rebuild, at, inner->arg, con, outer->arg, pre);
      }
    }
    return lift_kind(env, e, pre);
  }

  // ifThenElse c a b, as the `if` notation leaves it.
  std::optional<SurfaceExpr> if_then_else(Var_env& env, const SurfaceExpr& e, std::vector<SurfaceStmt>& pre) {
    const auto* a3 = std::get_if<EApp>(&e->desc);
    const auto* a2 = a3 ? std::get_if<EApp>(&a3->fn->desc) : nullptr;
    const auto* a1 = a2 ? std::get_if<EApp>(&a2->fn->desc) : nullptr;
    const auto* k = a1 ? std::get_if<EKnown>(&a1->fn->desc) : nullptr;
    // All three arguments must be there: a3 holds the else branch, a2 the then branch and a1 the
    // condition. The head must be the EKnown node, so an ordinary name spelled ifThenElse does not
    // match.
    if (!k || k->name != Known_names::ifThenElse) return std::nullopt;
    const SurfaceExpr& head = a1->fn;
    const Span& span1 = a2->fn->span;
    const Span& span2 = a3->fn->span;
    Rebuild rebuild = [&](const SurfaceExpr& c, const SurfaceExpr& t, const SurfaceExpr& f) {
      // Each application gets back the span it had, so a conditional without blocks keeps its
      // source positions.
      return app_at(app_at(app_at(head, c, span1), t, span2), f, e->span);
    };
    return conditional(env, head, rebuild, e->span, a1->arg, a2->arg, a3->arg, pre);
  }

  // The remaining kinds: sub-expressions in source order, binders leaving the environment.
  SurfaceExpr lift_kind(Var_env& env, const SurfaceExpr& e, std::vector<SurfaceStmt>& pre) {
    const Span& s = e->span;
    auto at = [&](ExprDesc d) { return mk_expr(std::move(d), s); };
    auto sub = [&](const SurfaceExpr& x) { return lift(env, x, pre); };
    // A rebuilt node bound to a fresh name when one of its parts became a block.
    auto bound_when = [&](bool blocks, std::string_view prefix, SurfaceExpr rebuilt) {
      if (!blocks) return rebuilt;
      const std::string name = fresh(prefix);
      // The node now contains actions, so it is bound as one at this point of the order, and the
      // surrounding expression uses the name.
      push_action(pre, bind_var(name, Binder_origin::Kind::Fabricated, s, rebuilt));
      return var_at(name, s);
    };
    return std::visit(
        overloaded{
            [&](const ELambda& l) {
              // Lifts stay inside the lambda: they may use its parameter, and reads must see the
              // cell's value at the time of the call.
              SurfaceExpr body = hiding(env, {l.binder.text}, [&] { return region_subexpr(env, l.body); });
              return at(ELambda{l.binder, l.annot, body});
            },
            [&](const ELet& l) {
              // Lifted before the binder is hidden, so the bound expression can still read a
              // variable of the same name.
              SurfaceExpr bound = sub(l.bound);
              // Reads can move out in front of the let because they name only a cell. Other
              // actions may use the let's binder and so stay in its body.
              SurfaceExpr body = hiding(env, {l.binder.text}, [&] { return conditional_path(env, l.body, pre); });
              const bool blocks = is_comp(body);
              return bound_when(blocks, "let", mk_expr(ELet{l.binder, l.annot, bound, body}, s));
            },
            [&](const ECase& c) {
              SurfaceExpr scrutinee = sub(c.scrutinee);
              std::vector<Branch> branches;
              bool blocks = false;
              for (const Branch& b : c.branches) {
                // Each branch hides its own pattern's names only, and the table is restored before
                // the next branch.
                SurfaceExpr body = hiding(env, pat_vars(b.pat), [&] { return conditional_path(env, b.body, pre); });
                blocks = blocks || is_comp(body);
                branches.push_back(Branch{b.pat, body});
              }
              return bound_when(blocks, "case", mk_expr(ECase{scrutinee, std::move(branches), c.origin}, s));
            },
            // Sections and records are left as written inside a region.
            [&](const ESection&) { return e; },
            [&](const ERecord&) { return e; },
            [&](const ERecordUpdate&) { return e; },
            [&](const EBlock& b) {
              // The nested block shares the table, so it can read and assign the outer variables,
              // while its own variables are gone when it ends.
              std::vector<SurfaceStmt> stmts = lift_stmts(env, b.stmts);
              const std::string k = fresh("blk");
              push_action(pre, bind_var(k, Binder_origin::Kind::Fabricated, s, mk_expr(EBlock{std::move(stmts)}, s)));
              return var_at(k, s);
            },
            [&](const EDo& d) { return at(EDo{go_stmts(d.stmts)}); },
            [&](const EComprehension& c) { return at(EComprehension{go_stmts(c.stmts)}); },
            [&](const EWhere& w) {
              // The declarations before the body: the order of the fresh names they take.
              std::vector<SurfaceDecl> decls = go_decls(w.decls);
              // The body's lifts stay under the where, since they may use names that its
              // declarations introduce.
              SurfaceExpr body = region_subexpr(env, w.body);
              return at(EWhere{body, std::move(decls)});
            },
            [&](const EHandle& h) {
              SurfaceExpr body = sub(h.body);
              std::vector<SurfaceHandlerClause> clauses;
              for (const SurfaceHandlerClause& c : h.clauses) {
                clauses.push_back(std::visit(
                    overloaded{
                        [&](const HOp& op) {
                          Env_scope scope(env);
                          // The resume binder and the operation's parameters hide variables of the
                          // same name in this clause only. The clause's lifts remain in its body
                          // and run only when the clause does.
                          env.hide({op.resume.text});
                          for (const SurfacePattern& p : op.args) env.hide(pat_vars(p));
                          return SurfaceHandlerClause(HOp{op.op, op.args, op.resume, region_subexpr(env, op.body)});
                        },
                        [&](const HReturn& r) {
                          SurfaceExpr body = hiding(env, pat_vars(r.pat), [&] { return region_subexpr(env, r.body); });
                          return SurfaceHandlerClause(HReturn{r.pat, body});
                        },
                    },
                    c));
              }
              return at(EHandle{body, std::move(clauses)});
            },
            [&](const EWhile& w) {
              // The reads must stay in the condition, which is evaluated for every round. Lifted
              // in front of the loop, they would run once and the test would never see an
              // assignment made by the body.
              SurfaceExpr cond = region_subexpr(env, w.cond);
              SurfaceExpr body = region_subexpr(env, w.body);
              return at(EWhile{cond, body});
            },
            [&](const EFor& f) {
              // The collection is evaluated once, before the loop and without the loop variable in
              // scope, so its lifts may go in front. The body's lifts belong to each round and
              // stay inside.
              SurfaceExpr collection = sub(f.collection);
              SurfaceExpr body = hiding(env, {f.var.text}, [&] { return region_subexpr(env, f.body); });
              return at(EFor{f.var, collection, body});
            },
            // Every other node: its sub-expressions lifted in order, in the same environment.
            [&](const auto&) {
              // Patterns, types and declarations among the children come back unchanged. Only
              // expressions are lifted.
              return map_children(e, overloaded{
                                         [&](const SurfaceExpr& x) { return sub(x); },
                                         [](const auto& other) { return other; },
                                     });
            },
        },
        static_cast<const ExprDesc::Base&>(e->desc));
  }
};

template <typename T, typename F>
Result<T, std::vector<Diagnostic>> run(Imperative& imp, F&& f) {
  try {
    T out = f();
    // A result is handed out only if nothing was reported. Otherwise the rebuilt tree is dropped
    // and the collected diagnostics are returned.
    if (imp.diagnostics.empty()) return out;
  } catch (const Desugar_depth::Too_deep& deep) {
    // Earlier reports are kept and this one is added last, since the walk ended here.
    imp.diagnostics.push_back(Desugar_depth::too_deep(deep.span));
  }
  return Err(std::move(imp.diagnostics));
}

}  // namespace

Result<SurfaceProgram, std::vector<Diagnostic>> desugar_program(const SurfaceProgram& program) {
  Imperative imp(program.decls);
  return run<SurfaceProgram>(imp, [&] {
    SurfaceProgram out = Program_parts::all_but_decls(program);
    // Declarations go before the entry expression, which fixes the order of both the diagnostics
    // and the numbers in fresh names.
    out.decls = imp.go_decls(program.decls);
    out.entry = imp.go_expr(program.entry);
    return out;
  });
}

Result<std::vector<SurfaceDecl>, std::vector<Diagnostic>> desugar_decls(const std::vector<SurfaceDecl>& decls) {
  // Only names defined in this list count as the user's own, so every other use of a name such as
  // forEach is taken as the Prelude's.
  Imperative imp(decls);
  return run<std::vector<SurfaceDecl>>(imp, [&] { return imp.go_decls(decls); });
}

}  // namespace zorv::Imperative_desugar
