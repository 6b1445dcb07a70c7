// Register code: a walk down a list parameter whose turn is a chain of tests on small Ints
// (`Rwalk`): the path a turn takes read from the function's code once, and its turns made at
// once by the Step_walk that starts the code.
#include "eval/machine.h"

#include <cstdlib>
#include <vector>

namespace zorv::Eval::machine_detail {

bool Regs_walk::on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_WALKS") == nullptr;
  return on;
}

namespace {

// The path from `pc` to the tail call, when every instruction on it is one a turn takes and
// each test's outcomes that walk on lead to one place: its operations, steps and call.
struct Walk_path {
  std::vector<Rwalk_op> ops;
  uint32_t steps = 0;
  uint32_t call = UINT32_MAX;
};

constexpr uint32_t max_walk_ops = 48;

bool follow_walk(const Rin* code, uint32_t n, uint32_t arity, uint32_t pc, Walk_path& p, uint32_t& budget) {
  for (;;) {
    if (pc >= n || budget == 0 || p.ops.size() >= max_walk_ops) return false;
    --budget;
    const Rin& r = code[pc];
    // A step with a check: one for the instruction, whatever its cost (`step_check`).
    const uint32_t one = r.cost != 0 ? 1 : 0;
    switch (r.op) {
      case Ri::Step:
        p.steps += r.cost;
        ++pc;
        continue;
      // A Step that goes on into the instruction after it, which stays in its place.
      case Ri::Step_branch_k: case Ri::Step_branch_ss: case Ri::Step_branch_ss_eq: case Ri::Step_sub_k:
      case Ri::Step_add_ss: case Ri::Step_sub_ss:
        p.steps += r.cost;
        ++pc;
        continue;
      case Ri::Add_k: case Ri::Sub_k:
        if (!r.k.is_small_int()) return false;
        [[fallthrough]];
      case Ri::Add_ss: case Ri::Sub_ss: case Ri::Add_ss_branch_ss: case Ri::Sub_ss_branch_ss:
      case Ri::Add_ss_branch_ss_eq: case Ri::Sub_ss_branch_ss_eq: {
        Rwalk_op o{};
        o.kind = r.op == Ri::Add_k   ? Rwalk_op::Add_k
                 : r.op == Ri::Sub_k ? Rwalk_op::Sub_k
                 : (r.op == Ri::Add_ss || r.op == Ri::Add_ss_branch_ss || r.op == Ri::Add_ss_branch_ss_eq)
                     ? Rwalk_op::Add_ss
                     : Rwalk_op::Sub_ss;
        o.dst = r.dst;
        o.a = r.a;
        o.b = r.b;
        o.k = r.k;
        p.ops.push_back(o);
        p.steps += one;
        ++pc;
        continue;
      }
      case Ri::Branch_k: case Ri::Branch_ss: case Ri::Branch_ss_eq: {
        if (r.op == Ri::Branch_k && !r.k.is_small_int()) return false;
        // Each outcome's place (less, equal, greater); the one path that reaches the call.
        uint32_t to[3];
        for (uint32_t o = 0; o < 3; ++o) {
          if (r.arms[o] == 0) return false;
          to[o] = uint32_t(int64_t(pc) + r.arms[o]);
        }
        Walk_path on;
        uint8_t cont = 0;
        for (uint32_t o = 0; o < 3; ++o) {
          if (o > 0 && (to[o] == to[0] || (o == 2 && to[2] == to[1]))) continue;
          Walk_path q;
          if (!follow_walk(code, n, arity, to[o], q, budget)) continue;
          if (cont != 0) return false;  // two ways on: not a walk's test
          on = std::move(q);
          for (uint32_t t = 0; t < 3; ++t)
            if (to[t] == to[o]) cont = uint8_t(cont | (1u << t));
        }
        if (cont == 0 || cont == 7) return false;
        Rwalk_op o{};
        o.kind = r.op == Ri::Branch_k ? Rwalk_op::Test_k : Rwalk_op::Test_ss;
        o.cont = cont;
        o.a = r.a;
        o.b = r.b;
        o.k = r.k;
        p.ops.push_back(o);
        p.ops.insert(p.ops.end(), on.ops.begin(), on.ops.end());
        p.steps += on.steps;
        p.call = on.call;
        return p.ops.size() <= max_walk_ops;
      }
      case Ri::Jmp:
        pc = r.n;
        continue;
      case Ri::Mov: case Ri::Const: {
        Rwalk_op o{};
        o.kind = r.op == Ri::Mov ? Rwalk_op::Mov : Rwalk_op::Const;
        o.dst = r.dst;
        o.a = r.a;
        o.k = r.k;
        p.ops.push_back(o);
        p.steps += one;
        ++pc;
        continue;
      }
      case Ri::At_hand_call:
        // The tail call of all the parameters (that the callee is the function itself is the
        // cache's to say, when the turns are made).
        if ((r.flags & (rf_tail | rf_hole)) != rf_tail || r.n != arity) return false;
        p.steps += (r.flags & rf_quick) ? 3 : r.n + 1;
        p.call = pc;
        return true;
      default:
        return false;
    }
  }
}

// A sum or difference of two slots that only the comparison after it reads, made by that
// comparison: one operation fewer a turn.
void fuse_walk_tests(std::vector<Rwalk_op>& ops, uint32_t args, uint32_t arity) {
  const auto read_after = [&](size_t from, uint16_t s) {
    if (s >= args && s < args + arity) return true;
    for (size_t j = from; j < ops.size(); ++j) {
      const Rwalk_op& o = ops[j];
      const bool reads_b = o.kind == Rwalk_op::Add_ss || o.kind == Rwalk_op::Sub_ss ||
                           (o.kind >= Rwalk_op::Lt_ss && o.kind <= Rwalk_op::Ge_ss);
      if ((o.kind != Rwalk_op::Const && o.a == s) || (reads_b && o.b == s)) return true;
    }
    return false;
  };
  for (size_t i = 0; i + 1 < ops.size(); ++i) {
    Rwalk_op& x = ops[i];
    const Rwalk_op& t = ops[i + 1];
    if ((x.kind != Rwalk_op::Add_ss && x.kind != Rwalk_op::Sub_ss) || t.kind < Rwalk_op::Lt_ss || t.kind > Rwalk_op::Ge_ss ||
        t.b != x.dst || t.a == x.dst || read_after(i + 2, x.dst))
      continue;
    const Rwalk_op::Kind first = x.kind == Rwalk_op::Add_ss ? Rwalk_op::Lt_add : Rwalk_op::Lt_sub;
    Rwalk_op f = t;
    f.kind = Rwalk_op::Kind(first + (t.kind - Rwalk_op::Lt_ss));
    f.b = x.a;
    f.dst = x.b;
    x = f;
    ops.erase(ops.begin() + long(i + 1));
  }
}

}  // namespace

