// Cooperative fibres: the scheduler, groups, wakers and cancellation.
#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// The id is the fibre's index in `s->fibers`, so an entry there must never move or be removed. A
// group of -1 means none. Nothing is queued here: the caller decides when the fibre runs.
Fiber_obj* Engine::new_fiber(Sched* s, int64_t group) {
  auto* f = gc_new<Fiber_obj>();
  f->id = int64_t(s->fibers.size());
  f->group = group;
  s->fibers.push_back(f);
  return f;
}

// Follows a thunk that is already computed but evaluates none. The bound check lets callers index
// with the result directly: with `count` 3, ids 0 to 2 pass.
int64_t Engine::handle_id(Sched* s, Value h, Sym key, size_t count) {
  (void)s;
  if (!h.is(VKind::Con) || h.con_key() != key || h.con_arity() != 1) fail(s->span, "concur_bad_fiber");
  Value id = h.con_args()[0];
  if (id.is(VKind::Thunk) && id.done_value()) id = *id.done_value();
  if (!id.is(VKind::Int) || !id.is_small() || id.small() < 0 || size_t(id.small()) >= count) fail(s->span, "concur_bad_fiber");
  return id.small();
}

Waker_obj* Engine::setup_resume(Fiber_obj* f, Mcont* k) {
  auto* w = gc_new<Waker_obj>(Waker_obj{f, k, false});
  f->waker = w;
  return w;
}

// A waker works once. The same one can be held by a waiter list, a group and its fibre's `waker`,
// so whichever comes first wins and later calls do nothing.
void Engine::wake(Sched* s, Waker_obj* w, Value x) {
  if (w->used) return;
  w->used = true;
  w->f->waker = nullptr;
  Task t{Tk::Resume};
  // Makes `sched_next` look at the cancel flag again when the task is taken, so a cancel arriving
  // between this wake and the resumption still delivers `stop()`.
  t.check = true;
  t.f = w->f;
  t.cont = w->k;
  t.a = x;
  enqueue(s, t);
}

void Engine::cancel_fiber(Sched* s, Fiber_obj* f) {
  if (f->cancel || f->st != Fstate::Running) return;
  // Set before going into the owned group, so a fibre reached twice returns at once. A fibre
  // without a waker only gets the flag, which its later operations read.
  f->cancel = true;
  if (f->owned >= 0) cancel_group(s, s->groups[size_t(f->owned)]);
  if (f->waker) wake(s, f->waker, stop());
}

void Engine::cancel_group(Sched* s, Group_obj* g) {
  for (Ilist* m = g->members; m; m = m->next) cancel_fiber(s, s->fibers[size_t(m->id)]);
}

void Engine::cancel_losers(Sched* s, Group_obj* g, int64_t winner) {
  for (Ilist* m = g->members; m; m = m->next)
    if (m->id != winner && m->id != g->body) cancel_fiber(s, s->fibers[size_t(m->id)]);
}

void Engine::resolve_group(Sched* s, Group_obj* g) {
  if (g->resolved) return;
  g->resolved = true;
  Value r = g->has_fail ? Value::con(keys().error, std::vector<Value>{g->fail})
                        : Value::con(keys().ok, std::vector<Value>{g->has_body_val ? g->body_val : Value::unit()});
  if (g->caller) {
    Waker_obj* w = g->caller;
    g->caller = nullptr;
    wake(s, w, go(r));
  }
}

void Engine::settle(Sched* s, Fiber_obj* f, Fstate st, Value v) {
  if (f->st != Fstate::Running) return;
  f->st = st;
  f->result = v;
  if (st == Fstate::Done) {
    std::vector<Waker_obj*> ws;
    for (Wlist* w = f->waiters; w; w = w->next) ws.push_back(w->w);
    // Waiters were prepended, so walking backwards restores their arrival order: A, B, C are
    // listed as C, B, A and queued as A, B, C.
    for (size_t i = ws.size(); i-- > 0;) {
      Task t{Tk::Call_waiter};
      t.w = ws[i];
      t.a = v;
      enqueue(s, t);
    }
  }
  f->waiters = nullptr;
  if (f->group >= 0) {
    Group_obj* g = s->groups[size_t(f->group)];
    if (f->id == g->body && st == Fstate::Done) {
      g->body_val = v;
      g->has_body_val = true;
    }
    --g->pending;
    if (st == Fstate::Failed && !g->has_fail) {
      g->fail = v;
      g->has_fail = true;
      // The first failure is kept and cancels the other members. This fibre is in the list too,
      // but `st` has already changed, so `cancel_fiber` skips it.
      cancel_group(s, g);
    }
    if (g->race && st == Fstate::Done && f->id != g->body) {
      Waker_obj* w = g->race;
      g->race = nullptr;
      cancel_losers(s, g, f->id);
      wake(s, w, go(v));
    }
    if (g->pending == 0) resolve_group(s, g);
  }
}

