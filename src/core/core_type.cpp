// Core types: builders, equality, the printer, substitution and matching, type facts.
#include "support/strf.h"
#include "core/core_type.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "common/effect_labels.h"
#include "common/qname.h"
#include "support/overloaded.h"
#include "support/sym_table.h"

namespace zorv::Core {

namespace {

// The display settings: refilled by the pipeline before each elaboration, read by every
// later printing. Membership only, so no order can leak.
struct Type_display_state {
  // Bare type names that display_type_name prints with "Prelude." in front when the name has no
  // namespace of its own.
  std::unordered_set<std::string> disputed;
  // When set, collapse_effect_labels shows the atomic effects of a row as one "IO" label instead
  // of looking for a matching alias.
  bool beginner = false;
};
Type_display_state type_display;

// Gives null when the node holds another form, so callers use it both as a test and as an
// accessor. t itself must not be null. The pointer leads into the node and lasts no longer than
// the node does.
template <typename T>
const T* as(const CoreType& t) {
  return std::get_if<T>(&t->desc);
}

}  // namespace

void reset_type_display_for_tests() { type_display = Type_display_state{}; }

// Copies the settings out so that they can be handed back to set_type_display_settings later. The
// names come out in the set's iteration order, which carries no meaning.
Type_display_settings type_display_settings() {
  return Type_display_settings{{type_display.disputed.begin(), type_display.disputed.end()}, type_display.beginner};
}

// Replaces both settings together, whereas set_disputed_type_names and set_beginner_effect_display
// each change one and leave the other as it was.
void set_type_display_settings(const Type_display_settings& settings) {
  type_display.disputed = {settings.disputed.begin(), settings.disputed.end()};
  type_display.beginner = settings.beginner;
}

// ---- building ---------------------------------------------------------------------------

}  // namespace zorv::Core

namespace zorv {
TypeNode::TypeNode(TypeDesc d) : desc(std::move(d)) {}
// Builds the given form directly inside the variant, with no temporary TypeDesc to move from. The
// constraint leaves a whole TypeDesc to the constructor above.
template <typename Form>
  requires(!std::is_same_v<std::remove_cvref_t<Form>, TypeDesc>)
TypeNode::TypeNode(Form&& form) : desc(std::in_place_type<std::remove_cvref_t<Form>>, std::forward<Form>(form)) {}
// The template's body is in this file, so other files link against the instantiations listed here.
// A new type form needs its own line, and so would passing a form as an lvalue, which deduces a
// different Form.
template TypeNode::TypeNode(Ty::Int&&);
template TypeNode::TypeNode(Ty::Double&&);
template TypeNode::TypeNode(Ty::Char&&);
template TypeNode::TypeNode(Ty::String&&);
template TypeNode::TypeNode(Ty::Lazy&&);
template TypeNode::TypeNode(Ty::Named&&);
template TypeNode::TypeNode(Ty::Var&&);
template TypeNode::TypeNode(Ty::TApp&&);
template TypeNode::TypeNode(Ty::Dict&&);
template TypeNode::TypeNode(Ty::Arrow&&);
template TypeNode::TypeNode(Ty::Forall&&);
template TypeNode::TypeNode(Ty::Comp&&);
}  // namespace zorv

