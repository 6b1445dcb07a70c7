// Register code: a function computing a small Int by recursion over small Ints (`Rintrec`):
// its code read once into a program over rows of int64 words, and a whole call made at once
// by the Int_rec that starts the code, with a stack of its own and no frame, slot or value per
// call. Anything it cannot make as the code would (a value past int64, a division by zero, a
// step that reaches a check it cannot make ahead, the depth's limit) drops its work: the call
// is the code's again, from its start, and reports what it meets in its place.
#include "eval/machine.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace zorv::Eval::machine_detail {

bool Regs_intrec::on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_INT_RECURSION") == nullptr;
  return on;
}

namespace {

// The reading of the code: each reachable instruction's operation, with the steps of the
// instructions before it that only take steps, a move of the run (`Jmp`) or nothing (a
// `Demand`: every value of the row is computed) folded into it. An instruction reached with
// different steps pending is read once for each.
struct Intrec_reader {
  const Rin* ins;
  uint32_t n, arity, nslots;
  std::vector<Rir_op> ops;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> done;  // (pc, pending steps) -> op
  std::vector<uint32_t> calls;
  std::vector<uint16_t> heads;  // the Callees' slots, which a Call reads
  std::vector<uint16_t> called;  // the slots the Calls read their function from
  uint32_t ret = UINT32_MAX;
  bool ok = true;

  bool slot(uint32_t s) const { return s < nslots; }
  static bool arith(uint8_t small_int_op, Rir_op::Kind& ss) {
    switch (Op(small_int_op - 1)) {
      case Op::add: ss = Rir_op::Add_ss; return true;
      case Op::sub: ss = Rir_op::Sub_ss; return true;
      case Op::mul: ss = Rir_op::Mul_ss; return true;
      case Op::div: ss = Rir_op::Div_ss; return true;
      case Op::mod: ss = Rir_op::Mod_ss; return true;
      default: return false;
    }
  }

  // The op that runs the code from `pc`, `pending` steps to take first.
  uint32_t at(uint32_t pc, uint32_t pending) {
    for (uint32_t hops = 0; ok; ++hops) {
      if (pc >= n || hops > n) break;
      const Rin& r = ins[pc];
      switch (r.op) {
        case Ri::Step: case Ri::Step_branch_k: case Ri::Step_branch_ss: case Ri::Step_branch_ss_eq:
        case Ri::Step_sub_k: case Ri::Step_add_ss: case Ri::Step_sub_ss: case Ri::Step_mod_ss_branch_k:
        case Ri::Step_sub_k_call: case Ri::Step_demand:
          pending += r.cost;
          ++pc;
          continue;
        case Ri::Demand:
          ++pc;
          continue;
        case Ri::Jmp:
          pc = r.n;
          continue;
        case Ri::Callee:
          // The head of a call whose argument is computed by a call (`ack (m - 1) (ack m (n -
          // 1))`): its steps; the Call reads it (its cache is checked with the calls').
          // (Only a tail call's Callee keeps the callee it found.)
          if ((r.flags & (rf_local | rf_at_hand | rf_tail)) != rf_tail) break;
          pending += (r.flags & rf_quick) ? 2 : 1;
          heads.push_back(r.dst);
          calls.push_back(pc);
          ++pc;
          continue;
        default:
          return op_at(pc, pending);
      }
      break;
    }
    ok = false;
    return 0;
  }

