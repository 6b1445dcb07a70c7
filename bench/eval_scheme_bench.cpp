// bench-libs: zorv_eval
// Two candidate execution schemes for the interpreter, measured against today's engine and
// CPython on nfib and queens. Both candidates start from the interpreter's compiled form
// (`Code`, from `Rt::compile_program` of the same Core the engine runs) and handle only what
// these two programs use (small-Int arithmetic and comparisons, known full-arity calls to
// top-level functions, cases on Bool and lists, list cells):
//
//   closures   each node becomes a pre-resolved operation (a function pointer and its
//              operands: frame slots, constants, the callee); a known call evaluates its
//              arguments straight into the callee's flat frame; a case on a list is a test of
//              the tag that binds the fields into fixed slots.
//   registers  each function becomes a compact register code over its flat frame, with
//              superinstructions for the hot shapes: compare-and-branch (with an immediate),
//              arithmetic with an immediate, a call whose arguments are already in the
//              callee's window, a tail call, a case on a list that binds head and tail.
//
// Both count one step per node of the compiled form they stand for and check the budget with
// one compare, as the engine does. Output: CPU time per run (median of 5, interleaved) and
// the ratio to CPython. Usage: eval_scheme_bench [nfib N] [queens N] (default 33 and 11, the
// sizes of bench/programs/nfib and queens, which CPython and `zorv run` run as they are).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_programs.h"
#include "../tests/eval/core_build.h"
#include "eval/eval.h"
#include "eval/rt.h"