void Regs_walk::mark(Rin* ins, uint32_t n, uint32_t arity) {
  if (!on() || n < 3 || arity > 8 || ins[0].op != Ri::Step_match_two || ins[1].op != Ri::Match_two) return;
  const auto* m = static_cast<const Rmatch*>(ins[1].aux);
  if (m == nullptr || m->tags == nullptr || m->narms != 2 || m->ncols != 1) return;
  const uint16_t lc = m->cols[0];
  if (lc >= arity) return;
  const Value cell = Value::cons(Value::int_(0), Value::nil());
  for (uint32_t r = 0; r < 2; ++r) {
    const Rtag_row& row = m->tags[r];
    if (row.nchecks != 1 || row.checks[0].col != lc || row.checks[0].nullary || row.checks[0].w1 != cell.raw1()) continue;
    if (!m->tags[1 - r].checks[0].nullary) return;
    // The cell's head and tail, where the row binds them (none: not read).
    int head = -1, tail = -1;
    for (uint32_t b = 0; b < row.nbinds; ++b) {
      const Rtag_bind& k = row.binds[b];
      if (k.col != lc || k.field < 0 || k.field > 1 || row.bind + b < arity) return;
      (k.field == 0 ? head : tail) = int(row.bind + b);
    }
    Walk_path p;
    uint32_t budget = 256;
    if (!follow_walk(ins, n, arity, row.target, p, budget) || p.call == UINT32_MAX) return;
    const uint16_t args = ins[p.call].a;
    if (args < arity || args + arity > Rwalk::max_slots) return;
    // What each slot holds as the turn goes: an Int (a parameter the turns compute on, the
    // head, an operation's value, a literal), the tail, a parameter passed on as it is, or
    // nothing known. The host keeps the Ints in machine words, the rest where they are.
    enum Held : uint8_t { None, Int, Tail, Same };
    Held held[Rwalk::max_slots] = {};
    uint8_t same_of[Rwalk::max_slots] = {};
    uint32_t int_params = 0;
    for (uint32_t j = 0; j < arity; ++j) {
      held[j] = j == lc ? None : Same;
      same_of[j] = uint8_t(j);
    }
    if (head >= 0) held[head] = Int;
    if (tail >= 0) held[tail] = Tail;
    bool reads_head = false, tests = false;
    std::vector<Rwalk_op> ops;
    // An operand read as an Int: a parameter passed on so far becomes one the turns compute on.
    const auto int_read = [&](uint16_t s) {
      if (s >= Rwalk::max_slots) return false;
      if (held[s] == Same && same_of[s] == s && s < arity) {
        int_params |= 1u << s;
        held[s] = Int;
      }
      if (int(s) == head) reads_head = true;
      return held[s] == Int;
    };
    for (const Rwalk_op& o : p.ops) {
      if (o.dst >= Rwalk::max_slots || (o.kind != Rwalk_op::Test_k && o.kind != Rwalk_op::Test_ss && o.dst < arity)) return;
      switch (o.kind) {
        case Rwalk_op::Mov:
          if (o.a >= Rwalk::max_slots || held[o.a] == None) return;
          if (held[o.a] == Int) {
            if (!int_read(o.a)) return;
            ops.push_back(o);
          }
          held[o.dst] = held[o.a];
          same_of[o.dst] = same_of[o.a];
          break;
        case Rwalk_op::Const:
          if (!o.k.is_small_int()) return;
          ops.push_back(o);
          held[o.dst] = Int;
          same_of[o.dst] = UINT8_MAX;
          break;
        case Rwalk_op::Test_k: case Rwalk_op::Test_ss:
          tests = true;
          [[fallthrough]];
        default:
          if (!int_read(o.a) || (o.kind != Rwalk_op::Add_k && o.kind != Rwalk_op::Sub_k && o.kind != Rwalk_op::Test_k && !int_read(o.b)))
            return;
          ops.push_back(o);
          if (o.kind != Rwalk_op::Test_k && o.kind != Rwalk_op::Test_ss) {
            held[o.dst] = Int;
            same_of[o.dst] = UINT8_MAX;
          }
      }
    }
    if (!tests) return;  // a plain loop over the list is the Loop_call's
    // The arguments: the tail for the list, each other parameter an Int or itself. An Int
    // parameter whose argument is itself is not written: its move is left out.
    uint32_t moved = 0;
    for (uint32_t j = 0; j < arity; ++j) {
      const Held h = held[args + j];
      if (j == lc ? h != Tail : !(h == Int || (h == Same && same_of[args + j] == j))) return;
      if (h == Int && j != lc) {
        int_params |= 1u << j;
        if (same_of[args + j] != j) moved |= 1u << j;
      }
    }
    for (uint32_t j = 0; j < arity; ++j) {
      if (j == lc || held[args + j] != Int || ((moved >> j) & 1)) continue;
      // (A temporary may have had that slot before: only a read after the move would see it.)
      for (size_t i = ops.size(); i-- > 0;) {
        if (ops[i].kind != Rwalk_op::Mov || ops[i].dst != args + j) continue;
        for (size_t r = i + 1; r < ops.size(); ++r) {
          const Rwalk_op& o = ops[r];
          const bool reads_b = o.kind == Rwalk_op::Add_ss || o.kind == Rwalk_op::Sub_ss || o.kind == Rwalk_op::Test_ss;
          if ((o.kind != Rwalk_op::Const && o.a == args + j) || (reads_b && o.b == args + j)) return;
        }
        ops.erase(ops.begin() + long(i));
      }
    }
    auto* w = gc_new<Rwalk>();
    w->call = p.call;
    w->turn = ins[0].cost + p.steps;
    w->lc = lc;
    w->arity = uint8_t(arity);
    w->args = args;
    w->head = uint16_t(head < 0 ? 0 : head);
    w->reads_head = reads_head;
    w->int_params = int_params;
    w->moved = moved;
    for (Rwalk_op& o : ops)
      if (o.kind == Rwalk_op::Test_k || o.kind == Rwalk_op::Test_ss)
        o.kind = Rwalk_op::Kind((o.kind == Rwalk_op::Test_k ? Rwalk_op::Lt_k : Rwalk_op::Lt_ss) + o.cont - 1);
    fuse_walk_tests(ops, args, arity);
    w->nops = uint8_t(ops.size());
    ops.push_back(Rwalk_op{Rwalk_op::End, 0, 0, 0, 0, Value()});
    w->cons_w1 = cell.raw1();
    w->ops = gc_copy(ops);
    ins[0].op = Ri::Step_walk;
    ins[0].k = Value::int_(int64_t(reinterpret_cast<uintptr_t>(w)));
    return;
  }
}