  uint32_t op_at(uint32_t pc, uint32_t pending) {
    const auto key = std::make_pair(pc, pending);
    if (auto it = done.find(key); it != done.end()) return it->second;
    const uint32_t i = uint32_t(ops.size());
    done.emplace(key, i);
    ops.emplace_back();
    Rir_op o{};
    o.cost = pending;
    const Rin& r = ins[pc];
    const uint32_t one = r.cost != 0 ? 1 : 0;
    uint32_t next = pc + 1;  // the linear ones: the instruction after, which stays in its place
    bool linear = true;
    switch (r.op) {
      case Ri::Mov: case Ri::Mov_demand:
        o.kind = Rir_op::Mov;
        o.dst = r.dst;
        o.a = r.a;
        o.cost += one;
        ok = ok && slot(r.dst) && slot(r.a);
        break;
      case Ri::Const: case Ri::Const_prim_add: case Ri::Const_prim_add_ret: case Ri::Const_ret:
        o.kind = Rir_op::Const;
        o.dst = r.dst;
        o.cost += one;
        ok = ok && slot(r.dst) && r.k.is_small_int();
        if (ok) o.k = r.k.small();
        break;
      case Ri::Add_k: case Ri::Sub_k: case Ri::Add_k_call: case Ri::Sub_k_call:
        o.kind = (r.op == Ri::Add_k || r.op == Ri::Add_k_call) ? Rir_op::Add_k : Rir_op::Sub_k;
        o.dst = r.dst;
        o.a = r.a;
        o.cost += one;
        ok = ok && slot(r.dst) && slot(r.a) && r.k.is_small_int();
        if (ok) o.k = r.k.small();
        break;
      case Ri::Add_ss: case Ri::Sub_ss: case Ri::Add_ss_branch_ss: case Ri::Sub_ss_branch_ss:
      case Ri::Add_ss_branch_ss_eq: case Ri::Sub_ss_branch_ss_eq: case Ri::Mod_ss: case Ri::Mod_ss_branch_k:
        o.kind = (r.op == Ri::Mod_ss || r.op == Ri::Mod_ss_branch_k) ? Rir_op::Mod_ss
                 : (r.op == Ri::Add_ss || r.op == Ri::Add_ss_branch_ss || r.op == Ri::Add_ss_branch_ss_eq) ? Rir_op::Add_ss
                                                                                                           : Rir_op::Sub_ss;
        o.dst = r.dst;
        o.a = r.a;
        o.b = r.b;
        o.cost += one;
        ok = ok && slot(r.dst) && slot(r.a) && slot(r.b);
        break;
      case Ri::Prim_add: case Ri::Prim_add_ret: case Ri::Prim_add_sum_ret:
        // (A Prim_add_sum_ret takes no step of its own and writes the sum where the pair after
        // it reads it: its `dst`.)
        o.kind = Rir_op::Add_ss;
        o.dst = r.dst;
        o.a = r.a;
        o.b = uint16_t(r.a + 1);
        o.cost += one;
        ok = ok && slot(r.dst) && slot(r.a + 1u) &&
             (r.op != Ri::Prim_add_sum_ret || (r.cost == 0 && pc + 1 < n && ins[pc + 1].a == r.dst));
        break;
      case Ri::Prim:
        // A primitive of no step on two slots.
        ok = ok && r.n == 2 && r.node != nullptr && r.node->small_int_op != 0 && arith(r.node->small_int_op, o.kind) &&
             slot(r.dst) && slot(r.a + 1u);
        o.dst = r.dst;
        o.a = r.a;
        o.b = uint16_t(r.a + 1);
        break;
      case Ri::Leaf: {
        // Arithmetic on a slot and a slot or a literal (`shape` 1, 3; 2 with the literal first
        // for the operations whose order does not matter).
        Rir_op::Kind ss{};
        ok = ok && r.node != nullptr && r.node->small_int_op != 0 && arith(r.node->small_int_op, ss) && slot(r.dst);
        if (!ok) break;
        o.dst = r.dst;
        o.cost += one;
        if (r.shape == 1) {
          o.kind = ss;
          o.a = r.a;
          o.b = r.b;
          ok = slot(r.a) && slot(r.b);
        } else if (r.shape == 3 || (r.shape == 2 && (ss == Rir_op::Add_ss || ss == Rir_op::Mul_ss))) {
          ok = r.k.is_small_int();
          o.kind = Rir_op::Kind(Rir_op::Add_k + (ss - Rir_op::Add_ss));
          o.a = r.shape == 3 ? r.a : r.b;
          ok = ok && slot(o.a);
          if (ok) o.k = r.k.small();
        } else {
          ok = false;
        }
        break;
      }
      case Ri::Branch_k: case Ri::Branch_ss: case Ri::Branch_ss_eq: {
        // Each outcome's arm, from the instruction's distances (none 0: the Branch's own).
        linear = false;
        o.kind = r.op == Ri::Branch_k ? Rir_op::Br_k : Rir_op::Br_ss;
        o.a = r.a;
        o.b = r.b;
        ok = ok && slot(r.a) && (r.op == Ri::Branch_k ? r.k.is_small_int() : slot(r.b));
        if (ok && r.op == Ri::Branch_k) o.k = r.k.small();
        int32_t d[3];
        if (r.op == Ri::Branch_ss_eq) {
          d[0] = d[2] = r.arms[0];  // not equal
          d[1] = r.arms[1];
        } else {
          d[0] = r.arms[0], d[1] = r.arms[1], d[2] = r.arms[2];
        }
        for (uint32_t k = 0; k < 3 && ok; ++k) ok = d[k] != 0;
        if (!ok) break;
        ops[i] = o;
        for (uint32_t k = 0; k < 3; ++k) {
          const uint32_t t = at(uint32_t(int64_t(pc) + d[k]), 0);
          ops[i].to[k] = t;
        }
        return i;
      }
      case Ri::Known_call: case Ri::At_hand_call: case Ri::Call: {
        // A call of all the parameters whose head is a global or the closure's local (or a
        // Callee's slot): that it holds the function itself is the caches' to say, when the
        // call is made.
        const bool tail = (r.flags & rf_tail) != 0;
        ok = ok && r.n == arity && !(r.flags & (rf_local | rf_hole)) && r.a + arity <= nslots &&
             (r.op == Ri::Known_call || (r.flags & rf_at_hand) || r.op == Ri::Call);
        if (!ok) break;
        o.kind = tail ? Rir_op::Tail : Rir_op::Call;
        o.a = r.a;
        o.dst = r.dst;
        if (r.op != Ri::Call || (r.flags & rf_at_hand)) o.cost += (r.flags & rf_quick) ? 3 : r.n + 1;
        ok = slot(r.dst);
        if (r.op == Ri::Call) called.push_back(r.b);
        else calls.push_back(pc);
        linear = !tail;  // a tail call starts the code again: op 0, read first
        break;
      }
      case Ri::Ret:
        linear = false;
        o.kind = Rir_op::Ret;
        o.a = r.a;
        ok = ok && slot(r.a);
        if (ret == UINT32_MAX) ret = pc;
        break;
      default:
        ok = false;
    }
    // An operation on the row takes its steps with the next op that can leave the run (a
    // test, a call, the return): one check for them all.
    uint32_t carry = 0;
    if (o.kind <= Rir_op::Const) {
      carry = o.cost;
      o.cost = 0;
    }
    ops[i] = o;
    if (ok && linear) {
      const uint32_t t = at(next, carry);
      ops[i].to[0] = t;
    }
    return i;
  }
};

// Two ops as one where the first goes on into the second (see `Rir_op::Kind`), then the ops
// laid out so that each goes on at the one after it, a Jmp where that one is placed already.
std::vector<Rir_op> lay_out(const std::vector<Rir_op>& g, uint32_t arity) {
  std::vector<Rir_op> f = g;
  for (size_t i = 0; i < g.size(); ++i) {
    const Rir_op& x = g[i];
    if (x.kind > Rir_op::Const) continue;
    const Rir_op& y = g[x.to[0]];
    Rir_op m = y;
    if ((x.kind == Rir_op::Add_k || x.kind == Rir_op::Sub_k) && y.kind == Rir_op::Call && x.dst >= y.a &&
        x.dst < y.a + arity) {
      m.kind = x.kind == Rir_op::Add_k ? Rir_op::Call_add_k : Rir_op::Call_sub_k;
      m.b = x.dst;
      m.c = x.a;
      m.k = x.k;
    } else if (y.kind == Rir_op::Ret && y.a == x.dst &&
               (x.kind == Rir_op::Const || x.kind == Rir_op::Add_k || x.kind == Rir_op::Sub_k || x.kind == Rir_op::Add_ss)) {
      m.kind = x.kind == Rir_op::Const   ? Rir_op::Ret_k
               : x.kind == Rir_op::Add_k ? Rir_op::Ret_add_k
               : x.kind == Rir_op::Sub_k ? Rir_op::Ret_sub_k
                                         : Rir_op::Ret_add_ss;
      m.a = x.a;
      m.b = x.b;
      m.k = x.k;
    } else if (x.kind == Rir_op::Const && (y.kind == Rir_op::Add_ss || y.kind == Rir_op::Sub_ss) &&
               (y.b == x.dst) != (y.a == x.dst) && (y.kind == Rir_op::Add_ss || y.b == x.dst) &&
               g[y.to[0]].kind == Rir_op::Ret && g[y.to[0]].a == y.dst) {
      // A literal added to a slot or taken from it, and the value given back.
      m = g[y.to[0]];
      m.kind = y.kind == Rir_op::Add_ss ? Rir_op::Ret_add_k : Rir_op::Ret_sub_k;
      m.a = y.a == x.dst ? y.b : y.a;
      m.k = x.k;
    } else {
      continue;
    }
    f[i] = m;
  }
  std::vector<uint32_t> place(f.size(), UINT32_MAX);
  std::vector<Rir_op> out;
  std::vector<uint32_t> starts{0};
  while (!starts.empty()) {
    uint32_t i = starts.back();
    starts.pop_back();
    while (place[i] == UINT32_MAX) {
      place[i] = uint32_t(out.size());
      out.push_back(f[i]);
      const Rir_op& o = f[i];
      if (o.kind == Rir_op::Br_k || o.kind == Rir_op::Br_ss) {
        for (uint32_t k = 3; k-- > 0;) starts.push_back(o.to[k]);
        break;
      }
      if (o.kind == Rir_op::Tail || (o.kind >= Rir_op::Ret && o.kind != Rir_op::Call_add_k && o.kind != Rir_op::Call_sub_k))
        break;
      if (place[o.to[0]] != UINT32_MAX) {
        Rir_op j{};
        j.kind = Rir_op::Jmp;
        j.to[0] = o.to[0];
        out.push_back(j);
        break;
      }
      i = o.to[0];
    }
  }
  for (Rir_op& o : out)
    if (o.kind == Rir_op::Br_k || o.kind == Rir_op::Br_ss || o.kind == Rir_op::Jmp)
      for (uint32_t k = 0; k < (o.kind == Rir_op::Jmp ? 1u : 3u); ++k) o.to[k] = place[o.to[k]];
  Rir_op outer{};
  outer.kind = Rir_op::Call;
  out.push_back(outer);
  outer.kind = Rir_op::Done;
  out.push_back(outer);
  return out;
}

}  // namespace

