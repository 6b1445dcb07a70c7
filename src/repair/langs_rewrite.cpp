// The text a dictionary definition amounts to at one use: the body with the use's arguments
// in place of the parameters, parenthesised exactly where the surrounding syntax needs it,
// an operator section or an eta-reduced body for a partial use. Text surgery on the two
// sources, guided by the trees; nothing is pretty-printed.
#include <algorithm>
#include <map>

#include "repair/langs_consult.h"
#include "repair/tree_edit.h"

namespace zorv::Langs_consult {

using namespace Surface;

namespace {

using NodeKey = std::pair<int64_t, int64_t>;
// Nodes are identified by their source range, so a context recorded by a parent can be found again
// when the child itself is visited.
NodeKey node_key(const SurfaceExpr& e) { return {e->span.start.offset, e->span.stop.offset}; }

// One spot in a body where a parameter is read, with the syntax around it, which decides the
// parentheses its argument gets there.
struct ParamUse {
  std::string name;
  Span span;
  SiteContext ctx;
};

// Uses of the named parameters in a dictionary body, which is parsed but not fixity-resolved:
// each operand of a one-operator chain stands beside that operator, the rest of a longer
// chain and every other position is tight, a parenthesised expression is free again.
std::vector<ParamUse> param_occurrences(const SurfaceExpr& body, const std::vector<std::string>& names) {
  // Parents write their children's contexts here and a variable looks up its own, so this relies
  // on the walk reaching a parent before its children. The body itself starts as Whole, which
  // `substituted` later swaps for the context of the use site.
  std::map<NodeKey, SiteContext> table;
  table[node_key(body)] = SiteContext::whole();
  std::vector<ParamUse> out;
  auto on_expr = [&](const SurfaceExpr& e) {
    if (auto* chain = std::get_if<EOpChain>(&e->desc)) {
      std::vector<std::string> ops;
      for (const auto& item : chain->items)
        if (auto* op = std::get_if<COperator>(&item)) ops.push_back(op->op.text);
      // Fixity is unresolved here, so with two or more operators it is unknown which one binds an
      // operand. In `x + y` both names get Operand("+"); in `x + y * z` all three are Tight, which
      // at worst adds parentheses.
      for (const auto& item : chain->items)
        if (auto* operand = std::get_if<COperand>(&item))
          table[node_key(operand->expr)] = ops.size() == 1 ? SiteContext::operand(ops[0]) : SiteContext::tight();
    } else if (auto* paren = std::get_if<EParen>(&e->desc)) {
      table[node_key(paren->inner)] = SiteContext::free();
    } else if (auto* var = std::get_if<EVar>(&e->desc)) {
      if (std::find(names.begin(), names.end(), var->name) != names.end()) {
        auto it = table.find(node_key(e));
        // A position that no parent recorded, such as an argument of an application, falls back to
        // Tight.
        out.push_back({var->name, e->span, it == table.end() ? SiteContext::tight() : it->second});
      }
    }
  };
  // The walker takes declarations, so the body is wrapped in a nameless equation without
  // parameters that borrows the body's span.
  auto holder = make_rc<const Located<DeclDesc>>(
      DEquation{LocatedName{"", Opt_span{}, Binder_origin{}}, {}, body}, body->span);
  Repair::walk_program([](const SurfaceExpr&, const SurfaceExpr&, const Repair::Args&) {}, on_expr, {holder});
  return out;
}

// (operator, left, right) when the expression is a chain of exactly operand, operator, operand.
struct Binary {
  std::string op;
  SurfaceExpr left, right;
};
// The count of three items rules out longer chains, and the three casts check their order.
std::optional<Binary> binary_chain(const SurfaceExpr& e) {
  auto* chain = std::get_if<EOpChain>(&e->desc);
  if (!chain || chain->items.size() != 3) return std::nullopt;
  auto* l = std::get_if<COperand>(&chain->items[0]);
  auto* op = std::get_if<COperator>(&chain->items[1]);
  auto* r = std::get_if<COperand>(&chain->items[2]);
  if (!l || !op || !r) return std::nullopt;
  return Binary{op->op.text, l->expr, r->expr};
}

std::optional<std::string> var_name(const SurfaceExpr& e) {
  if (auto* v = std::get_if<EVar>(&e->desc)) return v->name;
  return std::nullopt;
}

bool is_block(const SurfaceExpr& e) {
  return std::holds_alternative<EBlock>(e->desc) || std::holds_alternative<EDo>(e->desc);
}

const std::vector<SurfaceStmt>* block_stmts(const SurfaceExpr& e) {
  if (auto* b = std::get_if<EBlock>(&e->desc)) return &b->stmts;
  if (auto* d = std::get_if<EDo>(&e->desc)) return &d->stmts;
  return nullptr;
}

// Decides on parentheses around a whole substituted body, while `render_arg` decides for the
// arguments inside it. Beside an operator, atoms and applications stay bare, and compound forms
// are wrapped.
bool needs_parens(ArgShape shape, const SiteContext& ctx, const LangsEntry& entry, const Prec& prec) {
  switch (ctx.kind) {
    case SiteContext::Free:
      return false;
    case SiteContext::Tight:
    case SiteContext::Whole:
      return shape != ArgShape::Atom;
    case SiteContext::Operand:
      if (shape == ArgShape::Atom || shape == ArgShape::Application) return false;
      if (shape == ArgShape::OperatorForm) {
        // Only a strictly tighter operator may stay bare. A body `a * b` beside `+` does if `*`
        // has the higher precedence; `a - b` beside `-` ties and is wrapped, because a tie would
        // leave the grouping to associativity. A negation or a longer chain is no binary chain, so
        // it is wrapped too.
        auto b = binary_chain(entry.body);
        return !(b && prec(b->op) > prec(ctx.op));
      }
      return true;
  }
  return true;
}

std::string wrap(ArgShape shape, const std::string& text, const SiteContext& ctx, const LangsEntry& entry,
                 const Prec& prec) {
  return needs_parens(shape, ctx, entry, prec) ? "(" + text + ")" : text;
}

// Pairs parameters with renderers by position up to the shorter list. An unnamed parameter is
// skipped together with its renderer, since no name in the body can refer to it, and renderers
// past the last parameter are ignored.
Assignment assignment_of(const LangsEntry& entry, const std::vector<Renderer>& renderers) {
  Assignment out;
  const size_t k = std::min(entry.params.size(), renderers.size());
  for (size_t i = 0; i < k; ++i)
    if (entry.params[i]) out.emplace_back(*entry.params[i], renderers[i]);
  return out;
}

}  // namespace

// True for forms that can stand in any position without parentheses. A node type not listed falls
// to the generic lambda and counts as non-atomic, so a new one gets parentheses until it is added
// here.
bool atomic(const SurfaceExpr& e) {
  return std::visit(overloaded{[](const ELit&) { return true; }, [](const EVar&) { return true; },
                               [](const ECon&) { return true; }, [](const EQualVar&) { return true; },
                               [](const EParen&) { return true; }, [](const ETuple&) { return true; },
                               [](const ESection&) { return true; }, [](const EList&) { return true; },
                               [](const ERange&) { return true; }, [](const EHole&) { return true; },
                               [](const EForeign&) { return true; }, [](const ERecord&) { return true; },
                               [](const auto&) { return false; }},
                    e->desc);
}

// Sorts an expression into the classes `needs_parens` tells apart; chains and negations share
// OperatorForm, and whatever is left is Compound.
ArgShape shape_of(const SurfaceExpr& e) {
  if (atomic(e)) return ArgShape::Atom;
  if (std::holds_alternative<EApp>(e->desc)) return ArgShape::Application;
  if (std::holds_alternative<EOpChain>(e->desc) || std::holds_alternative<ENeg>(e->desc)) return ArgShape::OperatorForm;
  return ArgShape::Compound;
}

// Strips all nested layers, so `((a))` yields `a`.
SurfaceExpr unparenthesized(const SurfaceExpr& e) {
  SurfaceExpr x = e;
  while (auto* p = std::get_if<EParen>(&x->desc)) x = p->inner;
  return x;
}

// Copies the body's source text and splices the rendered argument over each parameter use. Spacing
// and layout between the uses stay as written.
std::string substituted(const SiteContext& whole, const std::string& source, const SurfaceExpr& body,
                        const Assignment& assignment) {
  const int64_t base = body->span.start.offset;
  std::string text = slice(source, base, body->span.stop.offset);
  std::vector<std::string> names;
  for (const auto& [n, r] : assignment) names.push_back(n);
  auto occs = param_occurrences(body, names);
  // Splicing runs from right to left so that pending offsets stay valid. In `x + y`, replacing `y`
  // at 4..5 first leaves `x` at 0..1 whatever the length of the new text.
  std::stable_sort(occs.begin(), occs.end(),
                   [](const ParamUse& a, const ParamUse& b) { return a.span.start.offset > b.span.start.offset; });
  for (const auto& o : occs) {
    // Whole means the body is nothing but this parameter, so the argument lands directly in the
    // use site and must be rendered for that context.
    const SiteContext& ctx = o.ctx.kind == SiteContext::Whole ? whole : o.ctx;
    const Renderer* r = nullptr;
    for (const auto& [n, f] : assignment)
      if (n == o.name) {
        r = &f;
        break;
      }
    if (!r) continue;
    const int64_t a = o.span.start.offset - base, b = o.span.stop.offset - base;
    // `replacement` can pass a node whose span was cut short while its tree still holds the
    // dropped arguments. Uses beyond the cut fall outside the text and are skipped here.
    if (a < 0 || b > int64_t(text.size()) || a > b) continue;
    text = text.substr(0, size_t(a)) + (*r)(ctx) + text.substr(size_t(b));
  }
  return text;
}

// Drops the argument's own parentheses first and adds one pair back only if the new position needs
// it: `(a + b)` becomes `a + b` in a Free place and `(a + b)` again in a Tight one.
std::string render_arg(const std::string& source, const Prec& prec, const SurfaceExpr& arg, const SiteContext& ctx) {
  SurfaceExpr a = unparenthesized(arg);
  std::string text = span_text(source, a->span);
  std::optional<std::string> infix;
  if (std::holds_alternative<EApp>(a->desc)) {
    auto [head, args] = Repair::spine(a);
    std::optional<std::string> name;
    if (auto* v = std::get_if<EVar>(&head->desc)) name = v->name;
    else if (auto* c = std::get_if<ECon>(&head->desc)) name = c->name;
    // The tree does not tell a prefix call from an infix one, but the positions do: a first
    // argument that ends before the head begins means the call was written infix.
    if (name && args.size() == 2 && args[0]->span.stop.offset <= head->span.start.offset) infix = name;
  }
  bool parens = false;
  switch (ctx.kind) {
    case SiteContext::Free:
    case SiteContext::Whole:
      break;
    case SiteContext::Tight:
      parens = !atomic(a);
      break;
    case SiteContext::Operand:
      if (atomic(a)) parens = false;
      else if (std::holds_alternative<EApp>(a->desc)) parens = infix && prec(*infix) <= prec(ctx.op);
      else parens = true;
      break;
  }
  return parens ? "(" + text + ")" : text;
}

// Gives the text for one use, or nothing when the body cannot be written as an expression there: a
// block body, or a partial use that is neither a section nor eta-reducible.
std::optional<std::string> replacement(const LangsEntry& entry, const Prec& prec, const std::vector<Renderer>& renderers,
                                       const SiteContext& ctx) {
  const size_t np = entry.params.size(), na = renderers.size();
  const Assignment assignment = assignment_of(entry, renderers);
  if (na >= np) {
    if (is_block(entry.body)) return std::nullopt;
    return wrap(shape_of(entry.body), substituted(ctx, entry.source, entry.body, assignment), ctx, entry, prec);
  }
  std::vector<std::string> missing;
  for (size_t i = na; i < np; ++i) missing.push_back(entry.params[i].value_or("_"));
  // A two-operand operator definition used bare is that operator's section.
  if (na == 0 && np == 2 && entry.params[0] && entry.params[1] && *entry.params[0] != *entry.params[1])
    if (auto b = binary_chain(entry.body)) {
      auto l = var_name(b->left), r = var_name(b->right);
      if (l && r && *l == *entry.params[0] && *r == *entry.params[1]) return "(" + b->op + ")";
    }
  // Eta reduction: the missing parameters are the body's last arguments, each used once.
  auto [head, args] = Repair::spine(entry.body);
  if (args.size() < missing.size()) return std::nullopt;
  // With parameters `a b`, body `f a b` and one argument, `b` is missing and one of two arguments
  // is kept, giving `f a` with `a` replaced. With no argument nothing is kept, giving `f`.
  const size_t kept = args.size() - missing.size();
  for (size_t i = 0; i < missing.size(); ++i) {
    auto v = var_name(args[kept + i]);
    if (!v || *v != missing[i]) return std::nullopt;
    // Another use of the parameter would be left unbound after the cut: `f b b` ends in `b` but
    // cannot be reduced to `f b`.
    if (param_occurrences(entry.body, {missing[i]}).size() != 1) return std::nullopt;
  }
  Span span = entry.body->span;
  span.stop = kept == 0 ? head->span.stop : args[kept - 1]->span.stop;
  // The shortened body: the same node seen through a shorter span.
  auto shortened = make_rc<const Located<ExprDesc>>(ExprDesc(entry.body->desc), span);
  // With no argument kept, only the head is left and its own shape counts; otherwise the rest is
  // still an application.
  const ArgShape shape = kept == 0 ? shape_of(head) : ArgShape::Application;
  return wrap(shape, substituted(ctx, entry.source, shortened, assignment), ctx, entry, prec);
}

// The body as free-standing text, without outer parentheses. Unlike `replacement` it accepts
// blocks, joining their statements with `; `, and an empty block gives an empty string.
std::string body_text(const LangsEntry& entry, const Assignment& assignment) {
  if (const auto* stmts = block_stmts(entry.body)) {
    std::string out;
    for (const auto& st : *stmts) {
      if (!out.empty()) out += "; ";
      if (auto* e = std::get_if<SExpr>(&st)) out += substituted(SiteContext::free(), entry.source, e->expr, assignment);
      else out += span_text(entry.source, entry.body->span);  // statements carry no span of their own
    }
    return out;
  }
  return substituted(SiteContext::free(), entry.source, entry.body, assignment);
}

// Names the operator that a definition merely renames: parameters `x y`, body `x op y` in the same
// order, and a declared fixity of its own. With swapped or repeated operands there is no alias.
std::optional<std::string> operator_alias(const LangsEntry& entry, const FixityEnv& fixity) {
  auto b = binary_chain(entry.body);
  if (!b || !entry.fixity) return std::nullopt;
  auto l = var_name(b->left), r = var_name(b->right);
  if (!l || !r || *l == *r || entry.params.size() != 2 || !entry.params[0] || !entry.params[1] ||
      *entry.params[0] != *l || *entry.params[1] != *r)
    return std::nullopt;
  auto* fx = std::get_if<DFixity>(&(*entry.fixity)->desc);
  if (!fx) return std::nullopt;
  const OperatorFixity mine{fx->precedence, Fixity::assoc_of_surface(fx->assoc)};
  // Precedence and associativity must both match, or exchanging one operator for the other could
  // regroup a longer chain.
  if (Fixity::lookup(fixity, b->op) != mine) return std::nullopt;
  return b->op;
}

// Maps an offset in a text where each occurrence brought two extra characters back to the text
// without them. Occurrences must come in ascending order with offsets of the shorter text: with
// starts 5 and 12, offset 4 stays 4, 10 becomes 8 and 20 becomes 16.
int64_t back_off(const std::vector<std::pair<std::string, Span>>& occurrences, int64_t p) {
  int64_t k = 0;
  for (const auto& [name, span] : occurrences) {
    if (p <= span.start.offset + 2 * k) return p - 2 * k;
    ++k;
  }
  return p - 2 * k;
}

}  // namespace zorv::Langs_consult