// The turns of the walk `w` of the register code `rf` in the frame `fi` (its slots from `base`)
// that pass its tests, from the parameters, the Ints among them and the turn's values in
// machine words: each turn's steps taken at once, the parameters then the arguments of the
// last turn made. The first turn that is not one of those is left to the code, from them.
// True when a turn was made (the frame then stands for the call those tail calls made); the
// turn's other slots are the code's to write again before it reads them.
bool Engine::walk_turns(const Rwalk& w, const Reg_fn* rf, size_t fi, size_t base, const Env& E) {
  const Rin& cl = rf->code[w.call];
  const Call_cache* cc = __atomic_load_n(&cl.cache, __ATOMIC_ACQUIRE);
  if (cc == nullptr || cc->cf != rf || user_call_depth > fi + 1) return false;
  Value* R = regs.data() + base;
  const Value head = (cl.flags & rf_local)   ? R[cl.b]
                     : (cl.flags & rf_outer) ? cell_in(E.locals, uint32_t(cl.k.small()))->value
                                             : E.globals->slots[size_t(cl.k.small())];
  const Env cg = cc->fv.closure()->env;
  if (head.raw0() != cc->head.raw0() || head.raw1() != cc->head.raw1() || cg.locals != E.locals || cg.globals != E.globals)
    return false;
  int64_t V[Rwalk::max_slots];
  const uint32_t ints = w.int_params, moved = w.moved;
  for (uint32_t s = ints; s != 0; s &= s - 1) {
    const uint32_t j = uint32_t(__builtin_ctz(s));
    if (!R[j].is_small_int()) return false;
    V[j] = R[j].small();
  }
  const int64_t turn = w.turn, mark = step_mark + turn;
  const uint64_t cons_w1 = w.cons_w1;
  const uint32_t args = w.args, hx = w.head;
  // In `Rwalk_op::Kind` order.
  static void* const labels[] = {&&w_Add_k, &&w_Sub_k, &&w_Add_ss, &&w_Sub_ss, &&w_Mov, &&w_Const, &&w_End,
                                 &&w_Test_k, &&w_Test_ss,
                                 &&w_Lt_k, &&w_Eq_k, &&w_Le_k, &&w_Gt_k, &&w_Ne_k, &&w_Ge_k,
                                 &&w_Lt_ss, &&w_Eq_ss, &&w_Le_ss, &&w_Gt_ss, &&w_Ne_ss, &&w_Ge_ss,
                                 &&w_Lt_add, &&w_Eq_add, &&w_Le_add, &&w_Gt_add, &&w_Ne_add, &&w_Ge_add,
                                 &&w_Lt_sub, &&w_Eq_sub, &&w_Le_sub, &&w_Gt_sub, &&w_Ne_sub, &&w_Ge_sub};
  static_assert(sizeof labels / sizeof labels[0] == size_t(Rwalk_op::Ge_sub) + 1);
  const bool reads_head = w.reads_head;
  const Rwalk_op* const ops = w.ops;
  int64_t st = steps;
  Value l = R[w.lc];
  bool turned = false;
  for (;;) {
    if (st <= mark) break;
    Value c = l;
    const Value* const fields = computed_cell(c, cons_w1);
    if (fields == nullptr) break;
    if (reads_head) {
      if (!fields[0].is_small_int()) break;
      V[hx] = fields[0].small();
    }
    // Each operation jumps to the next one's code itself; the last one to the turn's end.
    {
      const Rwalk_op* o = ops;
      goto* labels[o->kind];
    w_Mov:
      V[o->dst] = V[o->a];
      goto* labels[(++o)->kind];
    w_Const:
      V[o->dst] = o->k.small();
      goto* labels[(++o)->kind];
    w_Test_k: {
      const int64_t p = V[o->a], q = o->k.small();
      if (!((o->cont >> (1 + (p > q) - (p < q))) & 1)) goto stop;
      goto* labels[(++o)->kind];
    }
    w_Test_ss: {
      const int64_t p = V[o->a], q = V[o->b];
      if (!((o->cont >> (1 + (p > q) - (p < q))) & 1)) goto stop;
      goto* labels[(++o)->kind];
    }
#define ZORV_WALK_TEST(label, y, holds)   \
    label: {                               \
      const int64_t p = V[o->a], q = (y);  \
      if (!(holds)) goto stop;             \
      goto* labels[(++o)->kind];           \
    }
    ZORV_WALK_TEST(w_Lt_k, o->k.small(), p < q)
    ZORV_WALK_TEST(w_Eq_k, o->k.small(), p == q)
    ZORV_WALK_TEST(w_Le_k, o->k.small(), p <= q)
    ZORV_WALK_TEST(w_Gt_k, o->k.small(), p > q)
    ZORV_WALK_TEST(w_Ne_k, o->k.small(), p != q)
    ZORV_WALK_TEST(w_Ge_k, o->k.small(), p >= q)
    ZORV_WALK_TEST(w_Lt_ss, V[o->b], p < q)
    ZORV_WALK_TEST(w_Eq_ss, V[o->b], p == q)
    ZORV_WALK_TEST(w_Le_ss, V[o->b], p <= q)
    ZORV_WALK_TEST(w_Gt_ss, V[o->b], p > q)
    ZORV_WALK_TEST(w_Ne_ss, V[o->b], p != q)
    ZORV_WALK_TEST(w_Ge_ss, V[o->b], p >= q)
#undef ZORV_WALK_TEST
#define ZORV_WALK_TEST2(label, overflow, holds)               \
    label: {                                                  \
      int64_t q;                                              \
      if (overflow(V[o->b], V[o->dst], &q)) goto stop;        \
      const int64_t p = V[o->a];                              \
      if (!(holds)) goto stop;                                \
      goto* labels[(++o)->kind];                              \
    }
    ZORV_WALK_TEST2(w_Lt_add, __builtin_add_overflow, p < q)
    ZORV_WALK_TEST2(w_Eq_add, __builtin_add_overflow, p == q)
    ZORV_WALK_TEST2(w_Le_add, __builtin_add_overflow, p <= q)
    ZORV_WALK_TEST2(w_Gt_add, __builtin_add_overflow, p > q)
    ZORV_WALK_TEST2(w_Ne_add, __builtin_add_overflow, p != q)
    ZORV_WALK_TEST2(w_Ge_add, __builtin_add_overflow, p >= q)
    ZORV_WALK_TEST2(w_Lt_sub, __builtin_sub_overflow, p < q)
    ZORV_WALK_TEST2(w_Eq_sub, __builtin_sub_overflow, p == q)
    ZORV_WALK_TEST2(w_Le_sub, __builtin_sub_overflow, p <= q)
    ZORV_WALK_TEST2(w_Gt_sub, __builtin_sub_overflow, p > q)
    ZORV_WALK_TEST2(w_Ne_sub, __builtin_sub_overflow, p != q)
    ZORV_WALK_TEST2(w_Ge_sub, __builtin_sub_overflow, p >= q)
#undef ZORV_WALK_TEST2
    w_Add_k:
      if (__builtin_add_overflow(V[o->a], o->k.small(), &V[o->dst])) goto stop;
      goto* labels[(++o)->kind];
    w_Sub_k:
      if (__builtin_sub_overflow(V[o->a], o->k.small(), &V[o->dst])) goto stop;
      goto* labels[(++o)->kind];
    w_Add_ss:
      if (__builtin_add_overflow(V[o->a], V[o->b], &V[o->dst])) goto stop;
      goto* labels[(++o)->kind];
    w_Sub_ss:
      if (__builtin_sub_overflow(V[o->a], V[o->b], &V[o->dst])) goto stop;
      goto* labels[(++o)->kind];
    w_End:;
    }
    for (uint32_t s = moved; s != 0; s &= s - 1) {
      const uint32_t j = uint32_t(__builtin_ctz(s));
      V[j] = V[args + j];
    }
    l = fields[1];
    st -= turn;
    turned = true;
  }
stop:
  if (!turned) return false;
  steps = st;
  R[w.lc] = l;
  for (uint32_t s = moved; s != 0; s &= s - 1) {
    const uint32_t j = uint32_t(__builtin_ctz(s));
    R[j] = Value::int_(V[j]);
  }
  return true;
}

}  // namespace zorv::Eval::machine_detail