namespace zorv::Core {

CoreType ty(TypeDesc d) { return make_rc<const TypeNode>(std::move(d)); }
// The constants, named types and variables are shared nodes, one per thread (the counts are
// not atomic) and per name: typing stamps a type on most nodes of a program, and zonking
// makes one for every constant, constructor head and variable left.
namespace {
template <typename Desc>
CoreType shared_constant() {
  // Initialised on the first call in each thread. Two Int types made on one thread are therefore
  // the same node, and equal_types settles them by pointer; code must still not take different
  // pointers to mean different types.
  static thread_local const CoreType t = ty(Desc{});
  return t;
}
template <typename Desc>
CoreType shared_by_name(Sym name) {
  // Each Desc has its own table, so a named type and a type variable spelled alike stay separate
  // nodes.
  static thread_local Sym_table<CoreType> shared;
  // The lookup leaves an empty entry for a name not met before; the next line fills it through the
  // reference, so later calls with that name return the same node.
  CoreType& t = shared[name];
  if (!t) t = ty(Desc{name});
  return t;
}
}  // namespace
CoreType ty_int() { return shared_constant<Ty::Int>(); }
CoreType ty_double() { return shared_constant<Ty::Double>(); }
CoreType ty_char() { return shared_constant<Ty::Char>(); }
CoreType ty_string() { return shared_constant<Ty::String>(); }
CoreType ty_named(Sym name) { return shared_by_name<Ty::Named>(name); }
CoreType ty_var(Sym name) { return shared_by_name<Ty::Var>(name); }
CoreType ty_app(CoreType head, CoreType arg) { return ty(Ty::TApp{std::move(head), std::move(arg)}); }
CoreType ty_apps(CoreType head, const std::vector<CoreType>& args) {
  // Applies from the left: head F with arguments a and b becomes TApp(TApp(F, a), b). With no
  // arguments the head comes back as it is.
  for (const CoreType& a : args) head = ty_app(std::move(head), a);
  return head;
}
CoreType ty_arrow(CoreType arg, CoreType result) { return ty(Ty::Arrow{std::move(arg), std::move(result)}); }
CoreType ty_lazy(CoreType inner) { return ty(Ty::Lazy{std::move(inner)}); }

// The inverse of ty_apps: TApp(TApp(F, a), b) gives F and [a, b]. A type that is no application
// gives itself and an empty list.
std::pair<CoreType, std::vector<CoreType>> ty_spine(const CoreType& t) {
  std::vector<CoreType> args;
  CoreType h = t;
  while (const auto* app = as<Ty::TApp>(h)) {
    args.push_back(app->arg);
    // app points into the node that h holds, so the head is copied out before h is overwritten.
    CoreType next = app->head;
    h = std::move(next);
  }
  // The walk meets the outermost argument first, that is the last one written, so b, a has to be
  // turned back into a, b.
  std::reverse(args.begin(), args.end());
  return {h, args};
}

// Removes the outer Lazy layers only: Lazy (Lazy Int) becomes Int, but a Lazy inside an arrow or
// an application stays.
CoreType strip_lazy(const CoreType& t) {
  CoreType p = t;
  while (const auto* l = as<Ty::Lazy>(p)) {
    CoreType inner = l->type;
    p = std::move(inner);
  }
  return p;
}

// ---- equality ---------------------------------------------------------------------------

namespace {
// Structural equality; with `left`, each node compared costs one from it, and a comparison
// that runs out answers false (the caller tells the two apart by `*left < 0`).
bool equal_types(const CoreType& a, const CoreType& b, int64_t* left);

bool ty_lists_equal(const std::vector<CoreType>& a, const std::vector<CoreType>& b, int64_t* left) {
  // The size test comes first because the loop indexes both lists with one counter.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!equal_types(a[i], b[i], left)) return false;
  return true;
}

bool rows_equal(const CoreEffectRow& a, const CoreEffectRow& b, int64_t* left) {
  // Labels are compared position by position, so the same labels in another order make a different
  // row. The tail and flag tests use none of the node budget.
  return a.tail == b.tail && a.flag == b.flag && ty_lists_equal(a.labels, b.labels, left);
}

bool equal_types(const CoreType& a, const CoreType& b, int64_t* left) {
  // A shared node is equal to itself without a visit to its parts, and it costs nothing from the
  // budget.
  if (a.get() == b.get()) return true;
  // Once the budget falls below zero the false answer stops the && chains above it, so the count
  // stays negative for the caller to see.
  if (left && --*left < 0) return false;
  // Past this test both nodes hold the same form, which is why the branches below dereference
  // as<...>(b) without a null check.
  if (a->desc.index() != b->desc.index()) return false;
  return std::visit(
      overloaded{
          [](const Ty::Int&) { return true; },
          [](const Ty::Double&) { return true; },
          [](const Ty::Char&) { return true; },
          [](const Ty::String&) { return true; },
          [&](const Ty::Lazy& x) { return equal_types(x.type, as<Ty::Lazy>(b)->type, left); },
          [&](const Ty::Named& x) { return x.name == as<Ty::Named>(b)->name; },
          [&](const Ty::Var& x) { return x.name == as<Ty::Var>(b)->name; },
          [&](const Ty::TApp& x) {
            const auto* y = as<Ty::TApp>(b);
            return equal_types(x.head, y->head, left) && equal_types(x.arg, y->arg, left);
          },
          [&](const Ty::Dict& x) {
            const auto* y = as<Ty::Dict>(b);
            return x.iface == y->iface && ty_lists_equal(x.args, y->args, left);
          },
          [&](const Ty::Arrow& x) {
            const auto* y = as<Ty::Arrow>(b);
            return equal_types(x.arg, y->arg, left) && equal_types(x.result, y->result, left);
          },
          [&](const Ty::Forall& x) {
            const auto* y = as<Ty::Forall>(b);
            // Bound variables are compared by name and order, with no renaming: forall a. a -> a
            // and forall b. b -> b are not equal here.
            return x.vars == y->vars && equal_types(x.body, y->body, left);
          },
          [&](const Ty::Comp& x) {
            const auto* y = as<Ty::Comp>(b);
            return rows_equal(x.row, y->row, left) && equal_types(x.result, y->result, left);
          },
      },
      a->desc);
}
}  // namespace

bool row_equal(const CoreEffectRow& a, const CoreEffectRow& b) { return rows_equal(a, b, nullptr); }

bool ty_equal(const CoreType& a, const CoreType& b) { return equal_types(a, b, nullptr); }

bool ty_equal_within(const CoreType& a, const CoreType& b, int64_t nodes) {
  // With nodes = 1, two separately built arrows use the budget up on the arrow itself, and the
  // first pair of distinct argument nodes then answers false. The second test matters for a
  // negative starting budget, since identical nodes compare equal before the budget is read.
  return equal_types(a, b, &nodes) && nodes >= 0;
}

// ---- printing ---------------------------------------------------------------------------

namespace {

// True for Pair applied to exactly two arguments, TApp(TApp(Pair, a), b). The printer relies on
// this shape when it reads the first component out of the inner application.
bool is_pair_form(const CoreType& t) {
  const auto* app = as<Ty::TApp>(t);
  if (!app) return false;
  const auto* inner = as<Ty::TApp>(app->head);
  if (!inner) return false;
  const auto* head = as<Ty::Named>(inner->head);
  return head && head->name.view() == "Pair";
}

// Looks at the labels and the tail, the parts that pp_effect_row prints; the flag does not count.
bool row_is_empty(const CoreEffectRow& r) { return r.labels.empty() && !r.tail; }


}  // namespace

namespace {

// The printer appends to one string: a type nested n deep prints in time linear in its
// text, where joining the parts' strings level by level took quadratic time.
void print_ty(std::string& out, const CoreType& t);

bool arg_needs_parens(const CoreType& t) {
  // A type needs parentheses as an argument when its text has several words that would be read as
  // further arguments or as part of the enclosing type. A pair brings its own parentheses, and a
  // dictionary without arguments is a single word.
  return std::visit(overloaded{
                        [](const Ty::Lazy&) { return true; },
                        [&](const Ty::TApp&) { return !is_pair_form(t); },
                        [](const Ty::Dict& d) { return !d.args.empty(); },
                        [](const Ty::Arrow&) { return true; },
                        [](const Ty::Forall&) { return true; },
                        [](const Ty::Comp& c) { return !row_is_empty(c.row); },
                        [](const auto&) { return false; },
                    },
                    t->desc);
}

void print_wrapped(std::string& out, bool wrap, const CoreType& t) {
  if (wrap) out += '(';
  print_ty(out, t);
  if (wrap) out += ')';
}

void print_ty_arg(std::string& out, const CoreType& t) { print_wrapped(out, arg_needs_parens(t), t); }

void print_ty(std::string& out, const CoreType& t) {
  std::visit(overloaded{
                 [&](const Ty::Int&) { out += "Int"; },
                 [&](const Ty::Double&) { out += "Double"; },
                 [&](const Ty::Char&) { out += "Char"; },
                 [&](const Ty::String&) { out += "String"; },
                 [&](const Ty::Lazy& x) {
                   out += "Lazy ";
                   print_ty_arg(out, x.type);
                 },
                 [&](const Ty::Named& x) {
                   // These special spellings are tried before display_type_name, so neither Unit
                   // nor a "$sk" name can receive a "Prelude." prefix.
                   if (x.name.view() == "Unit") {
                     out += "()";
                   } else if (x.name.size() >= 3 && x.name.view().substr(0, 3) == "$sk") {
                     // "$sk7$b" prints as b; a name with no part after a second dollar prints as
                     // a.
                     out += skolem_var_name(x.name.view()).value_or("a");
                   } else {
                     out += display_type_name(x.name.view());
                   }
                 },
                 [&](const Ty::Var& x) { out += x.name.view(); },
                 [&](const Ty::TApp& x) {
                   // Pairs must be caught before the general case, which would print Pair a b.
                   // Since the test has passed, x.head is known to be an application.
                   if (is_pair_form(t)) {
                     out += '(';
                     print_ty(out, as<Ty::TApp>(x.head)->arg);
                     out += ", ";
                     print_ty(out, x.arg);
                     out += ')';
                     return;
                   }
                   // The head is printed without parentheses because application nests to the
                   // left: TApp(TApp(F, a), b) reads F a b, while an application in argument
                   // position becomes F (G a).
                   print_ty(out, x.head);
                   out += ' ';
                   print_ty_arg(out, x.arg);
                 },
                 [&](const Ty::Dict& x) {
                   out += display_type_name("$Dict_" + x.iface.str());
                   for (const CoreType& a : x.args) {
                     out += ' ';
                     print_ty_arg(out, a);
                   }
                 },
                 [&](const Ty::Arrow& x) {
                   // Arrows nest to the right, so only the left side needs wrapping: (a -> b) -> c
                   // keeps its parentheses, and a -> (b -> c) prints as a -> b -> c.
                   print_wrapped(out, as<Ty::Arrow>(x.arg) || as<Ty::Forall>(x.arg), x.arg);
                   out += " -> ";
                   print_ty(out, x.result);
                 },
                 [&](const Ty::Forall& x) {
                   out += "forall ";
                   for (size_t i = 0; i < x.vars.size(); ++i) {
                     if (i) out += ' ';
                     out += x.vars[i].view();
                   }
                   out += ". ";
                   print_ty(out, x.body);
                 },
                 [&](const Ty::Comp& x) {
                   // An effect row written after an arrow reads as belonging to the arrow's
                   // result. The parentheses in (a -> b) with E show that the row covers the whole
                   // function.
                   print_wrapped(out, as<Ty::Arrow>(x.result) || as<Ty::Comp>(x.result), x.result);
                   out += pp_effect_row(x.row);
                 },
             },
             t->desc);
}

}  // namespace

std::string pp_ty_arg(const CoreType& t) {
  std::string out;
  print_ty_arg(out, t);
  return out;
}

std::string pp_ty(const CoreType& t) {
  std::string out;
  print_ty(out, t);
  return out;
}

std::string pp_effect_row(const CoreEffectRow& row) {
  std::vector<std::string> parts;
  // The labels are collapsed for display first, then printed in order with the tail variable last.
  // Non-atomic labels A and B with tail r give " with A, B, r". The leading space is part of the
  // result, so callers append it directly, and an empty row adds nothing.
  for (const CoreType& l : collapse_effect_labels(row.labels)) parts.push_back(pp_ty(l));
  if (row.tail) parts.push_back(row.tail->str());
  return parts.empty() ? "" : " with " + join(parts, ", ");
}

std::string pp_predicate(Sym iface, const std::vector<CoreType>& args) {
  std::string out = iface.str();
  for (const CoreType& a : args) {
    // This parenthesis rule is separate from arg_needs_parens; a change to one does not reach the
    // other.
    bool wrap = std::visit(overloaded{
                               [](const Ty::TApp&) { return true; },
                               [](const Ty::Dict& d) { return !d.args.empty(); },
                               [](const Ty::Arrow&) { return true; },
                               [](const Ty::Forall&) { return true; },
                               [](const auto&) { return false; },
                           },
                           a->desc);
    out += " " + (wrap ? "(" + pp_ty(a) + ")" : pp_ty(a));
  }
  return out;
}

std::string pp_qualified(const std::vector<Predicate>& preds, const CoreType& t) {
  if (preds.empty()) return pp_ty(t);
  std::vector<std::string> parts;
  for (const auto& [iface, args] : preds) parts.push_back(pp_predicate(iface, args));
  // One predicate stands bare, as in Show a => a, while several are grouped, as in (Show a, Eq a)
  // => a.
  if (parts.size() == 1) return parts[0] + " => " + pp_ty(t);
  return "(" + join(parts, ", ") + ") => " + pp_ty(t);
}

std::string display_type_name(std::string_view name) {
  // The empty test comes first, so that with no disputed names the name is not taken apart at all.
  // If Maybe is disputed, Maybe prints as Prelude.Maybe, while a name that already has a namespace
  // is left alone.
  if (!type_display.disputed.empty() && !Qname::namespace_dot(name) &&
      type_display.disputed.count(Qname::bare_of(name)))
    return "Prelude." + std::string(name);
  return std::string(name);
}

std::optional<std::string> skolem_var_name(std::string_view name) {
  if (name.size() < 3 || name.substr(0, 3) != "$sk") return std::nullopt;
  // The search starts at 1 to pass the leading dollar. In "$sk7$a" it finds index 4 and the result
  // is "a"; "$sk7" and "$sk7$" have nothing after a second dollar and give no name.
  size_t dollar = name.find('$', 1);
  if (dollar == std::string_view::npos || dollar + 1 >= name.size()) return std::nullopt;
  return std::string(name.substr(dollar + 1));
}

void set_disputed_type_names(const std::vector<std::string>& names) {
  // The new names replace the old list rather than add to it.
  type_display.disputed.clear();
  type_display.disputed.insert(names.begin(), names.end());
}

// ---- effect labels ----------------------------------------------------------------------

std::optional<Sym> ty_label_head(const CoreType& label) {
  // Walks down the application heads, so a label with arguments answers with the name of its
  // constructor. A label headed by anything but a named type, such as a variable, has no head
  // name.
  CoreType t = label;
  while (const auto* app = as<Ty::TApp>(t)) t = app->head;
  if (const auto* n = as<Ty::Named>(t)) return n->name;
  return std::nullopt;
}

void set_beginner_effect_display(bool on) { type_display.beginner = on; }

std::vector<CoreType> collapse_effect_labels(const std::vector<CoreType>& labels) {
  // The test is on the head name alone, so an atomic label with arguments counts as well, and its
  // arguments disappear if it is collapsed.
  auto atomic_head = [](const CoreType& l) {
    auto h = ty_label_head(l);
    return h && Effect_labels::is_effect_atomic(h->view());
  };
  std::vector<std::string> collected;
  for (const CoreType& l : labels)
    if (atomic_head(l)) collected.push_back(ty_label_head(l)->str());
  // Without an atomic label there is nothing to collapse, even in beginner mode.
  if (collected.empty()) return labels;

  std::string replacement;
  if (type_display.beginner) {
    replacement = "IO";
  } else {
    // Sorted and without duplicates, the names can be compared with an alias's members whatever
    // order the row lists them in.
    std::sort(collected.begin(), collected.end());
    collected.erase(std::unique(collected.begin(), collected.end()), collected.end());
    // An alias is used only when its members are exactly the collected names; a row with one more
    // or one fewer atomic effect does not match. If several aliases would fit, the first in the
    // table wins.
    for (const auto& [alias, members] : Effect_labels::display_aliases()) {
      std::vector<std::string> sorted = members;
      std::sort(sorted.begin(), sorted.end());
      if (sorted == collected) {
        replacement = alias;
        break;
      }
    }
    // No alias fits, so the row is shown as it was given, with its own order and duplicates.
    if (replacement.empty()) return labels;
  }

  std::vector<CoreType> out;
  // The replacement takes the place of the first atomic label and the later ones are dropped. With
  // X and Y atomic and an alias A for the two, [X, S, Y] becomes [A, S].
  bool placed = false;
  for (const CoreType& l : labels) {
    if (!atomic_head(l)) {
      out.push_back(l);
    } else if (!placed) {
      out.push_back(ty_named(Sym(replacement)));
      placed = true;
    }
  }
  return out;
}

bool native_backed_effect(std::string_view effect) { return effect == "Mut" || effect == "Concur"; }

// ---- substitution and matching ----------------------------------------------------------

namespace {

// Returns the first binding of the name, or null. The pointer leads into the substitution, so it
// must not be kept across an insertion.
const CoreType* lookup_binding(const TySubst& s, Sym name) {
  for (const auto& [v, t] : s)
    if (v == name) return &t;
  return nullptr;
}

}  // namespace

CoreType map_ty_parts(const std::function<CoreType(const CoreType&)>& f, const CoreType& t) {
  // A node whose parts all come back as they were is kept: types are immutable, and most
  // walks change few nodes.
  auto all_same = [](const std::vector<CoreType>& mapped, const std::vector<CoreType>& old) {
    // Both lists have the same length, because the callers push one mapped part for each old one.
    for (size_t i = 0; i < mapped.size(); ++i)
      if (mapped[i] != old[i]) return false;
    return true;
  };
  return std::visit(
      overloaded{
          [&](const Ty::Lazy& l) {
            // f is applied to the immediate parts only; a pass that wants to go deeper recurses
            // inside f, as subst_ty does.
            CoreType inner = f(l.type);
            return inner == l.type ? t : ty_lazy(std::move(inner));
          },
          [&](const Ty::TApp& a) {
            CoreType head = f(a.head);
            CoreType arg = f(a.arg);
            return head == a.head && arg == a.arg ? t : ty_app(std::move(head), std::move(arg));
          },
          [&](const Ty::Dict& d) {
            std::vector<CoreType> args;
            args.reserve(d.args.size());
            for (const CoreType& x : d.args) args.push_back(f(x));
            return all_same(args, d.args) ? t : ty(Ty::Dict{d.iface, std::move(args)});
          },
          [&](const Ty::Arrow& a) {
            CoreType arg = f(a.arg);
            CoreType result = f(a.result);
            return arg == a.arg && result == a.result ? t : ty_arrow(std::move(arg), std::move(result));
          },
          [&](const Ty::Forall& q) {
            CoreType body = f(q.body);
            return body == q.body ? t : ty(Ty::Forall{q.vars, std::move(body)});
          },
          [&](const Ty::Comp& c) {
            // f maps types, and the row's tail is a name, so the tail is copied unchanged together
            // with the flag.
            CoreEffectRow row{{}, c.row.tail, c.row.flag};
            row.labels.reserve(c.row.labels.size());
            for (const CoreType& l : c.row.labels) row.labels.push_back(f(l));
            CoreType result = f(c.result);
            if (result == c.result && all_same(row.labels, c.row.labels)) return t;
            return ty(Ty::Comp{std::move(row), std::move(result)});
          },
          [&](const auto&) { return t; },
      },
      t->desc);
}

CoreType subst_ty(const TySubst& s, const CoreType& t) {
  if (s.empty()) return t;
  if (const auto* v = std::get_if<Ty::Var>(&t->desc)) {
    const CoreType* b = lookup_binding(s, v->name);
    // The replacement is not substituted again, so the bindings act all at once: a to b and b to
    // Int turn a -> b into b -> Int.
    return b ? *b : t;
  }
  if (const auto* q = std::get_if<Ty::Forall>(&t->desc)) {
    // Variables bound by the forall hide outer bindings of the same name, so those are dropped for
    // the body: a to Int leaves forall a. a -> b unchanged. If no binding remains, the recursive
    // call returns the body at once and t is kept.
    TySubst inner;
    for (const auto& b : s)
      if (std::find(q->vars.begin(), q->vars.end(), b.first) == q->vars.end()) inner.push_back(b);
    CoreType body = subst_ty(inner, q->body);
    return body == q->body ? t : ty(Ty::Forall{q->vars, std::move(body)});
  }
  // The parts that mention no substituted variable are kept as they are.
  return map_ty_parts([&](const CoreType& x) { return subst_ty(s, x); }, t);
}

namespace {

bool match_into(const CoreType& p, const CoreType& t, TySubst& s) {
  if (const auto* v = as<Ty::Var>(p)) {
    // A variable met again must stand for an equal type: a -> a matches Int -> Int but not Int ->
    // Char. This is a full ty_equal, so effect rows count here.
    if (const CoreType* bound = lookup_binding(s, v->name)) return ty_equal(*bound, t);
    // New bindings go to the front: matching a -> b against Int -> Char leaves b first, then a. A
    // name is inserted only after the lookup found nothing, so the order does not change what a
    // later lookup finds.
    s.insert(s.begin(), {v->name, t});
    return true;
  }
  // Effect rows play no part in matching: a computation on either side is reduced to its result.
  // The variable case comes before this one, so a variable binds a computation whole, row
  // included.
  if (const auto* pc = as<Ty::Comp>(p)) {
    if (const auto* tc = as<Ty::Comp>(t)) return match_into(pc->result, tc->result, s);
    return match_into(pc->result, t, s);
  }
  // A quantified pattern matches nothing, not even itself; a quantified target can still be bound
  // by a pattern variable.
  if (as<Ty::Forall>(p)) return false;
  if (const auto* tc = as<Ty::Comp>(t)) return match_into(p, tc->result, s);
  // This has to follow the unwrapping of computations above, and it lets the branches below read t
  // in the same form as p.
  if (p->desc.index() != t->desc.index()) return false;
  return std::visit(overloaded{
                        [&](const Ty::Lazy& x) { return match_into(x.type, as<Ty::Lazy>(t)->type, s); },
                        [&](const Ty::Named& x) { return x.name == as<Ty::Named>(t)->name; },
                        [&](const Ty::TApp& x) {
                          const auto* y = as<Ty::TApp>(t);
                          return match_into(x.head, y->head, s) && match_into(x.arg, y->arg, s);
                        },
                        [&](const Ty::Arrow& x) {
                          const auto* y = as<Ty::Arrow>(t);
                          return match_into(x.arg, y->arg, s) && match_into(x.result, y->result, s);
                        },
                        [&](const Ty::Dict& x) {
                          const auto* y = as<Ty::Dict>(t);
                          if (x.iface != y->iface || x.args.size() != y->args.size()) return false;
                          for (size_t i = 0; i < x.args.size(); ++i)
                            if (!match_into(x.args[i], y->args[i], s)) return false;
                          return true;
                        },
                        [](const Ty::Int&) { return true; },
                        [](const Ty::Double&) { return true; },
                        [](const Ty::Char&) { return true; },
                        [](const Ty::String&) { return true; },
                        [](const Ty::Var&) { return false; },     // handled above
                        [](const Ty::Forall&) { return false; },  // handled above
                        [](const Ty::Comp&) { return false; },    // handled above
                    },
                    p->desc);
}

}  // namespace

std::optional<TySubst> match_ty(const CoreType& pattern, const CoreType& target) {
  TySubst s;
  // A failed match may leave bindings in s, which are discarded here. Success without pattern
  // variables gives an empty substitution, which is not the same as no result.
  if (!match_into(pattern, target, s)) return std::nullopt;
  return s;
}

bool ty_mentions(const std::function<bool(Sym)>& pred, const CoreType& t) {
  // pred is asked about named types only. Type variables, a dictionary's interface name and a
  // row's tail are not passed to it, and the walk stops at the first name it accepts.
  return std::visit(overloaded{
                        [&](const Ty::Lazy& x) { return ty_mentions(pred, x.type); },
                        [&](const Ty::Named& x) { return pred(x.name); },
                        [&](const Ty::TApp& x) { return ty_mentions(pred, x.head) || ty_mentions(pred, x.arg); },
                        [&](const Ty::Dict& x) {
                          return std::any_of(x.args.begin(), x.args.end(),
                                             [&](const CoreType& a) { return ty_mentions(pred, a); });
                        },
                        [&](const Ty::Arrow& x) { return ty_mentions(pred, x.arg) || ty_mentions(pred, x.result); },
                        [&](const Ty::Forall& x) { return ty_mentions(pred, x.body); },
                        [&](const Ty::Comp& x) {
                          return std::any_of(x.row.labels.begin(), x.row.labels.end(),
                                             [&](const CoreType& l) { return ty_mentions(pred, l); }) ||
                                 ty_mentions(pred, x.result);
                        },
                        [](const auto&) { return false; },
                    },
                    t->desc);
}

// A dictionary answers true by itself, so its arguments are not searched.
bool ty_mentions_dict(const CoreType& t) {
  return std::visit(overloaded{
                        [](const Ty::Lazy& x) { return ty_mentions_dict(x.type); },
                        [](const Ty::TApp& x) { return ty_mentions_dict(x.head) || ty_mentions_dict(x.arg); },
                        [](const Ty::Dict&) { return true; },
                        [](const Ty::Arrow& x) { return ty_mentions_dict(x.arg) || ty_mentions_dict(x.result); },
                        [](const Ty::Forall& x) { return ty_mentions_dict(x.body); },
                        [](const Ty::Comp& x) {
                          return std::any_of(x.row.labels.begin(), x.row.labels.end(),
                                             [](const CoreType& l) { return ty_mentions_dict(l); }) ||
                                 ty_mentions_dict(x.result);
                        },
                        [](const auto&) { return false; },
                    },
                    t->desc);
}

bool ty_is_arrow(const std::optional<CoreType>& t) {
  // Both a missing type and a null handle count as no arrow.
  if (!t || !*t) return false;
  if (as<Ty::Arrow>(*t)) return true;
  // Looks under a single forall. An arrow below a second forall, a Lazy or a computation is not
  // found.
  if (const auto* f = as<Ty::Forall>(*t)) return as<Ty::Arrow>(f->body) != nullptr;
  return false;
}

// ---- fixed-width integers and arrays ----------------------------------------------------

std::string fix_type_name(bool is_signed, int width) {
  // Joins the two parts without checking the width: signed 16 gives Int16, unsigned 8 gives Word8.
  // fix_type_of_name goes the other way.
  return (is_signed ? "Int" : "Word") + std::to_string(width);
}

namespace {

// The language's integer-literal syntax: optional sign, then decimal digits or a 0x/0o/0b
// prefix and digits of that base, underscores allowed between digits. Small values only.
std::optional<long> read_width_literal(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  // A lone "0" has no second character and stays decimal. Setting bit 0x20 turns an upper-case
  // prefix letter into lower case, so 0X and 0x read alike.
  if (i + 1 < text.size() && text[i] == '0') {
    char p = char(text[i + 1] | 0x20);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  long value = 0;
  bool any = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') continue;
    // A character that is no hexadecimal digit becomes 99, which fails the base test below for
    // every base used here.
    int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : 99;
    if (d >= base) return std::nullopt;
    value = value * base + d;
    // The test after each digit also keeps the arithmetic small: the largest value computed is
    // 1000 * 16 + 15, so long cannot overflow.
    if (value > 1000) return std::nullopt;  // far beyond every width
    any = true;
  }
  // Rejects text with no digits at all, such as "", "+" or "0x".
  if (!any) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::optional<std::pair<bool, int>> fix_type_of_name(std::string_view name) {
  for (auto [prefix, is_signed] : {std::pair<std::string_view, bool>{"Int", true}, {"Word", false}}) {
    // The bare names Int and Word have no width and are passed over.
    if (name.substr(0, prefix.size()) != prefix || name.size() == prefix.size()) continue;
    auto w = read_width_literal(name.substr(prefix.size()));
    // The width is compared as a number, so Int0x10 is read as signed 16. Integer starts with Int
    // too, but its next letter e counts as 14, which is no decimal digit, so it is refused.
    if (w && (*w == 8 || *w == 16 || *w == 32 || *w == 64)) return std::pair{is_signed, int(*w)};
    return std::nullopt;
  }
  return std::nullopt;
}

std::string_view array_repr_name(ArrayRepr r) {
  // Indexed by the enumerator's number, so the order here must follow the declaration of
  // ArrayRepr.
  static constexpr std::string_view names[] = {"Int8",   "Int16",  "Int32", "Word8", "Word16",
                                               "Word32", "Double", "Int64", "Word64"};
  return names[size_t(r)];
}

std::optional<ArrayRepr> array_repr_of_ty(const CoreType& elem) {
  // Lazy layers around the element do not affect its representation. After them, only Double and
  // the fixed-width names have one; the built-in Int is not a named type and gives no result.
  CoreType t = elem;
  while (const auto* l = as<Ty::Lazy>(t)) t = l->type;
  if (as<Ty::Double>(t)) return ArrayRepr::Double;
  const auto* n = as<Ty::Named>(t);
  if (!n) return std::nullopt;
  auto fix = fix_type_of_name(n->name.view());
  if (!fix) return std::nullopt;
  switch (fix->second) {
    case 8: return fix->first ? ArrayRepr::Int8 : ArrayRepr::Word8;
    case 16: return fix->first ? ArrayRepr::Int16 : ArrayRepr::Word16;
    case 32: return fix->first ? ArrayRepr::Int32 : ArrayRepr::Word32;
    // Only 64 can arrive here, as fix_type_of_name returns no widths besides 8, 16, 32 and 64.
    default: return fix->first ? ArrayRepr::Int64 : ArrayRepr::Word64;
  }
}

std::optional<ArrayContainer> array_container(const CoreType& t) {
  // Only the head of the application matters, so Array and Vector are recognised with any number
  // of arguments, including none.
  CoreType h = t;
  while (const auto* app = as<Ty::TApp>(h)) h = app->head;
  const auto* n = as<Ty::Named>(h);
  if (!n) return std::nullopt;
  if (n->name.view() == "Array") return ArrayContainer::Array;
  if (n->name.view() == "Vector") return ArrayContainer::Vector;
  return std::nullopt;
}

std::optional<std::pair<ArrayContainer, CoreType>> array_elem(const CoreType& t) {
  const auto* app = as<Ty::TApp>(t);
  if (!app) return std::nullopt;
  // Unlike array_container, this needs the full shape: Vector takes one argument, the element, and
  // Array takes two, of which the element is the last. Array with a single argument gives no
  // result.
  if (const auto* n = as<Ty::Named>(app->head); n && n->name.view() == "Vector")
    return std::pair{ArrayContainer::Vector, app->arg};
  if (const auto* inner = as<Ty::TApp>(app->head))
    if (const auto* n = as<Ty::Named>(inner->head); n && n->name.view() == "Array")
      return std::pair{ArrayContainer::Array, app->arg};
  return std::nullopt;
}

std::string_view array_ctor_name(ArrayContainer c) { return c == ArrayContainer::Array ? "Array" : "Vector"; }

CoreType mutable_array_ty(const CoreType& elem) {
  // The region variable fills Array's first argument, so the type has the two-argument shape from
  // which array_elem reads elem back.
  return ty_app(ty_app(ty_named(Sym("Array")), ty_var(Sym(region_var))), elem);
}

}  // namespace zorv::Core
