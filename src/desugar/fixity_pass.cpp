// The fixity pass: every operator chain and section of a program or a declaration list
// resolved, operands first and from left to right in source order, so that the first error
// met is the first one written and the records come out newest first.
#include <memory>

#include "desugar/desugar_depth.h"
#include "desugar/fixity.h"
#include "desugar/node_prefetch.h"
#include "desugar/program_parts.h"
#include "desugar/same_nodes.h"
#include "surface/surface_children.h"

namespace zorv::Fixity {

using namespace Surface;

namespace {

using Expr_result = Result<SurfaceExpr, Diagnostic>;

using Same_nodes::same;

// Resolves the children of a node through the shared traversal and stops at the first error:
// the children after it are given back unread. Patterns and types hold no expression.
struct Children {
  const FixityEnv& env;
  std::unique_ptr<Diagnostic> error;  // a pointer keeps the frames of deep trees small

  SurfaceExpr operator()(const SurfaceExpr& e) { return error ? e : keep(resolve(env, e), e); }
  SurfaceDecl operator()(const SurfaceDecl& d) { return error ? d : keep(resolve_decl(env, d), d); }
  SurfacePattern operator()(const SurfacePattern& p) const { return p; }
  SurfaceType operator()(const SurfaceType& t) const { return t; }

  template <typename Node>
  Node keep(Result<Node, Diagnostic> r, const Node& n) {
    if (!r.ok()) {
      error = std::make_unique<Diagnostic>(std::move(r).error());
      return n;
    }
    return std::move(r).value();
  }
};

template <typename Node>
Result<Node, Diagnostic> resolve_children(const FixityEnv& env, const Node& n) {
  Children c{env, nullptr};
  Node out = map_children(n, c);
  if (c.error) return Err(std::move(*c.error));
  return out;
}

Result<SurfaceStmt, Diagnostic> resolve_stmt(const FixityEnv& env, const SurfaceStmt& s) {
  return resolve_children(env, s);
}

// A comprehension is written head first: [h | q1, q2] resolves h, then q1, then q2.
Result<std::vector<SurfaceStmt>, Diagnostic> resolve_comprehension(const FixityEnv& env,
                                                                   const std::vector<SurfaceStmt>& ss) {
  if (ss.empty()) return ss;
  ZORV_TRY(head, resolve_stmt(env, ss.back()));
  std::vector<SurfaceStmt> out;
  out.reserve(ss.size());
  for (size_t i = 0; i + 1 < ss.size(); ++i) {
    ZORV_TRY(q, resolve_stmt(env, ss[i]));
    out.push_back(std::move(q));
  }
  out.push_back(std::move(head));
  return out;
}

// Every operand of a chain resolved, in order, operators kept: the chain's own items when
// no operand changed (operands are mostly names, literals and applications), so that
// nothing is copied; otherwise `changed`, filled from the first operand that changed.
Result<const std::vector<ChainItem>*, Diagnostic> resolve_operands(const FixityEnv& env,
                                                                  const std::vector<ChainItem>& items,
                                                                  std::vector<ChainItem>& changed) {
  for (const ChainItem& item : items)
    if (const auto* operand = std::get_if<COperand>(&item)) Node_prefetch::node(operand->expr);
  bool copied = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto* operand = std::get_if<COperand>(&items[i]);
    if (!operand) {
      if (copied) changed.push_back(items[i]);
      continue;
    }
    ZORV_TRY(r, resolve(env, operand->expr));
    if (!copied && !same(r, operand->expr)) {
      changed.reserve(items.size());
      changed.assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i));
      copied = true;
    }
    if (copied) changed.push_back(COperand{std::move(r)});
  }
  return copied ? &changed : &items;
}

// Both kept out of `resolve`, whose frame every level of a deep tree keeps on the stack.
[[gnu::cold, gnu::noinline]] Expr_result too_deep_at(const Span& span) { return Err(Desugar_depth::too_deep(span)); }

[[gnu::noinline]] Expr_result resolve_desc(const FixityEnv& env, const SurfaceExpr& e) {
  if (const auto* c = std::get_if<EOpChain>(&e->desc)) {
    std::vector<ChainItem> changed;
    ZORV_TRY(items, resolve_operands(env, c->items, changed));
    return resolve_chain(nullptr, env, *items);
  }
  if (const auto* s = std::get_if<ESection>(&e->desc)) return expand_section(env, e->span, *s);
  if (const auto* c = std::get_if<EComprehension>(&e->desc)) {
    ZORV_TRY(stmts, resolve_comprehension(env, c->stmts));
    if (same(stmts, c->stmts)) return e;
    return mk_expr(EComprehension{std::move(stmts)}, e->span);
  }
  return resolve_children(env, e);
}

}  // namespace