bool Regs_intrec::mark(Rin* ins, uint32_t n, uint32_t arity, uint32_t nslots) {
  if (!on() || n == 0 || arity < 1 || arity > 4) return false;
  switch (ins[0].op) {
    case Ri::Step_walk: case Ri::Step_hole_self: case Ri::Loop_call: case Ri::Num: return false;
    default: break;
  }
  Intrec_reader rd{ins, n, arity, nslots, {}, {}, {}, {}, {}};
  const uint32_t entry = rd.at(0, 0);
  for (const uint16_t b : rd.called)
    if (std::find(rd.heads.begin(), rd.heads.end(), b) == rd.heads.end()) return false;
  if (!rd.ok || entry != 0 || rd.calls.empty() || rd.ret == UINT32_MAX || rd.ops.size() > 4096) return false;
  auto* d = gc_new<Rintrec>();
  d->first = ins[0].op;
  d->ret = rd.ret;
  d->arity = arity;
  d->nslots = nslots;
  d->ncalls = uint32_t(rd.calls.size());
  d->calls = gc_copy(rd.calls);
  const std::vector<Rir_op> ops = lay_out(rd.ops, arity);
  auto* placed = gc_copy(ops);
  d->most_a = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    Rir_op& o = placed[i];
    for (uint32_t k = 0; k < 3; ++k) o.go[k] = placed + o.to[k];
    if (o.kind == Rir_op::Call || o.kind == Rir_op::Call_add_k || o.kind == Rir_op::Call_sub_k)
      d->most_a = std::max<uint32_t>(d->most_a, o.a);
  }
  d->ops = placed;
  d->outer = placed + ops.size() - 2;
  ins[0].op = Ri::Int_rec;
  ins[0].k = Value::int_(int64_t(reinterpret_cast<uintptr_t>(d)));
  return true;
}