namespace zorv {
namespace eval_scheme_bench_cases {

using namespace core_build;
using Op = Prim::Op;

// ---- the two programs, as Core built by hand (the shapes of bench/programs) ----------------
CoreTerm ne(CoreTerm a, CoreTerm b) { return prim(Op::ne, {a, b}); }
CoreTerm gt(CoreTerm a, CoreTerm b) { return prim(Op::gt, {a, b}); }
CoreTerm and_(CoreTerm a, CoreTerm b) { return if_(a, b, con("False")); }
CoreTerm queens_core(int64_t n) {
  CoreTerm safe = lam("q", lam("d", lam("qs", case_(var("qs"), {{pcon("Nil"), con("True")},
      {pcon("::", {pvar("c"), pvar("rest")}),
       and_(ne(var("q"), var("c")), and_(ne(var("q"), add(var("c"), var("d"))),
            and_(ne(var("q"), sub(var("c"), var("d"))), app(app(app(var("safe"), var("q")), add(var("d"), int_(1))), var("rest")))))}}))));
  CoreTerm place = lam("n", lam("col", lam("qs",
      if_(gt(var("col"), var("n")), int_(0),
          add(if_(app(app(app(var("safe"), var("col")), int_(1)), var("qs")),
                  app(app(var("solve"), var("n")), con("::", {var("col"), var("qs")})), int_(0)),
              app(app(app(var("place"), var("n")), add(var("col"), int_(1))), var("qs")))))));
  CoreTerm solve = lam("n", lam("qs", if_(eq(app(var("length"), var("qs")), var("n")), int_(1),
                                           app(app(app(var("place"), var("n")), int_(1)), var("qs")))));
  CoreTerm length = lam("xs", case_(var("xs"), {{pcon("Nil"), int_(0)},
                                                {pcon("::", {pwild(), pvar("rest")}), add(int_(1), app(var("length"), var("rest")))}}));
  return top({{"safe", safe}, {"place", place}, {"solve", solve}, {"length", length}},
             app(app(var("solve"), int_(n)), con("Nil")));
}

struct Unsupported : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void unsupported(const char* what) { throw Unsupported(what); }

// ---- what both candidates read from the compiled form ----------------------------------
// A top-level function: its code (the outermost Lambda) and its arity.
struct Top_fn {
  const Code* lam = nullptr;
  uint32_t arity = 0;
  const Code* body = nullptr;
};
struct Program_shape {
  std::vector<Top_fn> fns;  // by global slot
  const Code* main = nullptr;
};
Program_shape shape_of(const Code* top) {
  if (top->op != Rt_op::Top) unsupported("not a program");
  Program_shape s;
  s.fns.resize(top->slot_count);
  for (uint32_t i = 0; i < top->item_count; ++i) {
    const Rt_item& it = top->items[i];
    for (uint32_t j = 0; j < it.n; ++j) {
      Top_fn f;
      f.lam = it.codes[j];
      const Code* c = f.lam;
      while (c->op == Rt_op::Lambda) {
        ++f.arity;
        c = c->inner;
      }
      f.body = c;
      s.fns[it.slots[j]] = f;
    }
  }
  s.main = top->inner;
  return s;
}
// f a1 .. an with f a global: the callee's slot and the arguments in order.
bool known_call(const Code* c, uint32_t& slot, std::vector<const Code*>& args) {
  if (c->op != Rt_op::App) return false;
  args.clear();
  while (c->op == Rt_op::App) {
    args.push_back(c->arg);
    c = c->fun;
  }
  if (c->op != Rt_op::Global) return false;
  std::reverse(args.begin(), args.end());
  slot = c->slot;
  return true;
}
bool con_pat(const Rt_pat* p, Sym key) { return p->k == Rt_pk::Con && p->key == key; }
// The slot a sub-pattern binds, or -1 for a wildcard.
bool binds(const Rt_pat* p) {
  if (p->k == Rt_pk::Bind) return true;
  if (p->k == Rt_pk::Wild) return false;
  unsupported("nested pattern");
}

// The two-arm cases the candidates take: on a Bool (`yes` the True arm) or on a list (`yes`
// the cons arm, whose head and tail may be bound, `no` the Nil arm).
struct Case_shape {
  bool on_bool = false;
  const Code* yes = nullptr;
  const Code* no = nullptr;
  bool bind_head = false, bind_tail = false;
};
Case_shape case_shape(const Code* c) {
  if (c->arm_count != 2) unsupported("case");
  const Rt_arm& a0 = c->arms[0];
  const Rt_arm& a1 = c->arms[1];
  const Rt_pat* p0 = a0.pats[0];
  Case_shape k;
  if (con_pat(p0, Value::k_true()) || con_pat(p0, Value::k_false())) {
    const bool true_first = con_pat(p0, Value::k_true());
    k.on_bool = true;
    k.yes = true_first ? a0.body : a1.body;
    k.no = true_first ? a1.body : a0.body;
    return k;
  }
  const bool nil_first = con_pat(p0, Value::k_nil());
  const Rt_arm& nil = nil_first ? a0 : a1;
  const Rt_arm& cons = nil_first ? a1 : a0;
  if (!con_pat(nil.pats[0], Value::k_nil()) || !con_pat(cons.pats[0], Value::k_cons())) unsupported("case");
  const Rt_pat* const* sub = cons.pats[0]->subs;
  k.yes = cons.body;
  k.no = nil.body;
  k.bind_head = binds(sub[0]);
  k.bind_tail = binds(sub[1]);
  return k;
}

struct Step_budget {
  int64_t steps = INT64_MAX;
  [[gnu::always_inline]] void take(int64_t n) {
    if (__builtin_expect((steps -= n) <= 0, 0)) throw std::runtime_error("step budget");
  }
};
[[gnu::always_inline]] inline int64_t int_of(Value v) {
  if (__builtin_expect(!v.is_small_int(), 0)) unsupported("not a small Int");
  return v.small();
}
[[gnu::always_inline]] inline Value int_op(Op op, int64_t a, int64_t b) {
  int64_t r;
  switch (op) {
    case Op::add:
      if (__builtin_add_overflow(a, b, &r)) unsupported("overflow");
      return Value::int_(r);
    case Op::sub:
      if (__builtin_sub_overflow(a, b, &r)) unsupported("overflow");
      return Value::int_(r);
    case Op::mul:
      if (__builtin_mul_overflow(a, b, &r)) unsupported("overflow");
      return Value::int_(r);
    case Op::eq: return Value::boolean(a == b);
    case Op::ne: return Value::boolean(a != b);
    case Op::lt: return Value::boolean(a < b);
    case Op::gt: return Value::boolean(a > b);
    case Op::le: return Value::boolean(a <= b);
    case Op::ge: return Value::boolean(a >= b);
    default: unsupported("primitive");
  }
}
bool is_cmp(Op op) { return op == Op::eq || op == Op::ne || op == Op::lt || op == Op::gt || op == Op::le || op == Op::ge; }
bool cmp(Op op, int64_t a, int64_t b) {
  switch (op) {
    case Op::eq: return a == b;
    case Op::ne: return a != b;
    case Op::lt: return a < b;
    case Op::gt: return a > b;
    case Op::le: return a <= b;
    default: return a >= b;
  }
}
Op small_op(const Code* c) {
  if (c->op != Rt_op::Prim || c->small_int_op == 0 || c->count != 2) unsupported("primitive");
  return Op(c->small_int_op - 1);
}

// A frame layout while compiling a function: the slot of each local, innermost last.
struct Scope {
  std::vector<uint32_t> slots;
  uint32_t next = 0, most = 0;
  uint32_t of(uint32_t index) const { return slots[slots.size() - 1 - index]; }
  uint32_t fresh() {
    most = std::max(most, next + 1);
    return next++;
  }
};

// The flat frames of both candidates: one stack in the collector's heap (scanned as it is),
// made once so that a run does not pay for zeroing it.
constexpr size_t frame_stack_size = size_t(1) << 20;
Value* frame_stack() {
  static Value* s = static_cast<Value*>(Gc_heap::alloc(frame_stack_size * sizeof(Value)));
  return s;
}

// ---- candidate (a): closure compilation ------------------------------------------------
namespace closures {

struct Fn;
struct Ctx {
  Value* sp;
  Value* limit;
  Step_budget budget;
  int64_t depth = 0;
};
struct Node;
using Run = Value (*)(const Node*, Value*, Ctx&);
using Test = bool (*)(const Node*, Value*, Ctx&);
struct Node {
  Run run = nullptr;
  Test test = nullptr;  // a node in a condition: its truth without building the Bool
  Op op = Op::add;
  uint32_t steps = 1;
  uint32_t slot = 0, slot2 = 0;
  Value lit;
  const Node* x = nullptr;
  const Node* y = nullptr;
  const Node* z = nullptr;
  std::vector<const Node*> args;
  const Fn* fn = nullptr;
  bool bind_head = false, bind_tail = false, nil_first = false;
};
struct Fn {
  uint32_t arity = 0, frame = 0;
  const Node* body = nullptr;
};

Value run_slot(const Node* n, Value* fp, Ctx& c) {
  c.budget.take(1);
  return fp[n->slot];
}
Value run_lit(const Node* n, Value*, Ctx& c) {
  c.budget.take(1);
  return n->lit;
}
// Arithmetic on a slot and a constant, on two slots, or on any two operands.
Value run_op_slot_lit(const Node* n, Value* fp, Ctx& c) {
  c.budget.take(3);
  return int_op(n->op, int_of(fp[n->slot]), int_of(n->lit));
}
Value run_op(const Node* n, Value* fp, Ctx& c) {
  c.budget.take(1);
  int64_t a = int_of(n->x->run(n->x, fp, c));
  int64_t b = int_of(n->y->run(n->y, fp, c));
  return int_op(n->op, a, b);
}
bool test_slot_lit(const Node* n, Value* fp, Ctx& c) {
  c.budget.take(3);
  return cmp(n->op, int_of(fp[n->slot]), int_of(n->lit));
}
bool test_slots(const Node* n, Value* fp, Ctx& c) {
  c.budget.take(3);
  return cmp(n->op, int_of(fp[n->slot]), int_of(fp[n->slot2]));
}
bool test_cmp(const Node* n, Value* fp, Ctx& c) {
  c.budget.take(1);
  int64_t a = int_of(n->x->run(n->x, fp, c));
  int64_t b = int_of(n->y->run(n->y, fp, c));
  return cmp(n->op, a, b);
}
bool test_value(const Node* n, Value* fp, Ctx& c) { return n->run(n, fp, c).con_key() == Value::k_true(); }
Value run_test(const Node* n, Value* fp, Ctx& c) { return Value::boolean(n->test(n, fp, c)); }
// case on a Bool: the chosen arm runs (as a value, or as a condition).
[[gnu::always_inline]] inline const Node* bool_arm(const Node* n, Value* fp, Ctx& c) {
  c.budget.take(1);
  return n->x->test(n->x, fp, c) ? n->y : n->z;
}
// case on a list: a test of the tag, the fields bound into their slots.
[[gnu::always_inline]] inline const Node* list_arm(const Node* n, Value* fp, Ctx& c) {
  c.budget.take(1);
  Value v = n->x->run(n->x, fp, c);
  if (v.con_arity() == 0) return n->y;
  auto f = v.con_args();
  if (n->bind_head) fp[n->slot] = f[0];
  if (n->bind_tail) fp[n->slot2] = f[1];
  return n->z;
}
// A case node: its arm, chosen by `Arm`, runs as a value or as a condition.
using Arm = const Node* (*)(const Node*, Value*, Ctx&);
template <Arm choose>
Value run_arm(const Node* n, Value* fp, Ctx& c) {
  const Node* arm = choose(n, fp, c);
  return arm->run(arm, fp, c);
}
template <Arm choose>
bool test_arm(const Node* n, Value* fp, Ctx& c) {
  const Node* arm = choose(n, fp, c);
  return arm->test(arm, fp, c);
}
Value run_cons(const Node* n, Value* fp, Ctx& c) {
  c.budget.take(1);
  Value h = n->x->run(n->x, fp, c);
  Value t = n->y->run(n->y, fp, c);
  return Value::cons(h, t);
}
// A known call with its full arity: the arguments go straight into the callee's frame.
Value run_call(const Node* n, Value* fp, Ctx& c) {
  c.budget.take(n->steps);
  const Fn* f = n->fn;
  Value* callee = c.sp;
  if (__builtin_expect(callee + f->frame > c.limit, 0)) throw std::runtime_error("frame stack");
  c.sp += f->frame;
  for (size_t i = 0; i < n->args.size(); ++i) callee[i] = n->args[i]->run(n->args[i], fp, c);
  if (__builtin_expect(++c.depth > 4000000, 0)) throw std::runtime_error("max_depth");
  Value r = f->body->run(f->body, callee, c);
  --c.depth;
  c.sp = callee;
  return r;
}

struct Compiler {
  const Program_shape& prog;
  std::vector<Fn>& fns;
  std::vector<std::unique_ptr<Node>> nodes;
  Scope scope;