void Engine::handle_op(Sched* s, Fiber_obj* f, Sym op, const Value* a, uint32_t n, Mcont* k) {
  auto run_task = [&](Fiber_obj* c, Value g, Value arg) {
    Task t{Tk::Run};
    t.f = c;
    t.a = g;
    t.b = arg;
    enqueue(s, t);
  };
  if ((op == K.spawn && n == 1) || (op == K.spawn_in && n == 2)) {
    Fiber_obj* c;
    if (op == K.spawn) {
      c = new_fiber(s, -1);
    } else {
      Group_obj* g = group_of(s, a[0]);
      c = new_fiber(s, g->id);
      g->members = gc_new<Ilist>(Ilist{c->id, g->members});
      ++g->pending;
    }
    // The child's task is queued before the parent's resumption.
    run_task(c, a[n - 1], Value::unit());
    Task t{Tk::Resume};
    t.f = f;
    t.cont = k;
    t.a = handle_of(K.fiber, c->id);
    enqueue(s, t);
  } else if (op == K.yield && n == 0) {
    Waker_obj* w = setup_resume(f, k);
    // Even a plain yield goes through the queue, so tasks already waiting get their turn.
    wake(s, w, f->cancel ? stop() : go(Value::unit()));
  } else if (op == K.await && n == 1) {
    Fiber_obj* t = fiber_of(s, a[0]);
    Waker_obj* w = setup_resume(f, k);
    if (f->cancel) {
      wake(s, w, stop());
    } else if (t->st == Fstate::Running) {
      t->waiters = gc_new<Wlist>(Wlist{w, t->waiters});
    } else if (t->st == Fstate::Done) {
      wake(s, w, go(t->result));
    } else {
      wake(s, w, stop());
    }
  } else if (op == K.run_group && n == 1) {
    int64_t gid = int64_t(s->groups.size());
    Fiber_obj* body = new_fiber(s, -1);
    auto* g = gc_new<Group_obj>();
    g->id = gid;
    g->members = gc_new<Ilist>(Ilist{body->id, nullptr});
    g->body = body->id;
    s->groups.push_back(g);
    body->group = gid;
    // Lets a cancel of the calling fibre reach the group's members while it waits for the result.
    f->owned = gid;
    Waker_obj* w = setup_resume(f, k);
    g->caller = w;
    if (f->cancel) {
      cancel_group(s, g);
      wake(s, w, stop());
    } else {
      run_task(body, a[0], handle_of(K.group, gid));
    }
  } else if (op == K.first_of && n == 1) {
    Group_obj* g = group_of(s, a[0]);
    Waker_obj* w = setup_resume(f, k);
    if (f->cancel) {
      wake(s, w, stop());
      return;
    }
    // A member may have finished before the race began. Members are prepended, so among several
    // finished ones the latest spawned wins. If there is none, `settle` answers through `g->race`.
    for (Ilist* m = g->members; m; m = m->next) {
      Fiber_obj* c = s->fibers[size_t(m->id)];
      if (m->id != g->body && c->st == Fstate::Done) {
        cancel_losers(s, g, m->id);
        wake(s, w, go(c->result));
        return;
      }
    }
    g->race = w;
  } else {
    fail(s->span, "concur_bad_fiber");
  }
}

Mode Engine::sched_next() {
  // The scheduler's frame must be on top here, with any fibre's frames already captured or
  // dropped.
  auto* s = static_cast<Sched*>(fr.back().p);
  while (s->head < s->q.size()) {
    Task t = s->q[s->head++];
    // Drops the consumed prefix only once it outweighs the rest, which keeps the cost per task
    // small: at head 5000 of 9000 tasks, 4000 move down; at 5000 of 12000 nothing happens.
    if (s->head > 4096 && s->head * 2 > s->q.size()) {
      s->q.erase(s->q.begin(), s->q.begin() + std::ptrdiff_t(s->head));
      s->head = 0;
    }
    switch (t.k) {
      case Tk::Run:
        push(Fk::Fiber, nullptr, Env{});
        fr.back().p = t.f;
        fr.back().q = s;
        return apply_then_run(t.a, t.b, s->span, nullptr);
      case Tk::Resume: return resume(t.cont, t.check && t.f->cancel ? stop() : t.a);
      case Tk::Call_waiter: wake(s, t.w, go(t.a)); break;
    }
  }
  // The queue is empty. The scheduler's frame goes first, so a failure of fibre 0 is thrown to the
  // handlers outside it.
  fr.pop_back();
  Fiber_obj* main = s->fibers[0];
  if (main->st == Fstate::Done) {
    val = main->result;
    return Mode::Ret;
  }
  if (main->st == Fstate::Failed) {
    Value e = main->result;
    return perform(keys().throw_eff, keys().throw_op, &e, 1, current_base, s->span);
  }
  // Fibre 0 has no outcome and no queued task is left to wake it.
  fail(s->span, "concur_deadlock");
}

}  // namespace zorv::Eval::machine_detail