Expr_result resolve(const FixityEnv& env, const SurfaceExpr& e) {
  // A subtree without an operator chain or a section (every leaf, most applications) comes
  // back as it is without a visit.
  if (!(e->work & Pass_work::fixity)) return e;
  if (!Desugar_depth::has_room()) return too_deep_at(e->span);
  return resolve_desc(env, e);
}

Result<std::vector<ChainItem>, Diagnostic> resolve_chain_elems(const FixityEnv& env,
                                                               const std::vector<ChainItem>& items) {
  std::vector<ChainItem> changed;
  ZORV_TRY(out, resolve_operands(env, items, changed));
  if (out == &items) return items;
  return changed;
}

Result<SurfaceDecl, Diagnostic> resolve_decl(const FixityEnv& env, const SurfaceDecl& d) {
  if (!Desugar_depth::has_room()) return Err(Desugar_depth::too_deep(d->span));
  // The members of an interface or an implementation see its own fixity declarations.
  if (const auto* i = std::get_if<DInterface>(&d->desc)) {
    ZORV_TRY(body, resolve_decls(env, i->decl.body));
    InterfaceDecl decl = i->decl;
    decl.body = std::move(body);
    return mk_decl(DInterface{std::move(decl)}, d->span);
  }
  if (const auto* i = std::get_if<DImpl>(&d->desc)) {
    ZORV_TRY(body, resolve_decls(env, i->decl.body));
    ImplDecl decl = i->decl;
    decl.body = std::move(body);
    return mk_decl(DImpl{std::move(decl)}, d->span);
  }
  return resolve_children(env, d);
}

Result<std::vector<SurfaceDecl>, Diagnostic> resolve_decls(const FixityEnv& env,
                                                           const std::vector<SurfaceDecl>& decls) {
  const FixityEnv inner = extend_with_fixity(env, decls);
  std::vector<SurfaceDecl> out;
  out.reserve(decls.size());
  for (const SurfaceDecl& d : decls) {
    if (is_fixity(d)) continue;
    ZORV_TRY(r, resolve_decl(inner, d));
    out.push_back(std::move(r));
  }
  return out;
}

Result<SurfaceProgram, std::vector<Diagnostic>> resolve_program(const Fixity_keep& keep, const FixityEnv& env,
                                                                const SurfaceProgram& program) {
  std::vector<Infix_notation> refused = infix_notations(program.decls);
  if (!refused.empty()) {
    std::vector<Diagnostic> diags;
    for (const Infix_notation& n : refused)
      diags.push_back(infix_notation_error("infix_notation_prelude_only", n.decl, n.op));
    return Err(std::move(diags));
  }
  const FixityEnv fresh{env.fixities, env.infix_notations, make_rc<Record_cell<InfixNotationUse>>(),
                        make_rc<Record_cell<SectionSite>>()};
  // One environment per file, made when the file is first met. Only looked up.
  std::unordered_map<Sym, FixityEnv> by_file;
  auto env_of = [&](Sym file) -> const FixityEnv& {
    auto it = by_file.find(file);
    if (it == by_file.end())
      it = by_file.emplace(file, extend_for_file(keep, fresh, program.decls, file)).first;
    return it->second;
  };
  auto one = [](Result<SurfaceDecl, Diagnostic> r) -> Result<SurfaceDecl, std::vector<Diagnostic>> {
    if (!r.ok()) return Err(std::vector<Diagnostic>{std::move(r).error()});
    return std::move(r).value();
  };

  SurfaceProgram out = Program_parts::all_but_decls(program);
  out.decls.reserve(program.decls.size());
  for (size_t i = 0; i < program.decls.size(); ++i) {
    const SurfaceDecl& d = program.decls[i];
    if (i + 1 < program.decls.size()) Node_prefetch::node(program.decls[i + 1]);
    if (is_fixity(d)) continue;
    ZORV_TRY(r, one(resolve_decl(env_of(d->span.file), d)));
    out.decls.push_back(std::move(r));
  }
  auto entry = resolve(env_of(program.entry->span.file), program.entry);
  if (!entry.ok()) return Err(std::vector<Diagnostic>{std::move(entry).error()});
  out.entry = std::move(entry).value();
  out.infix_uses = fresh.notation_uses->newest_first();
  out.sections = fresh.sections->newest_first();
  return out;
}

}  // namespace zorv::Fixity