  Node* node(Run r) {
    nodes.push_back(std::make_unique<Node>());
    nodes.back()->run = r;
    nodes.back()->test = test_value;
    return nodes.back().get();
  }
  Node* expr(const Code* c) {
    switch (c->op) {
      case Rt_op::Local: {
        Node* n = node(run_slot);
        n->slot = scope.of(c->index);
        return n;
      }
      case Rt_op::Int: {
        Node* n = node(run_lit);
        if (!c->lit.is_small_int()) unsupported("literal");
        n->lit = c->lit;
        return n;
      }
      case Rt_op::Con: {
        if (c->count == 0) {
          Node* n = node(run_lit);
          n->lit = Value::con(c->name);
          return n;
        }
        if (c->name != Value::k_cons() || c->count != 2) unsupported("constructor");
        Node* n = node(run_cons);
        n->x = expr(c->kids[0]);
        n->y = expr(c->kids[1]);
        return n;
      }
      case Rt_op::Prim: {
        Op op = small_op(c);
        const Code* l = c->kids[0];
        const Code* r = c->kids[1];
        if (is_cmp(op)) {
          Node* n = cond(c);
          n->run = run_test;
          return n;
        }
        if (l->op == Rt_op::Local && r->op == Rt_op::Int && r->lit.is_small_int()) {
          Node* n = node(run_op_slot_lit);
          n->op = op;
          n->slot = scope.of(l->index);
          n->lit = r->lit;
          return n;
        }
        Node* n = node(run_op);
        n->op = op;
        n->x = expr(l);
        n->y = expr(r);
        return n;
      }
      case Rt_op::App: {
        uint32_t slot = 0;
        std::vector<const Code*> args;
        if (!known_call(c, slot, args) || args.size() != prog.fns[slot].arity) unsupported("call");
        Node* n = node(run_call);
        n->fn = &fns[slot];
        n->steps = uint32_t(args.size()) + 1;
        for (const Code* a : args) n->args.push_back(expr(a));
        return n;
      }
      case Rt_op::Case: return case_of(c);
      default: unsupported("node");
    }
  }
  // A condition: a comparison is tested on its operands without making the Bool.
  Node* cond(const Code* c) {
    if (c->op == Rt_op::Prim && is_cmp(small_op(c))) {
      const Code* l = c->kids[0];
      const Code* r = c->kids[1];
      Node* n = node(nullptr);
      n->op = small_op(c);
      if (l->op == Rt_op::Local && r->op == Rt_op::Int && r->lit.is_small_int()) {
        n->test = test_slot_lit;
        n->slot = scope.of(l->index);
        n->lit = r->lit;
      } else if (l->op == Rt_op::Local && r->op == Rt_op::Local) {
        n->test = test_slots;
        n->slot = scope.of(l->index);
        n->slot2 = scope.of(r->index);
      } else {
        n->test = test_cmp;
        n->x = expr(l);
        n->y = expr(r);
      }
      return n;
    }
    return expr(c);
  }
  Node* case_of(const Code* c) {
    const Case_shape k = case_shape(c);
    if (k.on_bool) {
      Node* n = node(run_arm<bool_arm>);
      n->test = test_arm<bool_arm>;
      n->x = cond(c->scrutinee);
      n->y = expr(k.yes);
      n->z = expr(k.no);
      return n;
    }
    Node* n = node(run_arm<list_arm>);
    n->test = test_arm<list_arm>;
    n->x = expr(c->scrutinee);
    n->y = expr(k.no);
    n->bind_head = k.bind_head;
    n->bind_tail = k.bind_tail;
    // The pattern's variables, first innermost.
    size_t pushed = 0;
    if (n->bind_tail) {
      n->slot2 = scope.fresh();
      scope.slots.push_back(n->slot2);
      ++pushed;
    }
    if (n->bind_head) {
      n->slot = scope.fresh();
      scope.slots.push_back(n->slot);
      ++pushed;
    }
    n->z = expr(k.yes);
    scope.slots.resize(scope.slots.size() - pushed);
    return n;
  }
};

struct Program {
  std::vector<Fn> fns;
  Fn main;
  std::vector<std::unique_ptr<Node>> nodes;
};
void compile(const Program_shape& s, Program& p) {
  p.fns.resize(s.fns.size());
  for (size_t i = 0; i < s.fns.size(); ++i) {
    Compiler c{s, p.fns, {}, {}};
    for (uint32_t k = 0; k < s.fns[i].arity; ++k) c.scope.slots.push_back(c.scope.fresh());
    p.fns[i].arity = s.fns[i].arity;
    p.fns[i].body = c.expr(s.fns[i].body);
    p.fns[i].frame = c.scope.most;
    for (auto& n : c.nodes) p.nodes.push_back(std::move(n));
  }
  Compiler c{s, p.fns, {}, {}};
  p.main.body = c.expr(s.main);
  p.main.frame = c.scope.most;
  for (auto& n : c.nodes) p.nodes.push_back(std::move(n));
}
Value run(const Program& p, int64_t& steps) {
  Value* stack = frame_stack();
  Ctx c{stack + p.main.frame, stack + frame_stack_size, {}, 0};
  Value r = p.main.body->run(p.main.body, stack, c);
  steps = INT64_MAX - c.budget.steps;
  return r;
}

}  // namespace closures

// ---- candidate (b): register code with superinstructions -------------------------------
namespace registers {

// An instruction is written with designated initializers naming only the fields it uses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

enum class I : uint8_t {
  Move, Lit, Op, Op_lit,       // r[a] = r[b]; r[a] = lit; r[a] = r[b] op r[c]; r[a] = r[b] op lit
  Jump_unless, Jump_unless_lit,  // unless r[a] cmp r[b] (or lit): go to `to`
  Jump_false,                  // unless r[a] is True: go to `to`
  Jump, Case_list,             // go to `to`; r[a] is Nil: go to `to`, else r[b], r[c] = its fields
  Cons, Call, Tail_call, Ret,  // r[a] = r[b] :: r[c]; r[a] = fn(r[b] ..); fn(r[b] ..) in place; return r[a]
};
struct Ins {
  I op;
  Op prim = Op::add;
  uint16_t steps = 1;
  uint16_t a = 0, b = 0, c = 0;
  int32_t to = 0;  // jump target, or the callee's index
  Value lit;
};
struct Fn {
  uint32_t arity = 0, frame = 0;
  std::vector<Ins> code;
};

struct Compiler {
  const Program_shape& prog;
  Scope scope;
  std::vector<Ins> out;