// The call of the register code `rf` in the frame `fi` (its slots `R`, its environment `E`) made
// at once by the program `d`, when each of the code's calls finds the function itself in that
// environment by its cache and the parameters are small Ints: true, its value in `out`, the
// steps taken. False otherwise, nothing changed: the code makes the call (a call that gave up
// after it started leaves the calls made before the step it reached to the code too).
bool Engine::int_rec(const Rintrec& d, const Reg_fn* rf, size_t fi, const Value* R, const Env& E, int64_t& out) {
  // Not before the code has run past the step at which the last one gave up: till then the
  // code is making that call again, and a try would give up there too.
  if (user_call_depth > fi || steps > int_rec_until) return false;
  for (uint32_t c = 0; c < d.ncalls; ++c) {
    const Rin& cl = rf->code[d.calls[c]];
    const Call_cache* cc = __atomic_load_n(&cl.cache, __ATOMIC_ACQUIRE);
    if (cc == nullptr || cc->cf != rf) return false;
    const Value head = (cl.flags & rf_outer) ? cell_in(E.locals, uint32_t(cl.k.small()))->value
                                             : E.globals->slots[size_t(cl.k.small())];
    const Env cg = cc->fv.closure()->env;
    if (head.raw0() != cc->head.raw0() || head.raw1() != cc->head.raw1() || cg.locals != E.locals || cg.globals != E.globals)
      return false;
  }
  const uint32_t arity = d.arity, nslots = d.nslots;
  for (uint32_t j = 0; j < arity; ++j)
    if (!R[j].is_small_int()) return false;
  // The rows of `nrets` levels of calls fit in the words: a call checks its level alone.
  const size_t most_a = d.most_a;
  if (int_rec_rets.size() < 1024) int_rec_rets.resize(1024);
  size_t nrets = int_rec_rets.size();
  if (int_rec_words.size() < nrets * most_a + nslots) int_rec_words.resize(nrets * most_a + nslots);
  int64_t* W = int_rec_words.data();
  int64_t* F = W;  // the row of the call being made
  const Rir_op** rets = int_rec_rets.data();
  for (uint32_t j = 0; j < arity; ++j) F[j] = R[j].small();
  // The levels of calls above this one that the depth's limit allows; the level 0 stands for
  // this call's return.
  const int64_t room = lim.max_depth - depth;
  rets[0] = d.outer;
  int64_t lvl = 1;
  int64_t top = std::min<int64_t>(int64_t(nrets), room + 1);
  const int64_t mark0 = step_mark;
  int64_t mark = mark0;
  int64_t left = steps - mark;  // the steps before the mark
  const Rir_op* const ops = d.ops;
  const Rir_op* o = ops;
  int64_t v = 0;
  // In `Rir_op::Kind` order.
  static void* const labels[] = {&&x_Add_k, &&x_Sub_k, &&x_Mul_k, &&x_Div_k, &&x_Mod_k, &&x_Add_ss, &&x_Sub_ss, &&x_Mul_ss,
                                 &&x_Div_ss, &&x_Mod_ss, &&x_Mov, &&x_Const, &&x_Br_k, &&x_Br_ss, &&x_Jmp,
                                 &&x_Call, &&x_Tail, &&x_Ret, &&x_Call_add_k, &&x_Call_sub_k, &&x_Ret_k,
                                 &&x_Ret_add_k, &&x_Ret_sub_k, &&x_Ret_add_ss, &&x_Done};
  static_assert(sizeof labels / sizeof labels[0] == size_t(Rir_op::Done) + 1);
// An op's steps; one that reaches the mark makes the clock's check ahead, or gives up.
#define ZORV_COST                                                        \
  if (__builtin_expect((left -= int64_t(o->cost)) <= 0, 0)) {            \
    const int64_t at = mark + left + int64_t(o->cost);                   \
    if (!check_ahead(at, o->cost)) goto give_up;                         \
    mark = step_mark;                                                    \
    left = at - int64_t(o->cost) - mark;                                 \
  }
#define ZORV_ON goto* labels[(++o)->kind]
  goto* labels[o->kind];
x_Jmp:
  o = o->go[0];
  goto* labels[o->kind];
#define ZORV_ARITH(label, overflow, y)                             \
  label:                                                           \
  if (overflow(F[o->a], (y), &F[o->dst])) goto give_up;            \
  ZORV_ON;
  ZORV_ARITH(x_Add_k, __builtin_add_overflow, o->k)
  ZORV_ARITH(x_Sub_k, __builtin_sub_overflow, o->k)
  ZORV_ARITH(x_Mul_k, __builtin_mul_overflow, o->k)
  ZORV_ARITH(x_Add_ss, __builtin_add_overflow, F[o->b])
  ZORV_ARITH(x_Sub_ss, __builtin_sub_overflow, F[o->b])
  ZORV_ARITH(x_Mul_ss, __builtin_mul_overflow, F[o->b])
#undef ZORV_ARITH
x_Div_k:
  if (!int_div_mod(F[o->a], o->k, F[o->dst], true)) goto give_up;
  ZORV_ON;
x_Mod_k:
  if (!int_div_mod(F[o->a], o->k, F[o->dst], false)) goto give_up;
  ZORV_ON;
x_Div_ss:
  if (!int_div_mod(F[o->a], F[o->b], F[o->dst], true)) goto give_up;
  ZORV_ON;
x_Mod_ss:
  if (!int_div_mod(F[o->a], F[o->b], F[o->dst], false)) goto give_up;
  ZORV_ON;
x_Mov:
  F[o->dst] = F[o->a];
  ZORV_ON;
x_Const:
  F[o->dst] = o->k;
  ZORV_ON;
x_Br_k: {
  ZORV_COST
  const int64_t p = F[o->a], q = o->k;
  o = o->go[1 + (p > q) - (p < q)];
  goto* labels[o->kind];
}
x_Br_ss: {
  ZORV_COST
  const int64_t p = F[o->a], q = F[o->b];
  o = o->go[1 + (p > q) - (p < q)];
  goto* labels[o->kind];
}
x_Call_add_k:
  if (__builtin_add_overflow(F[o->c], o->k, &F[o->b])) goto give_up;
  goto call;
x_Call_sub_k:
  if (__builtin_sub_overflow(F[o->c], o->k, &F[o->b])) goto give_up;
  goto call;
x_Call:
call:
  ZORV_COST
  if (__builtin_expect(lvl >= top, 0)) {
    if (lvl > room) goto give_up;
    // Room for twice the levels, their rows too.
    const size_t at = size_t(F - W);
    nrets *= 2;
    int_rec_rets.resize(nrets);
    int_rec_words.resize(nrets * most_a + nslots);
    rets = int_rec_rets.data();
    W = int_rec_words.data();
    F = W + at;
    top = std::min<int64_t>(int64_t(nrets), room + 1);
  }
  rets[lvl++] = o;
  F += o->a;
  o = ops;
  goto* labels[o->kind];
x_Tail: {
  ZORV_COST
  int64_t a[4];
  for (uint32_t j = 0; j < arity; ++j) a[j] = F[o->a + j];
  for (uint32_t j = 0; j < arity; ++j) F[j] = a[j];
  o = ops;
  goto* labels[o->kind];
}
x_Ret:
  ZORV_COST
  v = F[o->a];
  goto ret;
x_Ret_k:
  ZORV_COST
  v = o->k;
  goto ret;
x_Ret_add_k:
  ZORV_COST
  if (__builtin_add_overflow(F[o->a], o->k, &v)) goto give_up;
  goto ret;
x_Ret_sub_k:
  ZORV_COST
  if (__builtin_sub_overflow(F[o->a], o->k, &v)) goto give_up;
  goto ret;
x_Ret_add_ss:
  ZORV_COST
  if (__builtin_add_overflow(F[o->a], F[o->b], &v)) goto give_up;
ret:
  o = rets[--lvl];
  F -= o->a;
  F[o->dst] = v;
  ZORV_ON;
x_Done:
  steps = mark + left;
  out = v;
  return true;
#undef ZORV_ON
#undef ZORV_COST
give_up:
  step_mark = mark0;
  int_rec_until = mark + left;
  return false;
}

}  // namespace zorv::Eval::machine_detail
