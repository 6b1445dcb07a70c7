// Pattern meet: the rows of two equations met position by position.
#include "clauses/clause_meet.h"

#include "clauses/clause_term.h"
#include "common/qname.h"
#include "core/con_key.h"
#include "support/overloaded.h"
#include "unicode/utf8.h"

namespace zorv::Clause_meet {

namespace {

// Backs fresh_var for the whole process, so names made while one pair of rows is compared can't
// coincide with names made for another pair. A counter for each pair would let a new $m1 be taken
// for one still held in an older table.
struct State {
  int64_t fresh = 0;
};
State state;

// Raised inside the meet: no value matches both patterns / they cannot be compared.
struct Empty {};
// Empty and Unknown unwind the whole recursion at once. Both are caught in rows, which turns the
// first into Disjoint and this one into Undecided.
struct Unknown {};

std::optional<CoreType> ty_of(const CorePattern& p) { return p->aux; }

// Patterns built by the meet have no place in the source, so they carry Span::none. The type is
// left out where the two sides offer none to pass on.
CorePattern mk(PatDesc d, std::optional<CoreType> ty = std::nullopt) {
  return make_rc<PatNode>(std::move(d), Span::none, std::move(ty));
}

// Peels one successor off a literal, so that 3 against S p becomes 2 against p. Both callers test
// for a value above 0 first, which keeps the result a natural number.
Big_int minus_one(const Big_int& n) {
  // n > 0 here; small literals are the rule, but the text form takes any size.
  if (std::optional<int64_t> v = n.to_int64()) return Big_int(*v - 1);
  // Values beyond 64 bits are reduced on their decimal digits: trailing zeros become nines and the
  // digit before them drops by one. Shown on a short number, 1000 becomes 1999, then 0999, and
  // cutting the leading zero gives 999.
  std::string s = n.decimal();
  size_t i = s.size();
  while (i > 0 && s[i - 1] == '0') s[--i] = '9';
  // A positive number has a nonzero digit, so the loop stopped with i at 1 or more and this index
  // is in range.
  s[i - 1] = char(s[i - 1] - 1);
  if (s.size() > 1 && s[0] == '0') s.erase(0, 1);
  return *Big_int::parse(s);
}

// The first character of a non-empty string and the rest, split as the interpreter's
// string patterns split it: at the first UTF-8 sequence.
std::pair<int32_t, std::string> split_first(const std::string& s) {
  // The decoded length counts bytes, so a two-byte character such as é is cut off whole. Dropping
  // a single byte would leave half a sequence at the front of the rest.
  Utf8::Decoded d = Utf8::decode_len(s, 0);
  return {d.code_point, s.substr(size_t(d.length))};
}

// L belongs to the equation p comes from and R to the equation of q, at each level of the
// recursion. Swapping the operands to save a case would need the tables swapped as well.
CorePattern meet(Table& L, Table& R, const CorePattern& p, const CorePattern& q);

// Cons (h, t) met with a string literal s, the string on the side `string_left` says.
CorePattern cons_with_string(Table& L, Table& R, const Pat::Cons& c, const std::string& s, bool string_left) {
  // A Cons needs at least one character, so it shares no value with the empty string.
  if (s.empty()) throw Empty{};
  auto [cp, rest] = split_first(s);
  // For "abc" the head to meet is the character a and the tail is the string "bc", which may meet
  // a further Cons in turn. The string keeps its own side in both calls below, or the variables of
  // the Cons would be filed in the other equation's table.
  CorePattern head = mk(Pat::CharLit{cp});
  CorePattern tail = mk(Pat::StringLit{rest});
  CorePattern t = string_left ? meet(L, R, tail, c.tail) : meet(L, R, c.tail, tail);
  CorePattern h = string_left ? meet(L, R, head, c.head) : meet(L, R, c.head, head);
  return mk(Pat::Cons{h, t});
}

// The order of the cases matters: annotations are stripped, aliases and variables record what they
// matched, wildcards let the other side through, and only then are two concrete shapes compared.
// Meeting x with S y gives S $m1, with x bound to S $m1 in L and y to $m1 in R. The result holds
// no wildcard, alias or annotation, because freshen removes them from a side that is taken over
// whole.
CorePattern meet(Table& L, Table& R, const CorePattern& p, const CorePattern& q) {
  Core::check_depth(p->span);
  const PatDesc& pd = p->desc;
  const PatDesc& qd = q->desc;
  bool p_open = std::holds_alternative<Pat::Wild>(pd) || std::holds_alternative<Pat::Var>(pd) ||
                std::holds_alternative<Pat::As>(pd);
  // An annotation on q is stripped here even when p is concrete, so the cases further down can
  // count on q having none.
  if (p_open || std::holds_alternative<Pat::Annot>(qd)) {
    if (const auto* a = std::get_if<Pat::Annot>(&qd)) return meet(L, R, p, a->pattern);
    if (const auto* a = std::get_if<Pat::As>(&pd)) {
      CorePattern r = meet(L, R, a->pattern, q);
      L.set(a->name, r);
      return r;
    }
    if (const auto* a = std::get_if<Pat::As>(&qd)) {
      CorePattern r = meet(L, R, p, a->pattern);
      R.set(a->name, r);
      return r;
    }
    // A wildcard accepts q as it is, yet q's variables must still be renamed and filed in R, or
    // the body of q's equation would keep names that stand for nothing.
    if (std::holds_alternative<Pat::Wild>(pd)) return freshen(R, q);
    CorePattern r = freshen(R, q);
    // The alias, wildcard and annotation cases have all returned by now, so p is a Var and
    // std::get can't throw.
    L.set(std::get<Pat::Var>(pd).binder.name, r);
    return r;
  }
  if (const auto* a = std::get_if<Pat::Annot>(&pd)) return meet(L, R, a->pattern, q);
  // From here p is concrete. These cases mirror the ones above with the roles of L and R
  // exchanged.
  if (std::holds_alternative<Pat::Wild>(qd)) return freshen(L, p);
  if (const auto* v = std::get_if<Pat::Var>(&qd)) {
    CorePattern r = freshen(L, p);
    R.set(v->binder.name, r);
    return r;
  }
  if (const auto* a = std::get_if<Pat::As>(&qd)) {
    CorePattern r = meet(L, R, p, a->pattern);
    R.set(a->name, r);
    return r;
  }
  return std::visit(
      overloaded{
          [&](const Pat::Zero&) -> CorePattern {
            if (std::holds_alternative<Pat::Zero>(qd)) return p;
            if (const auto* m = std::get_if<Pat::IntLit>(&qd)) {
              // A zero literal and Zero give Zero whichever side each is on, and an empty string
              // literal gives EmptyString in the same way, so the shape doesn't depend on the
              // order of the equations.
              if (m->value.is_zero()) return mk(Pat::Zero{});
              throw Empty{};
            }
            if (std::holds_alternative<Pat::Succ>(qd)) throw Empty{};
            // Zero against a decimal literal, for instance, is left open and not called disjoint,
            // because the two patterns alone don't show whether one value could fit both.
            throw Unknown{};
          },
          [&](const Pat::EmptyString&) -> CorePattern {
            if (std::holds_alternative<Pat::EmptyString>(qd)) return p;
            if (std::holds_alternative<Pat::Cons>(qd)) throw Empty{};
            if (const auto* t = std::get_if<Pat::StringLit>(&qd)) {
              if (t->value.empty()) return mk(Pat::EmptyString{});
              throw Empty{};
            }
            throw Unknown{};
          },
          [&](const Pat::IntLit& n) -> CorePattern {
            if (std::holds_alternative<Pat::Zero>(qd)) {
              if (n.value.is_zero()) return mk(Pat::Zero{});
              throw Empty{};
            }
            if (const auto* m = std::get_if<Pat::IntLit>(&qd)) {
              if (n.value == m->value) return p;
              throw Empty{};
            }
            if (const auto* s = std::get_if<Pat::Succ>(&qd)) {
              // Meeting 3 with S (S n) recurses on 2 with S n, then on 1 with n. The result is S
              // (S 1), and n stands for 1 in R.
              if (n.value > Big_int(0)) return mk(Pat::Succ{meet(L, R, mk(Pat::IntLit{minus_one(n.value)}), s->pred)});
              throw Empty{};
            }
            throw Unknown{};
          },
          [&](const Pat::DecimalLit& d) -> CorePattern {
            if (const auto* e = std::get_if<Pat::DecimalLit>(&qd)) {
              if (d.value == e->value) return p;
              throw Empty{};
            }
            throw Unknown{};
          },
          [&](const Pat::Con& c) -> CorePattern {
            const auto* k = std::get_if<Pat::Con>(&qd);
            if (!k) throw Unknown{};
            if (c.key != k->key || c.args.size() != k->args.size()) throw Empty{};
            std::vector<CorePattern> args;
            // Arguments are met from left to right, and the first one to throw settles the outcome
            // of the whole row.
            for (size_t i = 0; i < c.args.size(); ++i) args.push_back(meet(L, R, c.args[i], k->args[i]));
            std::optional<CoreType> ty = ty_of(p) ? ty_of(p) : ty_of(q);
            return mk(Pat::Con{c.key, std::move(args)}, ty);
          },
          [&](const Pat::Succ& s) -> CorePattern {
            if (std::holds_alternative<Pat::Zero>(qd)) throw Empty{};
            if (const auto* m = std::get_if<Pat::IntLit>(&qd)) {
              if (m->value > Big_int(0)) return mk(Pat::Succ{meet(L, R, s.pred, mk(Pat::IntLit{minus_one(m->value)}))});
              throw Empty{};
            }
            if (const auto* t = std::get_if<Pat::Succ>(&qd)) {
              CorePattern inner = meet(L, R, s.pred, t->pred);
              std::optional<CoreType> ty = ty_of(p) ? ty_of(p) : ty_of(q);
              return mk(Pat::Succ{inner}, ty);
            }
            throw Unknown{};
          },
          [&](const Pat::Cons& c) -> CorePattern {
            if (std::holds_alternative<Pat::EmptyString>(qd)) throw Empty{};
            if (const auto* d = std::get_if<Pat::Cons>(&qd)) {
              // Tail before head, as in freshen and cons_with_string, so that fresh numbers and
              // table order come out alike on each of these paths.
              CorePattern t = meet(L, R, c.tail, d->tail);
              CorePattern h = meet(L, R, c.head, d->head);
              return mk(Pat::Cons{h, t});
            }
            if (const auto* s = std::get_if<Pat::StringLit>(&qd)) return cons_with_string(L, R, c, s->value, false);
            throw Unknown{};
          },
          [&](const Pat::StringLit& s) -> CorePattern {
            if (std::holds_alternative<Pat::EmptyString>(qd)) {
              if (s.value.empty()) return mk(Pat::EmptyString{});
              throw Empty{};
            }
            if (const auto* c = std::get_if<Pat::Cons>(&qd)) return cons_with_string(L, R, *c, s.value, true);
            if (const auto* t = std::get_if<Pat::StringLit>(&qd)) {
              if (s.value == t->value) return p;
              throw Empty{};
            }
            throw Unknown{};
          },
          [&](const Pat::CharLit& c) -> CorePattern {
            if (const auto* d = std::get_if<Pat::CharLit>(&qd)) {
              if (c.code_point == d->code_point) return p;
              throw Empty{};
            }
            throw Unknown{};
          },
          // Handled above.
          [&](const Pat::Wild&) -> CorePattern { throw Unknown{}; },
          [&](const Pat::Var&) -> CorePattern { throw Unknown{}; },
          [&](const Pat::As&) -> CorePattern { throw Unknown{}; },
          [&](const Pat::Annot&) -> CorePattern { throw Unknown{}; },
      },
      pd);
}

}  // namespace

// The $m prefix is relied on elsewhere: render prints such variables as _ and the pair analysis
// picks them out to give them readable names. The counter steps before use, so the first name ends
// in 1.
Sym fresh_var() {
  ++state.fresh;
  return Sym("$m" + std::to_string(state.fresh));
}

void reset_for_tests() { state = State{}; }

// Copies p with each variable and wildcard replaced by a new one, since two equations may use the
// same name for different arguments. The table must be that of p's own equation, because it
// receives what each old name became. Types are kept on the rebuilt nodes, while literals are
// returned as they are.
CorePattern freshen(Table& table, const CorePattern& p) {
  Core::check_depth(p->span);
  auto same_ty = [&](PatDesc d) { return mk(std::move(d), ty_of(p)); };
  return std::visit(overloaded{
                        [&](const Pat::Wild&) { return same_ty(Pat::Var{Core::written(fresh_var())}); },
                        [&](const Pat::Var& v) {
                          CorePattern r = same_ty(Pat::Var{Core::written(fresh_var())});
                          table.set(v.binder.name, r);
                          return r;
                        },
                        [&](const Pat::As& a) {
                          // The alias itself disappears from the result. Its name lives on in the
                          // table, bound to the same pattern that takes its place.
                          CorePattern r = freshen(table, a.pattern);
                          table.set(a.name, r);
                          return r;
                        },
                        [&](const Pat::Annot& a) { return freshen(table, a.pattern); },
                        [&](const Pat::Con& c) {
                          std::vector<CorePattern> args;
                          for (const CorePattern& s : c.args) args.push_back(freshen(table, s));
                          return same_ty(Pat::Con{c.key, std::move(args)});
                        },
                        [&](const Pat::Succ& s) { return same_ty(Pat::Succ{freshen(table, s.pred)}); },
                        [&](const Pat::Cons& c) {
                          CorePattern tail = freshen(table, c.tail);
                          CorePattern head = freshen(table, c.head);
                          return same_ty(Pat::Cons{head, tail});
                        },
                        [&](const auto&) { return p; },
                    },
                    p->desc);
}

// Two empty rows meet, with nothing in meets. The tables are filled as the recursion goes and
// aren't emptied on failure, so they mean something only when the outcome is Meets.
Rows rows(const std::vector<CorePattern>& left, const std::vector<CorePattern>& right) {
  Rows out;
  // Rows of different length stay Undecided, the default, and both tables stay empty.
  if (left.size() != right.size()) return out;
  try {
    for (size_t i = 0; i < left.size(); ++i) out.meets.push_back(meet(out.left, out.right, left[i], right[i]));
    out.outcome = Outcome::Meets;
  } catch (const Empty&) {
    out.outcome = Outcome::Disjoint;
    out.meets.clear();
  } catch (const Unknown&) {
    out.outcome = Outcome::Undecided;
    out.meets.clear();
  }
  return out;
}

// True when the pattern describes one value, with no variable or wildcard at any depth. The blame
// of a conflict uses this to choose between running the interpreter and comparing terms.
bool closed(const CorePattern& p) {
  return std::visit(overloaded{
                        [](const Pat::Wild&) { return false; }, [](const Pat::Var&) { return false; },
                        [](const Pat::Con& c) { return closed_all(c.args); },
                        [](const Pat::Cons& c) { return closed(c.head) && closed(c.tail); },
                        [](const Pat::Succ& s) { return closed(s.pred); },
                        [](const Pat::As& a) { return closed(a.pattern); },
                        [](const Pat::Annot& a) { return closed(a.pattern); },
                        [](const auto&) { return true; },
                    },
                    p->desc);
}

bool closed_all(const std::vector<CorePattern>& ps) {
  for (const CorePattern& p : ps)
    if (!closed(p)) return false;
  return true;
}

// A missing type counts as not Nat, so pat_term then builds an integer literal through toInt.
bool is_nat_ty(const std::optional<CoreType>& t) {
  if (!t) return false;
  const auto* n = std::get_if<Ty::Named>(&(*t)->desc);
  return n && n->name.view() == "Nat";
}

// The literal node holds the magnitude and the sign is applied outside it: -3 becomes negate
// (toInt 3), with the type t on all three nodes.
CoreTerm int_term(const std::optional<CoreType>& t, const Big_int& n) {
  Big_int magnitude = n.is_negative() ? n.negated() : n;
  CoreTerm lit = make_rc<TermNode>(Kind::IntLit{magnitude}, Span::none, t);
  CoreTerm out = make_rc<TermNode>(Kind::Prim{Core::prim(Prim::Op::toInt), {lit}}, Span::none, t);
  if (n.is_negative()) out = make_rc<TermNode>(Kind::Prim{Core::prim(Prim::Op::negate), {out}}, Span::none, t);
  return out;
}

// Aliases and annotations leave no trace in the term. Each wildcard becomes a variable of its own,
// because sharing one would claim that the two positions hold equal values.
CoreTerm pat_term(const CorePattern& p) {
  Core::check_depth(p->span);
  std::optional<CoreType> ty = p->aux;
  auto mk_t = [&](CoreKind k) { return make_rc<TermNode>(std::move(k), Span::none, ty); };
  return std::visit(overloaded{
                        [&](const Pat::Wild&) { return mk_t(Kind::Var{fresh_var()}); },
                        [&](const Pat::Zero&) { return mk_t(Kind::IntLit{Big_int(0)}); },
                        [&](const Pat::EmptyString&) { return mk_t(Kind::StringLit{""}); },
                        [&](const Pat::IntLit& n) {
                          return is_nat_ty(ty) ? mk_t(Kind::IntLit{n.value}) : int_term(ty, n.value);
                        },
                        [&](const Pat::DecimalLit& d) { return mk_t(Kind::DoubleLit{d.value}); },
                        [&](const Pat::Con& c) {
                          std::vector<CoreTerm> args;
                          for (const CorePattern& s : c.args) args.push_back(pat_term(s));
                          return mk_t(Kind::Con{c.key, std::move(args)});
                        },
                        [&](const Pat::Var& v) { return mk_t(Kind::Var{v.binder.name}); },
                        [&](const Pat::Succ& s) { return mk_t(Kind::Prim{Core::prim(Prim::Op::S), {pat_term(s.pred)}}); },
                        [&](const Pat::Cons& c) {
                          CoreTerm h = pat_term(c.head);
                          CoreTerm t = pat_term(c.tail);
                          return mk_t(Kind::Prim{Core::prim(Prim::Op::strCons), {h, t}});
                        },
                        [&](const Pat::StringLit& s) { return mk_t(Kind::StringLit{s.value}); },
                        [&](const Pat::CharLit& c) { return mk_t(Kind::CharLit{c.code_point}); },
                        [&](const Pat::As& a) { return pat_term(a.pattern); },
                        [&](const Pat::Annot& a) { return pat_term(a.pattern); },
                    },
                    p->desc);
}

// Keeps the order of the table, and turns its patterns into terms that can replace an equation's
// variables in its body.
std::vector<std::pair<Sym, CoreTerm>> subst_of(const Table& table) {
  std::vector<std::pair<Sym, CoreTerm>> out;
  for (const auto& [name, p] : table) out.emplace_back(name, pat_term(p));
  return out;
}

bool is_operator(std::string_view name) { return Clause_term::is_op_name(name); }

std::string render(const CorePattern& p) {
  Core::check_depth(p->span);
  return std::visit(
      overloaded{
          [](const Pat::Wild&) -> std::string { return "_"; },
          [](const Pat::Zero&) -> std::string { return "0"; },
          [](const Pat::EmptyString&) -> std::string { return "\"\""; },
          [](const Pat::IntLit& n) { return n.value.decimal(); },
          [](const Pat::DecimalLit& d) { return Clause_term::show_float(d.value); },
          [](const Pat::Con& c) -> std::string {
            std::string name = Con_key::display(c.key.view());
            if (name == "Pair" && c.args.size() == 2) return "(" + render(c.args[0]) + ", " + render(c.args[1]) + ")";
            if (name == "Unit" && c.args.empty()) return "()";
            if (c.args.empty()) return name;
            // Only the left operand is wrapped, so a chain nested to the right prints without
            // parentheses, while one nested to the left prints as (a op b) op c.
            if (c.args.size() == 2 && is_operator(name)) return atom(c.args[0]) + " " + name + " " + render(c.args[1]);
            std::string out = name;
            for (const CorePattern& s : c.args) out += " " + atom(s);
            return out;
          },
          [](const Pat::Var& v) -> std::string {
            // Names made by fresh_var mean nothing to a reader and change from run to run of the
            // meet, so they print as a wildcard.
            std::string_view n = v.binder.name.view();
            if (n.size() >= 2 && n.substr(0, 2) == "$m") return "_";
            return Clause_term::written(n);
          },
          [](const Pat::Succ& s) { return "S " + atom(s.pred); },
          [](const Pat::Cons& c) { return "Cons " + atom(c.head) + " " + atom(c.tail); },
          [](const Pat::StringLit& s) { return Clause_term::show_string(s.value); },
          [](const Pat::CharLit& c) { return Clause_term::show_char(c.code_point); },
          [](const Pat::As& a) { return render(a.pattern); },
          [](const Pat::Annot& a) { return render(a.pattern); },
      },
      p->desc);
}

// Text for a pattern in argument position. Negative integers, successors, Cons and constructors
// with arguments get parentheses; a pair brings its own.
std::string atom(const CorePattern& p) {
  bool plain = std::visit(overloaded{
                              [](const Pat::IntLit& n) { return !n.value.is_negative(); },
                              [](const Pat::Con& c) {
                                return c.args.empty() || (Con_key::display(c.key.view()) == "Pair" && c.args.size() == 2);
                              },
                              [](const Pat::Succ&) { return false; },
                              [](const Pat::Cons&) { return false; },
                              [](const auto&) { return true; },
                          },
                          p->desc);
  // Aliases and annotations don't show in the text, so whether to wrap is decided by the pattern
  // inside them.
  if (const auto* a = std::get_if<Pat::As>(&p->desc)) return atom(a->pattern);
  if (const auto* a = std::get_if<Pat::Annot>(&p->desc)) return atom(a->pattern);
  return plain ? render(p) : "(" + render(p) + ")";
}

std::string call(std::string_view fn, const std::vector<CorePattern>& ps) {
  std::string out(fn);
  for (const CorePattern& p : ps) out += " " + atom(p);
  return out;
}

}  // namespace zorv::Clause_meet