  size_t emit(Ins i) {
    out.push_back(i);
    return out.size() - 1;
  }
  // Evaluates `c` into r[dst]; in tail position the value is returned.
  void expr(const Code* c, uint32_t dst, bool tail) {
    switch (c->op) {
      case Rt_op::Local: emit({.op = I::Move, .a = uint16_t(dst), .b = uint16_t(scope.of(c->index))}); break;
      case Rt_op::Int: {
        if (!c->lit.is_small_int()) unsupported("literal");
        emit({.op = I::Lit, .a = uint16_t(dst), .lit = c->lit});
        break;
      }
      case Rt_op::Con: {
        if (c->count == 0) {
          emit({.op = I::Lit, .a = uint16_t(dst), .lit = Value::con(c->name)});
          break;
        }
        if (c->name != Value::k_cons() || c->count != 2) unsupported("constructor");
        uint32_t h = scope.fresh(), t = scope.fresh();
        expr(c->kids[0], h, false);
        expr(c->kids[1], t, false);
        emit({.op = I::Cons, .a = uint16_t(dst), .b = uint16_t(h), .c = uint16_t(t)});
        scope.next -= 2;
        break;
      }
      case Rt_op::Prim: {
        Op op = small_op(c);
        if (is_cmp(op)) {
          // A Bool value: a compare-and-branch between the two constants.
          size_t j = branch_unless(c);
          emit({.op = I::Lit, .a = uint16_t(dst), .lit = Value::boolean(true)});
          size_t k = emit({.op = I::Jump, .steps = 0});
          out[j].to = int32_t(out.size());
          emit({.op = I::Lit, .steps = 0, .a = uint16_t(dst), .lit = Value::boolean(false)});
          out[k].to = int32_t(out.size());
          break;
        }
        const Code* l = c->kids[0];
        const Code* r = c->kids[1];
        const uint32_t mark = scope.next;
        uint32_t x = operand(l);
        if (r->op == Rt_op::Int && r->lit.is_small_int()) {
          emit({.op = I::Op_lit, .prim = op, .steps = uint16_t(1 + leaf_steps(l) + 1), .a = uint16_t(dst), .b = uint16_t(x),
                .lit = r->lit});
        } else {
          uint32_t y = operand(r);
          emit({.op = I::Op, .prim = op, .steps = uint16_t(1 + leaf_steps(l) + leaf_steps(r)), .a = uint16_t(dst),
                .b = uint16_t(x), .c = uint16_t(y)});
        }
        scope.next = mark;
        break;
      }
      case Rt_op::App: {
        uint32_t slot = 0;
        std::vector<const Code*> args;
        if (!known_call(c, slot, args) || args.size() != prog.fns[slot].arity) unsupported("call");
        // The arguments are computed into consecutive registers at the top of this frame:
        // the callee's frame starts there, nothing is copied.
        uint32_t base = scope.next;
        for (size_t i = 0; i < args.size(); ++i) scope.fresh();
        for (size_t i = 0; i < args.size(); ++i) expr(args[i], base + uint32_t(i), false);
        if (tail) {
          emit({.op = I::Tail_call, .steps = uint16_t(args.size() + 1), .b = uint16_t(base), .c = uint16_t(args.size()),
                .to = int32_t(slot)});
          scope.next = base;
          return;
        }
        emit({.op = I::Call, .steps = uint16_t(args.size() + 1), .a = uint16_t(dst), .b = uint16_t(base), .to = int32_t(slot)});
        scope.next = base;
        break;
      }
      case Rt_op::Case: case_of(c, dst, tail); return;
      default: unsupported("node");
    }
    if (tail) emit({.op = I::Ret, .steps = 0, .a = uint16_t(dst)});
  }
  static uint16_t leaf_steps(const Code*) { return 1; }
  // A leaf's register: a local's own slot, else a temporary it is computed into.
  uint32_t operand(const Code* c) {
    if (c->op == Rt_op::Local) return scope.of(c->index);
    uint32_t r = scope.fresh();
    expr(c, r, false);
    return r;
  }
  // A jump taken when the condition `c` does not hold; its target is patched by the caller.
  size_t branch_unless(const Code* c) {
    if (c->op == Rt_op::Prim && is_cmp(small_op(c))) {
      const Code* l = c->kids[0];
      const Code* r = c->kids[1];
      uint32_t mark = scope.next;
      uint32_t x = operand(l);
      size_t j;
      if (r->op == Rt_op::Int && r->lit.is_small_int()) {
        j = emit({.op = I::Jump_unless_lit, .prim = small_op(c), .steps = 3, .a = uint16_t(x), .lit = r->lit});
      } else {
        uint32_t y = operand(r);
        j = emit({.op = I::Jump_unless, .prim = small_op(c), .steps = 3, .a = uint16_t(x), .b = uint16_t(y)});
      }
      scope.next = mark;
      return j;
    }
    uint32_t r = scope.fresh();
    expr(c, r, false);
    scope.next = r;
    return emit({.op = I::Jump_false, .steps = 0, .a = uint16_t(r)});
  }
  void case_of(const Code* c, uint32_t dst, bool tail) {
    const Case_shape k = case_shape(c);
    if (k.on_bool) {
      size_t j = branch_unless(c->scrutinee);
      out[j].steps += 1;  // the case itself
      expr(k.yes, dst, tail);
      size_t e = tail ? 0 : emit({.op = I::Jump, .steps = 0});
      out[j].to = int32_t(out.size());
      expr(k.no, dst, tail);
      if (!tail) out[e].to = int32_t(out.size());
      return;
    }
    uint32_t mark = scope.next;
    uint32_t s = operand(c->scrutinee);
    const bool bh = k.bind_head, bt = k.bind_tail;
    uint32_t h = scope.fresh(), t = scope.fresh();
    size_t j = emit({.op = I::Case_list, .steps = uint16_t(1 + (c->scrutinee->op == Rt_op::Local)), .a = uint16_t(s),
                     .b = uint16_t(h), .c = uint16_t(t)});
    size_t pushed = 0;
    if (bt) {
      scope.slots.push_back(t);
      ++pushed;
    }
    if (bh) {
      scope.slots.push_back(h);
      ++pushed;
    }
    expr(k.yes, dst, tail);
    scope.slots.resize(scope.slots.size() - pushed);
    size_t e = tail ? 0 : emit({.op = I::Jump, .steps = 0});
    out[j].to = int32_t(out.size());
    expr(k.no, dst, tail);
    if (!tail) out[e].to = int32_t(out.size());
    scope.next = mark;
  }
};

struct Program {
  std::vector<Fn> fns;
  Fn main;
};
void compile(const Program_shape& s, Program& p) {
  p.fns.resize(s.fns.size());
  auto one = [&](const Code* body, uint32_t arity, Fn& f) {
    Compiler c{s, {}, {}};
    for (uint32_t k = 0; k < arity; ++k) c.scope.slots.push_back(c.scope.fresh());
    uint32_t dst = c.scope.fresh();
    c.expr(body, dst, true);
    f.arity = arity;
    f.frame = c.scope.most;
    f.code = std::move(c.out);
  };
  for (size_t i = 0; i < s.fns.size(); ++i) one(s.fns[i].body, s.fns[i].arity, p.fns[i]);
  one(s.main, 0, p.main);
}

struct Ret_rec {
  const Fn* fn;
  const Ins* pc;
  Value* fp;
  uint32_t dst;
};
Value run(const Program& p, int64_t& steps_out) {
  Value* stack = frame_stack();
  Value* const limit = stack + frame_stack_size;
  std::vector<Ret_rec> rets;
  rets.reserve(1024);
  Step_budget budget;
  const Fn* fn = &p.main;
  const Ins* pc = fn->code.data();
  Value* fp = stack;
  for (;;) {
    const Ins& i = *pc;
    budget.take(i.steps);
    switch (i.op) {
      case I::Move: fp[i.a] = fp[i.b]; ++pc; break;
      case I::Lit: fp[i.a] = i.lit; ++pc; break;
      case I::Op: fp[i.a] = int_op(i.prim, int_of(fp[i.b]), int_of(fp[i.c])); ++pc; break;
      case I::Op_lit: fp[i.a] = int_op(i.prim, int_of(fp[i.b]), int_of(i.lit)); ++pc; break;
      case I::Jump_unless: pc = cmp(i.prim, int_of(fp[i.a]), int_of(fp[i.b])) ? pc + 1 : fn->code.data() + i.to; break;
      case I::Jump_unless_lit: pc = cmp(i.prim, int_of(fp[i.a]), int_of(i.lit)) ? pc + 1 : fn->code.data() + i.to; break;
      case I::Jump_false: pc = fp[i.a].con_key() == Value::k_true() ? pc + 1 : fn->code.data() + i.to; break;
      case I::Jump: pc = fn->code.data() + i.to; break;
      case I::Case_list: {
        Value v = fp[i.a];
        if (v.con_arity() == 0) {
          pc = fn->code.data() + i.to;
          break;
        }
        auto f = v.con_args();
        fp[i.b] = f[0];
        fp[i.c] = f[1];
        ++pc;
        break;
      }
      case I::Cons: fp[i.a] = Value::cons(fp[i.b], fp[i.c]); ++pc; break;
      case I::Call: {
        const Fn* callee = &p.fns[size_t(i.to)];
        Value* nfp = fp + i.b;
        if (__builtin_expect(nfp + callee->frame > limit, 0)) throw std::runtime_error("frame stack");
        if (__builtin_expect(rets.size() >= 4000000, 0)) throw std::runtime_error("max_depth");
        rets.push_back({fn, pc + 1, fp, i.a});
        fn = callee;
        fp = nfp;
        pc = fn->code.data();
        break;
      }
      case I::Tail_call: {
        const Fn* callee = &p.fns[size_t(i.to)];
        for (uint32_t k = 0; k < i.c; ++k) fp[k] = fp[i.b + k];
        if (__builtin_expect(fp + callee->frame > limit, 0)) throw std::runtime_error("frame stack");
        fn = callee;
        pc = fn->code.data();
        break;
      }
      case I::Ret: {
        Value v = fp[i.a];
        if (rets.empty()) {
          steps_out = INT64_MAX - budget.steps;
          return v;
        }
        Ret_rec r = rets.back();
        rets.pop_back();
        fn = r.fn;
        pc = r.pc;
        fp = r.fp;
        fp[r.dst] = v;
        break;
      }
    }
  }
}

}  // namespace registers
#pragma GCC diagnostic pop

// ---- measuring ---------------------------------------------------------------------------
double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
// The CPU time (user + system) of a child process running `argv`.
double child_cpu(const std::vector<std::string>& argv) {
  std::fflush(stdout);  // the child must not print this process's buffered lines again
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}
// The CPU time `f` takes in this process.
template <typename F>
double timed(F f) {
  double t0 = cpu_now();
  f();
  return cpu_now() - t0;
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Row {
  Row(std::string n, std::function<double()> r) : name(std::move(n)), run(std::move(r)) {}
  std::string name;
  std::function<double()> run;  // one run's CPU seconds
  std::vector<double> times;
};

void measure(const char* title, CoreTerm prog, const char* py, const char* zv) {
  const Code* code = Rt::compile_program(prog);
  Program_shape shape = shape_of(code);
  closures::Program cp;
  closures::compile(shape, cp);
  registers::Program rp;
  registers::compile(shape, rp);
  int64_t es = 0, cs = 0, rs = 0;
  std::string ev, cv, rv;
  std::vector<Row> rows;
  rows.push_back({"today's engine", [&] {
                    return timed([&] {
                      int64_t left = 0;
                      auto r = Eval::eval(prog, Eval::default_limits(), &left);
                      es = unlimited - left;
                      ev = r.ok() ? std::to_string(r.value().small()) : r.error().key;
                    });
                  }});
  rows.push_back({"(a) closures", [&] { return timed([&] { cv = std::to_string(closures::run(cp, cs).small()); }); }});
  rows.push_back({"(b) registers", [&] { return timed([&] { rv = std::to_string(registers::run(rp, rs).small()); }); }});
  rows.push_back({"CPython", [&] { return child_cpu({"/usr/bin/python3", std::string(ZORV_BENCH_SOURCE_DIR) + "/bench/programs/" + py}); }});
  rows.push_back({"zorv run (whole program)", [&] {
                    return child_cpu({std::string(ZORV_BENCH_BINARY_DIR) + "/bin/zorv", "run",
                                      std::string(ZORV_BENCH_SOURCE_DIR) + "/bench/programs/" + zv});
                  }});
  for (int k = 0; k < 5; ++k)
    for (Row& r : rows) r.times.push_back(r.run());
  double py_t = median(rows[3].times);
  std::printf("%s (values: engine %s, closures %s, registers %s; steps: engine %lld, closures %lld, registers %lld)\n", title,
              ev.c_str(), cv.c_str(), rv.c_str(), (long long)es, (long long)cs, (long long)rs);
  std::printf("| %-26s | CPU s (median of 5) | / CPython |\n|---|---|---|\n", "scheme");
  for (Row& r : rows) {
    double m = median(r.times);
    std::printf("| %-26s | %.3f | %.2f |\n", r.name.c_str(), m, m / py_t);
  }
  std::printf("\n");
}

ZORV_BENCH_PROGRAM(argc, argv) {
  int64_t nfib_n = 33, queens_n = 11;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "nfib") == 0) nfib_n = std::atoll(argv[i + 1]);
    if (std::strcmp(argv[i], "queens") == 0) queens_n = std::atoll(argv[i + 1]);
  }
  Gc_heap::Thread_scope gc;
  try {
    measure(("nfib " + std::to_string(nfib_n)).c_str(), nfib(nfib_n), "nfib.py", "nfib.zorv");
    measure(("queens " + std::to_string(queens_n)).c_str(), queens_core(queens_n), "queens.py", "queens.zorv");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "eval_scheme_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace eval_scheme_bench_cases
}  // namespace zorv
