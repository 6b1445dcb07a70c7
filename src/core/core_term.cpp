// Core terms: freeing, builders, hole texts, the generic traversals and wrapper bodies.
#include "core/core_term.h"
#include "core/wrapper_bodies.h"
#include "core/dict_hole_mark.h"

#include <algorithm>
#include <type_traits>

#include "core/core_children.h"
#include "core/pattern_vars.h"
#include "errors/diagnostic.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "support/overloaded.h"

namespace zorv {

namespace {

// Freeing: nodes are freed by ordinary recursion up to a depth, below which the children a
// node alone holds are set aside and freed, one by one, by the outermost destructor.
struct Term_free_state {
  int depth = 0;
  std::vector<CoreTerm> deferred;
};
Term_free_state term_free;
constexpr int max_free_depth = 1000;

struct Dict_hole_state {
  int64_t next = 0;
};
Dict_hole_state dict_holes;

}  // namespace

static_assert(sizeof(TermNode) ==
                  sizeof(RcObject) + sizeof(CoreKind) + sizeof(Span) + sizeof(Packed_optional<CoreType>),
              "the scratch word lives in the base's padding");

TermNode::TermNode(CoreKind k, Span s, std::optional<CoreType> t)
    : kind(std::move(k)), span(std::move(s)), node_type(std::move(t)) {}

// Frees a subtree without letting the stack grow with its depth. In a chain of 1500 nodes the
// first 1000 free each other by recursion; the 1001st finds the depth at 1000 and puts its child
// on the deferred list. The calls then unwind to the first node, which frees the remaining 499
// from the list.
TermNode::~TermNode() {
  if (term_free.depth >= max_free_depth) {
    // Only a child that this node alone holds would be destroyed with it. A shared child just
    // loses one count when the members die, so it is left in place. The null test comes first
    // because an empty slot has no count to ask for.
    Core::each_child(kind, [](CoreTerm& c) {
      if (c && c->rc_count() == 1) term_free.deferred.push_back(std::move(c));
    });
    return;
  }
  ++term_free.depth;
  // Left to themselves the members would die after the body, with the depth already lowered, and
  // the limit would never be reached.
  kind.emplace<Kind::DictHole>(Kind::DictHole{0});  // frees the old kind here, counted
  if (term_free.depth == 1) {
    // The list can grow while it is emptied: a deferred node frees its own subtree from depth 2 on
    // and may set more children aside. The loop therefore tests for emptiness anew each time.
    while (!term_free.deferred.empty()) {
      // Taken out and popped before it is freed, because freeing it may push onto this same vector
      // and move its storage.
      CoreTerm next = std::move(term_free.deferred.back());
      term_free.deferred.pop_back();
      next = nullptr;
    }
  }
  --term_free.depth;
}

PatNode::PatNode(PatDesc d, Span s, std::optional<CoreType> a)
    : desc(std::move(d)), span(std::move(s)), aux(std::move(a)) {}

PatNode::~PatNode() = default;

namespace Core {

// ---- building ---------------------------------------------------------------------------

CoreTerm mk(CoreKind k, Span s) { return make_rc<TermNode>(std::move(k), std::move(s)); }
CorePattern mk_pat(PatDesc d, Span s) { return make_rc<PatNode>(std::move(d), std::move(s)); }
CoreBinder written(Sym name) { return {name, Binder_origin::written()}; }
CoreBinder fab(Sym name) { return {name, Binder_origin{Binder_origin::Kind::Fabricated, 0}}; }
CoreBinder fabricated(Binder_origin origin, Sym name) { return {name, origin}; }

// Changes the node under everyone who holds it: if two parents share Var x and it is wrapped in a
// Force, both now see Force of Var x. The old content moves into a new node with the same span and
// type. The outer node keeps its type too, so a wrapper that changes the type leaves node_type to
// the caller.
void wrap_in_place(const CoreTerm& t, const std::function<CoreKind(CoreTerm inner)>& wrap) {
  // The kind is moved out here, so until the next line has run t has no usable content and wrap
  // must work from inner alone.
  CoreTerm inner = make_rc<TermNode>(std::move(t->kind), t->span, t->node_type);
  t->kind = wrap(std::move(inner));
}

int64_t fresh_dict_hole() { return dict_holes.next++; }
int64_t dict_hole_mark() { return dict_holes.next; }
// With the mark at 5, holes 5 and 6 may be drawn; restoring 5 makes the next fresh hole 5 again.
// Terms that hold the withdrawn numbers must therefore be gone, or two holes would share a number.
void restore_dict_hole_mark(int64_t next) { dict_holes.next = next; }
void reset_dict_holes_for_tests() { dict_holes = Dict_hole_state{}; }

std::string user_hole_text(const std::optional<Sym>& name) { return name ? "?" + name->str() : "?"; }

std::string hole_kind_debug(const HoleKind& h) {
  return std::visit(overloaded{
                        [](const Holes::Fall&) -> std::string { return "fall"; },
                        [](const Holes::NoMatch&) -> std::string { return "nomatch"; },
                        [](const Holes::User& u) { return "user:" + user_hole_text(u.name); },
                        [](const Holes::Stub& s) { return "stub:" + s.text; },
                        [](const Holes::Kept& s) { return "kept:" + s.text; },
                        [](const Holes::Foreign& s) { return "foreign:" + s.symbol; },
                    },
                    h);
}

std::string container_site_debug(const ContainerSite& s) {
  return std::visit(overloaded{
                        [](const Sites::ListLiteral&) -> std::string { return "site:list-literal"; },
                        [](const Sites::Comprehension&) -> std::string { return "site:comprehension"; },
                        [](const Sites::Range& r) -> std::string {
                          return r.infinite ? "site:range-infinite" : "site:range-finite";
                        },
                        [](const Sites::Mark& m) { return "mark:" + std::string(Notation_mark::debug(m.mark)); },
                    },
                    s);
}

// A user hole, a stub and a kept hole all fail as Undefined with their text, while a foreign one
// hands on its symbol in a failure of its own. Fall and NoMatch stay silent.
HoleFailure hole_failure(const HoleKind& h) {
  return std::visit(overloaded{
                        [](const Holes::Fall&) -> HoleFailure { return Hole_failures::Silent{}; },
                        [](const Holes::NoMatch&) -> HoleFailure { return Hole_failures::Silent{}; },
                        [](const Holes::User& u) -> HoleFailure {
                          return Hole_failures::Undefined{user_hole_text(u.name)};
                        },
                        [](const Holes::Stub& s) -> HoleFailure { return Hole_failures::Undefined{s.text}; },
                        [](const Holes::Kept& s) -> HoleFailure { return Hole_failures::Undefined{s.text}; },
                        [](const Holes::Foreign& s) -> HoleFailure {
                          return Hole_failures::ForeignUnavailable{s.symbol};
                        },
                    },
                    h);
}

void ref_after_typing(Known_names k) {
  throw InternalError("bug du compilateur : la liaison " + Known_names::debug(k) +
                      " que le compilateur désigne n'a pas été réécrite par le typeur");
}

// ---- predicates -------------------------------------------------------------------------

bool term_is_lam(const CoreTerm& t) {
  // A plain pointer is enough, since t holds the whole chain. Only annotations are looked through:
  // Annot of Annot of Lam counts as a lambda, Delay of Lam doesn't.
  const TermNode* p = t.get();
  while (const auto* a = std::get_if<Kind::Annot>(&p->kind)) p = a->term.get();
  return std::holds_alternative<Kind::Lam>(p->kind);
}

// Either sign is enough, so a binding with an arrow type counts as a function even when its right
// side is just a variable.
bool binding_is_fn(const std::optional<CoreType>& type, const CoreTerm& rhs) {
  return term_is_lam(rhs) || ty_is_arrow(type);
}

// ---- depth ------------------------------------------------------------------------------

// The lowest frame address at which a walk may go on (stacks grow downwards), learnt from
// Big_stack by the first check on each thread; 0 when the stack's bounds are unknown.
constinit thread_local uintptr_t depth_floor = UINTPTR_MAX;

// Throws before the stack runs out, by comparing the address of the current frame with a floor
// worked out once per thread.
void check_depth_slow(const Span& at) {
  // Unwinding and the report made on the way out need some stack of their own.
  constexpr size_t margin = 512 * 1024;
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (depth_floor == UINTPTR_MAX) {
    // The stack ends at here - left, and the floor lies a margin above that: with here at 10 MiB
    // and 8 MiB left it is 2.5 MiB. When left is not smaller than here the subtraction would wrap,
    // so the floor becomes 0, and as no address is below 0 the check then never throws.
    const size_t left = Big_stack::remaining();
    depth_floor = left >= here ? 0 : here - left + margin;
  }
  if (here < depth_floor) throw Core_too_deep{at};
}

Diagnostic nesting_too_deep(const Core_too_deep& e) {
  return Diagnostic::make("E0020", "nesting_too_deep", Severity::Error, e.span, {});
}

// ---- traversals -------------------------------------------------------------------------

void iter_subterms(const std::function<void(const CoreTerm&)>& f, const CoreTerm& t) {
  const CoreKind& k = t->kind;
  // Patterns are not passed to f, and neither are deeper terms: f has to recurse itself if it
  // wants to go down.
  each_child(k, [&](const CoreTerm& c) { f(c); });
}

namespace {

// Rebuilds a kind with tf applied to its subterms and pf to its patterns, in the order of
// map_children: the later parts first where the two orders differ; within an arm or row
// the body before the patterns, within a Bind the term before the pattern.
template <typename TF, typename PF>
CoreKind rebuild_kind(const CoreKind& kind, TF&& tf, PF&& pf) {
  auto terms = [&](const std::vector<CoreTerm>& ts) {
    std::vector<CoreTerm> out;
    out.reserve(ts.size());
    for (const CoreTerm& t : ts) out.push_back(tf(t));
    return out;
  };
  auto bindings = [&](const std::vector<CoreBinding>& bs) {
    std::vector<CoreBinding> out;
    out.reserve(bs.size());
    for (const CoreBinding& b : bs) out.push_back({b.name, b.type, tf(b.rhs)});
    return out;
  };
  // A childless kind is copied as it is. Kinds with several parts build them in local variables
  // first, because the order of the tf calls matters: map_children hands its results back by
  // position.
  return std::visit(
      overloaded{
          [&](const Kind::IntLit& x) -> CoreKind { return x; },
          [&](const Kind::DoubleLit& x) -> CoreKind { return x; },
          [&](const Kind::CharLit& x) -> CoreKind { return x; },
          [&](const Kind::StringLit& x) -> CoreKind { return x; },
          [&](const Kind::Var& x) -> CoreKind { return x; },
          [&](const Kind::Known& x) -> CoreKind { return x; },
          [&](const Kind::DictHole& x) -> CoreKind { return x; },
          [&](const Kind::Hole& x) -> CoreKind { return x; },
          [&](const Kind::Con& x) -> CoreKind { return Kind::Con{x.key, terms(x.args)}; },
          [&](const Kind::Prim& x) -> CoreKind { return Kind::Prim{x.prim, terms(x.args)}; },
          [&](const Kind::Delay& x) -> CoreKind { return Kind::Delay{tf(x.term)}; },
          [&](const Kind::Force& x) -> CoreKind { return Kind::Force{tf(x.term)}; },
          [&](const Kind::Annot& x) -> CoreKind { return Kind::Annot{tf(x.term), x.type}; },
          [&](const Kind::Site& x) -> CoreKind { return Kind::Site{x.site, tf(x.term)}; },
          [&](const Kind::Lam& x) -> CoreKind { return Kind::Lam{x.binder, x.type, tf(x.body)}; },
          [&](const Kind::App& x) -> CoreKind {
            // Written as Kind::App{tf(x.fn), tf(x.arg)}, the braces would run the function first,
            // since they evaluate from left to right.
            CoreTerm arg = tf(x.arg);
            CoreTerm fn = tf(x.fn);
            return Kind::App{std::move(fn), std::move(arg)};
          },
          [&](const Kind::Let& x) -> CoreKind {
            CoreTerm body = tf(x.body);
            CoreTerm rhs = tf(x.rhs);
            return Kind::Let{x.name, x.type, std::move(rhs), std::move(body)};
          },
          [&](const Kind::LetRec& x) -> CoreKind {
            CoreTerm body = tf(x.body);
            return Kind::LetRec{bindings(x.bindings), std::move(body)};
          },
          [&](const Kind::LetTop& x) -> CoreKind {
            CoreTerm body = tf(x.body);
            std::vector<BindingGroup> groups;
            groups.reserve(x.groups.size());
            for (const BindingGroup& g : x.groups) groups.push_back({g.recursive, bindings(g.bindings)});
            return Kind::LetTop{std::move(groups), std::move(body)};
          },
          [&](const Kind::Case& x) -> CoreKind {
            std::vector<CaseArm> arms;
            arms.reserve(x.arms.size());
            for (const CaseArm& a : x.arms) {
              CoreTerm body = tf(a.body);
              CorePattern pat = pf(a.pattern);
              arms.push_back({std::move(pat), std::move(body)});
            }
            CoreTerm scrutinee = tf(x.scrutinee);
            return Kind::Case{std::move(scrutinee), std::move(arms), x.origin};
          },
          [&](const Kind::CaseMulti& x) -> CoreKind {
            std::vector<CaseRow> rows;
            rows.reserve(x.rows.size());
            for (const CaseRow& r : x.rows) {
              CoreTerm body = tf(r.body);
              std::vector<CorePattern> pats;
              for (const CorePattern& p : r.patterns) pats.push_back(pf(p));
              rows.push_back({std::move(pats), std::move(body)});
            }
            return Kind::CaseMulti{terms(x.scrutinees), std::move(rows), x.origin};
          },
          [&](const Kind::Handle& x) -> CoreKind {
            std::optional<ValueClause> value;
            if (x.value) value = ValueClause{x.value->binder, tf(x.value->body)};
            std::vector<HandlerClause> clauses;
            clauses.reserve(x.clauses.size());
            for (const HandlerClause& c : x.clauses)
              clauses.push_back({c.effect, c.op, c.op_binding, c.params, c.resume, tf(c.body)});
            CoreTerm body = tf(x.body);
            return Kind::Handle{std::move(body), std::move(clauses), std::move(value)};
          },
          [&](const Kind::Do& x) -> CoreKind {
            std::vector<CoreStmt> stmts;
            stmts.reserve(x.stmts.size());
            for (const CoreStmt& st : x.stmts)
              stmts.push_back(std::visit(overloaded{
                                             [&](const Stmt::LetStmt& s) -> CoreStmt {
                                               return Stmt::LetStmt{s.name, tf(s.term)};
                                             },
                                             [&](const Stmt::Bind& s) -> CoreStmt {
                                               CoreTerm term = tf(s.term);
                                               CorePattern pat = pf(s.pattern);
                                               return Stmt::Bind{std::move(pat), std::move(term)};
                                             },
                                             [&](const Stmt::Line& s) -> CoreStmt { return Stmt::Line{tf(s.term)}; },
                                         },
                                         st));
            return Kind::Do{std::move(stmts)};
          },
      },
      kind);
}

}  // namespace

// The function signals no change by returning the very node it was given; a new node with equal
// content counts as a change. Patterns are not rewritten but passed on as they are.
CoreTerm map_children(const std::function<CoreTerm(const CoreTerm&)>& f, const CoreTerm& t) {
  // A pass that leaves a whole subtree as it found it gets that subtree back, not a copy:
  // most nodes of most passes are untouched, and copying them cost time and memory. The
  // function's results are kept in the order rebuild_kind asks for them, and the kind is
  // rebuilt from them only when one of them is a new node (a node's first few in place).
  constexpr size_t at_hand = 4;
  CoreTerm first[at_hand];
  std::vector<CoreTerm> rest;
  size_t count = 0;
  bool changed = false;
  each_child_in_map_order(t->kind, [&](const CoreTerm& c) {
    CoreTerm out = f(c);
    changed = changed || out.get() != c.get();
    if (count < at_hand) first[count] = std::move(out);
    else rest.push_back(std::move(out));
    ++count;
  });
  if (!changed) return t;
  // Hands the results back by position and ignores the child it is asked about. For an App the
  // results are argument, then function, and rebuild_kind asks for the argument first, so first[0]
  // lands there. The order in rebuild_kind and in each_child_in_map_order must be changed
  // together.
  size_t next = 0;
  CoreKind k = rebuild_kind(
      t->kind,
      [&](const CoreTerm&) {
        const size_t i = next++;
        return i < at_hand ? std::move(first[i]) : std::move(rest[i - at_hand]);
      },
      [](const CorePattern& p) { return p; });
  if (next != count) throw InternalError("map_children: the rebuilt kind asked for its children in another order");
  return make_rc<TermNode>(std::move(k), t->span, t->node_type);
}

// Unlike map_children it makes a new node even when f changes nothing, so the result is never t
// itself.
CoreTerm copy_children(const std::function<CoreTerm(const CoreTerm&)>& f, const CoreTerm& t) {
  CoreKind k = rebuild_kind(t->kind, f, [](const CorePattern& p) { return p; });
  return make_rc<TermNode>(std::move(k), t->span, t->node_type);
}

// Rebuilds the whole tree, patterns included, and f sees the spans of the children before that of
// the node. A subterm held by two parents is rebuilt once for each, so sharing is lost. The node's
// type is carried over as it is.
CoreTerm map_spans(const std::function<Span(const Span&)>& f, const CoreTerm& t) {
  check_depth(t->span);
  CoreKind k = rebuild_kind(
      t->kind, [&](const CoreTerm& c) { return map_spans(f, c); },
      [&](const CorePattern& p) { return map_pat_spans(f, p); });
  Span s = f(t->span);
  return make_rc<TermNode>(std::move(k), std::move(s), t->node_type);
}

CorePattern map_pat_spans(const std::function<Span(const Span&)>& f, const CorePattern& p) {
  check_depth(p->span);
  auto sub = [&](const CorePattern& q) { return map_pat_spans(f, q); };
  PatDesc d = std::visit(overloaded{
                             [&](const Pat::Wild& x) -> PatDesc { return x; },
                             [&](const Pat::Zero& x) -> PatDesc { return x; },
                             [&](const Pat::EmptyString& x) -> PatDesc { return x; },
                             [&](const Pat::IntLit& x) -> PatDesc { return x; },
                             [&](const Pat::DecimalLit& x) -> PatDesc { return x; },
                             [&](const Pat::Con& x) -> PatDesc {
                               std::vector<CorePattern> args;
                               for (const CorePattern& a : x.args) args.push_back(sub(a));
                               return Pat::Con{x.key, std::move(args)};
                             },
                             [&](const Pat::Var& x) -> PatDesc { return x; },
                             [&](const Pat::Succ& x) -> PatDesc { return Pat::Succ{sub(x.pred)}; },
                             [&](const Pat::Cons& x) -> PatDesc {
                               // Tail before head, the later part first as in rebuild_kind, while
                               // the arguments of a Con go in source order.
                               CorePattern tail = sub(x.tail);
                               CorePattern head = sub(x.head);
                               return Pat::Cons{std::move(head), std::move(tail)};
                             },
                             [&](const Pat::StringLit& x) -> PatDesc { return x; },
                             [&](const Pat::CharLit& x) -> PatDesc { return x; },
                             [&](const Pat::As& x) -> PatDesc { return Pat::As{x.name, sub(x.pattern)}; },
                             [&](const Pat::Annot& x) -> PatDesc { return Pat::Annot{sub(x.pattern), x.type}; },
                         },
                         p->desc);
  Span s = f(p->span);
  return make_rc<PatNode>(std::move(d), std::move(s), p->aux);
}

std::vector<Sym> pat_vars(const CorePattern& p) {
  std::vector<Sym> out;
  each_pat_var(p, [&](Sym v) { out.push_back(v); });
  return out;
}

// Splits nested applications into head and arguments: App(App(h, a), b) with [c] given returns h
// and [a, b, c]. An Annot in function position ends the spine, since only App nodes are followed.
std::pair<CoreTerm, std::vector<CoreTerm>> app_spine_onto(std::vector<CoreTerm> args, CoreTerm t) {
  size_t length = 0;
  for (const TermNode* p = t.get(); const auto* app = std::get_if<Kind::App>(&p->kind); p = app->fn.get()) ++length;
  // One allocation: the spine's arguments in place, in order, then the given ones.
  std::vector<CoreTerm> spine;
  spine.reserve(length + args.size());
  spine.resize(length);
  // The outermost application holds the last argument, so the places are filled from the end.
  // Without any application the length is 0, the loop doesn't run and t is returned as the head.
  for (size_t i = length; i-- > 0;) {
    const auto& app = std::get<Kind::App>(t->kind);
    spine[i] = app.arg;
    // Copied out before t is reassigned: t may be the last holder of the node that app refers to,
    // so app must not be used after the next line.
    CoreTerm fn = app.fn;
    t = std::move(fn);
  }
  spine.insert(spine.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return {std::move(t), std::move(spine)};
}

std::pair<CoreTerm, std::vector<CoreTerm>> app_spine(const CoreTerm& t) { return app_spine_onto({}, t); }

// Returns a reference to the slot inside the term, so it is good only while t lives and isn't
// rewritten.
const CoreTerm& app_head(const CoreTerm& t) {
  const CoreTerm* p = &t;
  while (const auto* app = std::get_if<Kind::App>(&(*p)->kind)) p = &app->fn;
  return *p;
}

namespace {
// The term under every layer of kind L or Annot.
template <typename L>
CoreTerm under_layers(const CoreTerm& t) {
  CoreTerm p = t;
  for (;;) {
    if (const auto* l = std::get_if<L>(&p->kind)) {
      CoreTerm inner = l->term;
      p = std::move(inner);
    } else if (const auto* a = std::get_if<Kind::Annot>(&p->kind)) {
      CoreTerm inner = a->term;
      p = std::move(inner);
    } else {
      return p;
    }
  }
}
}  // namespace

// Force of Annot of Var x gives Var x, and a Delay in between stops the descent. For inside_delays
// it is the other way round: a Force stops it.
CoreTerm occurrence_head(const CoreTerm& t) { return under_layers<Kind::Force>(t); }
CoreTerm inside_delays(const CoreTerm& t) { return under_layers<Kind::Delay>(t); }

// Applies f once, to the term occurrence_head would find, and puts the layers back around the
// result. With Force of Annot of x and f giving y, the result is a new Force of a new Annot of y,
// each with the span and type of the old layer.
CoreTerm map_occurrence_head(const std::function<CoreTerm(const CoreTerm&)>& f, const CoreTerm& t) {
  std::vector<const TermNode*> layers;  // outermost first
  const TermNode* p = t.get();
  CoreTerm inside = t;
  for (;;) {
    if (const auto* fo = std::get_if<Kind::Force>(&p->kind)) {
      layers.push_back(p);
      inside = fo->term;
    } else if (const auto* a = std::get_if<Kind::Annot>(&p->kind)) {
      layers.push_back(p);
      inside = a->term;
    } else {
      break;
    }
    p = inside.get();
  }
  CoreTerm out = f(inside);
  // Innermost layer first, since each new node has to wrap the one made before it. New layers are
  // made even when f returned its argument.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    const TermNode* layer = *it;
    CoreKind k = std::holds_alternative<Kind::Force>(layer->kind)
                     ? CoreKind(Kind::Force{out})
                     : CoreKind(Kind::Annot{out, std::get<Kind::Annot>(layer->kind).type});
    out = make_rc<TermNode>(std::move(k), layer->span, layer->node_type);
  }
  return out;
}

// Collects the top-level names whose binding is not a function: from f = \x -> x and n = 3, with n
// not of arrow type, only n is taken.
std::unordered_set<Sym> suspended_top_names(const CoreTerm& program) {
  std::unordered_set<Sym> names;
  const TermNode* p = program.get();
  // Follows a LetTop in the body of a LetTop and stops at the first other kind, so local bindings
  // don't count.
  while (const auto* top = std::get_if<Kind::LetTop>(&p->kind)) {
    for (const BindingGroup& g : top->groups)
      for (const CoreBinding& b : g.bindings)
        if (!binding_is_fn(b.type, b.rhs)) names.insert(b.name);
    p = top->body.get();
  }
  return names;
}

bool resolution_names(std::string_view a, std::string_view b) { return a == b || Qname::extends(b, a); }

}  // namespace Core

// ---- wrapper bodies ---------------------------------------------------------------------

namespace Wrapper_body {

namespace {

// Accumulates the Prelude's wrapper bodies once for the run; membership only.
struct Wrapper_state {
  std::unordered_set<Span, Span_hash> bodies;
};
Wrapper_state wrappers;

}  // namespace

CoreTerm unannotated(const CoreTerm& t) {
  CoreTerm p = t;
  while (const auto* a = std::get_if<Kind::Annot>(&p->kind)) {
    CoreTerm inner = a->term;
    p = std::move(inner);
  }
  return p;
}

// Records the spans of primitives that stand directly as a lambda's body. For \x -> \y -> prim x y
// the outer lambda is passed over, as its body is a Lam, and the inner one is recorded.
void mark_bodies(const CoreTerm& t) {
  Core::check_depth(t->span);
  if (const auto* lam = std::get_if<Kind::Lam>(&t->kind)) {
    CoreTerm body = unannotated(lam->body);
    // The span kept is that of the Prim under its annotations, not of the lambda. Code from a user
    // file or with no file is left out, so a user's own lambda around a primitive isn't taken for
    // a wrapper.
    if (std::holds_alternative<Kind::Prim>(body->kind) && Provenance::is_user_file(body->span.file) == false &&
        body->span.file != span_no_file())
      wrappers.bodies.insert(body->span);
  }
  Core::each_child(t->kind, [](const CoreTerm& c) { mark_bodies(c); });
}

// Matches by span and not by node, so a copy that kept its span still counts.
bool is_body(const Span& s) { return wrappers.bodies.count(s) != 0; }

// The order is that of a hash set and not fixed, so a caller that needs a stable order must sort.
std::vector<Span> bodies() { return std::vector<Span>(wrappers.bodies.begin(), wrappers.bodies.end()); }

// Records the span without the tests of mark_bodies; recording one twice has no effect.
void mark_body(const Span& s) { wrappers.bodies.insert(s); }

void reset_for_tests() { wrappers = Wrapper_state{}; }

}  // namespace Wrapper_body

}  // namespace zorv
