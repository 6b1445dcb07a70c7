// Compile-time evaluation: the spine's bindings, the randomness taint, eligibility, the
// probes (optional ones in a child process under a processor-time limit), reification of
// first-order values into literals, and the rebuilt spine.
#include "pipeline/ctfe.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "core/core_children.h"
#include "eval/big_num.h"
#include "eval/eval.h"
#include "optimiser/binding_audit.h"
#include "optimiser/name_set.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Ctfe {

namespace {

// Process-wide: the required names, read once.
struct State {
  bool read = false;
  std::vector<std::string> required;
  bool in_process = false;
};
State& state() {
  static State s;
  return s;
}

const std::vector<std::string>& required_names() {
  State& s = state();
  if (s.read) return s.required;
  s.read = true;
  const char* v = std::getenv("ZORV_CTFE_REQUIRE");
  if (!v) return s.required;
  std::string_view all(v);
  while (!all.empty()) {
    size_t comma = all.find(',');
    std::string_view piece = all.substr(0, comma);
    all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
    const char* blanks = " \t\n\r\f\v";
    size_t a = piece.find_first_not_of(blanks);
    if (a == std::string_view::npos) continue;
    size_t b = piece.find_last_not_of(blanks);
    s.required.emplace_back(piece.substr(a, b - a + 1));
  }
  return s.required;
}

// Processor time of the calling process, in seconds.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Optional probes stop after this much processor time.
constexpr int optional_cpu_ms = 1000;
// A probing child silent for this long (wall clock) is stopped: past the required probes'
// 10,000 ms, with room for a loaded machine.
constexpr int silent_child_ms = 60000;

// ---- values to constants ----------------------------------------------------------------
Const to_const(Value v) {
  Core::check_depth(Span::none);
  Const c;
  if (v.is(VKind::Thunk)) {
    if (const Value* done = v.done_value()) return to_const(*done);
    return c;
  }
  switch (v.kind()) {
    case VKind::Int: c.kind = Const::Kind::Int, c.text = Big_num::decimal(v); break;
    case VKind::Nat: c.kind = Const::Kind::Nat, c.text = Big_num::decimal(v); break;
    case VKind::Double: c.kind = Const::Kind::Double, c.dbl = v.as_double(); break;
    case VKind::Char: c.kind = Const::Kind::Char, c.chr = v.as_char(); break;
    case VKind::String: c.kind = Const::Kind::String, c.text = std::string(v.as_str()); break;
    case VKind::Con:
      c.kind = Const::Kind::Con;
      c.text = v.con_key().str();
      for (Value a : v.con_args()) c.args.push_back(to_const(a));
      break;
    default: break;
  }
  return c;
}

// A constant through the pipe from the child: a tag, then length-prefixed texts.
void put_text(std::string& out, const std::string& s) {
  out += std::to_string(s.size());
  out += ':';
  out += s;
}
void put_const(std::string& out, const Const& c) {
  out += char('0' + int(c.kind));
  switch (c.kind) {
    case Const::Kind::Int:
    case Const::Kind::Nat:
    case Const::Kind::String: put_text(out, c.text); break;
    case Const::Kind::Double: {
      uint64_t bits;
      std::memcpy(&bits, &c.dbl, 8);
      out += strf("%016llx", (unsigned long long)bits);
      break;
    }
    case Const::Kind::Char: out += std::to_string(c.chr) + ";"; break;
    case Const::Kind::Con:
      put_text(out, c.text);
      out += std::to_string(c.args.size()) + ";";
      for (const Const& a : c.args) put_const(out, a);
      break;
    case Const::Kind::Other: break;
  }
}

struct Reader {
  const std::string& in;
  size_t at = 0;
  bool bad = false;
  bool done() const { return at >= in.size(); }
  char tag() { return at < in.size() ? in[at++] : (bad = true, '\0'); }
  int64_t number(char end) {
    size_t stop = in.find(end, at);
    if (stop == std::string::npos) return bad = true, 0;
    int64_t n = std::strtoll(in.c_str() + at, nullptr, 10);
    at = stop + 1;
    return n;
  }
  std::string text() {
    int64_t n = number(':');
    if (bad || n < 0 || at + size_t(n) > in.size()) return bad = true, std::string();
    std::string s = in.substr(at, size_t(n));
    at += size_t(n);
    return s;
  }
  Const constant() {
    Const c;
    char t = tag();
    if (t < '0' || t > '6') return bad = true, c;
    c.kind = Const::Kind(t - '0');
    switch (c.kind) {
      case Const::Kind::Int:
      case Const::Kind::Nat:
      case Const::Kind::String: c.text = text(); break;
      case Const::Kind::Double: {
        if (at + 16 > in.size()) return bad = true, c;
        uint64_t bits = std::strtoull(in.substr(at, 16).c_str(), nullptr, 16);
        at += 16;
        std::memcpy(&c.dbl, &bits, 8);
        break;
      }
      case Const::Kind::Char: c.chr = int32_t(number(';')); break;
      case Const::Kind::Con: {
        c.text = text();
        int64_t n = number(';');
        for (int64_t i = 0; i < n && !bad; ++i) c.args.push_back(constant());
        break;
      }
      case Const::Kind::Other: break;
    }
    return c;
  }
};

CoreTerm mk(CoreKind k, const Span& span, const std::optional<CoreType>& ty = std::nullopt) {
  return make_rc<TermNode>(std::move(k), span, ty);
}

// The spine with the folded right-hand sides in place: every spine node that binds a folded
// name, and every node above it, is new; the rest is shared.
CoreTerm with_folds(const CoreTerm& t, const std::unordered_map<Sym, CoreTerm>& folds, size_t& left) {
  if (left == 0) return t;
  auto swap_rhs = [&](const Sym& name, CoreTerm& rhs) {
    auto it = folds.find(name);
    if (it == folds.end()) return false;
    rhs = mk(CoreKind(it->second->kind), rhs->span, rhs->node_type);
    --left;
    return true;
  };
  return std::visit(
      overloaded{
          [&](const Kind::Let& k) -> CoreTerm {
            CoreTerm rhs = k.rhs;
            bool here = swap_rhs(k.name, rhs);
            CoreTerm body = with_folds(k.body, folds, left);
            if (!here && body == k.body) return t;
            return mk(Kind::Let{k.name, k.type, rhs, body}, t->span, t->node_type);
          },
          [&](const Kind::LetRec& k) -> CoreTerm {
            std::vector<CoreBinding> bs = k.bindings;
            bool here = false;
            for (auto& b : bs) here = swap_rhs(b.name, b.rhs) || here;
            CoreTerm body = with_folds(k.body, folds, left);
            if (!here && body == k.body) return t;
            return mk(Kind::LetRec{std::move(bs), body}, t->span, t->node_type);
          },
          [&](const Kind::LetTop& k) -> CoreTerm {
            bool here = false;
            std::vector<BindingGroup> gs;
            for (const auto& g : k.groups)
              for (const auto& b : g.bindings)
                if (folds.count(b.name)) here = true;
            if (here) {
              gs = k.groups;
              for (auto& g : gs)
                for (auto& b : g.bindings) swap_rhs(b.name, b.rhs);
            }
            CoreTerm body = with_folds(k.body, folds, left);
            if (!here && body == k.body) return t;
            return mk(Kind::LetTop{here ? std::move(gs) : k.groups, body}, t->span, t->node_type);
          },
          [&](const auto&) { return t; },
      },
      t->kind);
}

// Where the spine binds each name, built once for all the probes of a program: its levels
// from the top down, the first level (and, in a LetTop, the first group) binding each name,
// and per LetTop level the groups binding each name. A probe then starts at its name's level
// and reaches the groups it reads through their names, instead of searching the spine and
// testing every group above the name (which made probing the values of a long program
// quadratic).
struct Spine_index {
  struct Home {
    size_t level = 0;
    size_t group = 0;
  };
  std::vector<const CoreTerm*> levels;
  std::unordered_map<Sym, Home> home;
  std::vector<std::unordered_map<Sym, std::vector<size_t>>> binders;  // per level, ascending groups

  explicit Spine_index(const CoreTerm& program) {
    for (const CoreTerm* cur = &program;;) {
      const CoreKind& kind = (*cur)->kind;
      const size_t level = levels.size();
      const auto* let = std::get_if<Kind::Let>(&kind);
      const auto* rec = std::get_if<Kind::LetRec>(&kind);
      const auto* top = std::get_if<Kind::LetTop>(&kind);
      if (!let && !rec && !top) break;
      levels.push_back(cur);
      binders.emplace_back();
      if (let) {
        home.emplace(let->name, Home{level, 0});
        cur = &let->body;
      } else if (rec) {
        for (const auto& b : rec->bindings) home.emplace(b.name, Home{level, 0});
        cur = &rec->body;
      } else {
        for (size_t gi = 0; gi < top->groups.size(); ++gi)
          for (const auto& b : top->groups[gi].bindings) {
            home.emplace(b.name, Home{level, gi});
            auto& gs = binders.back()[b.name];
            if (gs.empty() || gs.back() != gi) gs.push_back(gi);
          }
        cur = &top->body;
      }
    }
  }
};

// The program a probe of `name` evaluates: the spine down to the level that binds the name,
// with `probe` as its body and only the groups the probe can read. Going up from the name's
// own group, a group is kept when a kept right-hand side (or the probe) names one of its
// bindings; at the name's own level the groups after its group are left out as well (a group
// sees only the groups before it). A probe of a value near the end of a large program thus
// neither evaluates every definition above it nor copies and touches their nodes (in the
// probing child, each node written is a page copied from the compiler's), and a value the
// interpreter evaluates eagerly that the probed one does not read cannot fail the probe.
// The kept bindings that `folds` names have their literal in place of their right-hand side.
std::optional<CoreTerm> probe_program(const Spine_index& index, Sym name, const CoreTerm& probe,
                                      const std::unordered_map<Sym, CoreTerm>& folds) {
  const auto found = index.home.find(name);
  if (found == index.home.end()) return std::nullopt;
  const size_t home_level = found->second.level;
  const size_t home_group = found->second.group;
  NameSet live{name};
  // A kept right-hand side: the literal a probe before gave its name, if any. What it reads
  // is live (and returned, for the groups it reaches).
  auto kept_rhs = [&](Sym bound, const CoreTerm& rhs, NameSet& reads) {
    const auto it = folds.find(bound);
    CoreTerm out = it == folds.end() ? rhs : mk(CoreKind(it->second->kind), rhs->span, rhs->node_type);
    reads = Binding_audit::free(out);
    Name_set::add_all(live, reads);
    return out;
  };
  auto kept_bindings = [&](const std::vector<CoreBinding>& bs, NameSet& reads) {
    std::vector<CoreBinding> out = bs;
    NameSet one;
    for (auto& b : out) {
      b.rhs = kept_rhs(b.name, b.rhs, one);
      Name_set::add_all(reads, one);
    }
    return out;
  };
  auto is_live = [&](const std::vector<CoreBinding>& bs) {
    return std::any_of(bs.begin(), bs.end(), [&](const CoreBinding& b) { return live.count(b.name) > 0; });
  };
  CoreTerm body = probe;
  for (size_t li = home_level + 1; li-- > 0;) {
    const CoreTerm& t = *index.levels[li];
    const bool home = li == home_level;
    std::visit(overloaded{
                   [&](const Kind::Let& k) {
                     if (!live.count(k.name)) return;
                     NameSet reads;
                     body = mk(Kind::Let{k.name, k.type, kept_rhs(k.name, k.rhs, reads), body}, t->span, t->node_type);
                   },
                   [&](const Kind::LetRec& k) {
                     if (!is_live(k.bindings)) return;
                     NameSet reads;
                     body = mk(Kind::LetRec{kept_bindings(k.bindings, reads), body}, t->span, t->node_type);
                   },
                   [&](const Kind::LetTop& k) {
                     // A group is kept when a name live below this level, or read by a kept
                     // group after it, is one of its bindings: the kept groups are taken
                     // last first, each marking the earlier groups its right-hand sides read.
                     const auto& by_name = index.binders[li];
                     const size_t end = home ? home_group + 1 : k.groups.size();
                     std::unordered_set<size_t> marked;
                     std::vector<size_t> todo;  // a heap: the latest marked group first
                     auto mark = [&](const NameSet& names, size_t below) {
                       for (const Sym& n : names) {
                         const auto it = by_name.find(n);
                         if (it == by_name.end()) continue;
                         for (size_t gi : it->second) {
                           if (gi >= below) break;
                           if (!marked.insert(gi).second) continue;
                           todo.push_back(gi);
                           std::push_heap(todo.begin(), todo.end());
                         }
                       }
                     };
                     mark(live, end);
                     std::vector<BindingGroup> groups;  // last first
                     while (!todo.empty()) {
                       std::pop_heap(todo.begin(), todo.end());
                       const size_t gi = todo.back();
                       todo.pop_back();
                       NameSet reads;
                       groups.push_back(BindingGroup{k.groups[gi].recursive, kept_bindings(k.groups[gi].bindings, reads)});
                       mark(reads, gi);
                     }
                     if (groups.empty()) return;
                     std::reverse(groups.begin(), groups.end());
                     body = mk(Kind::LetTop{std::move(groups), body}, t->span, t->node_type);
                   },
                   [&](const auto&) {},
               },
               t->kind);
  }
  return body;
}

RunLimits probe_base() {
  RunLimits l = Eval::default_limits();
  l.budget_steps = unlimited;
  l.budget_ms = 300000;
  l.max_depth = 4000000;
  l.test = false;
  l.host = LimitHost::cli;
  l.steps_origin = l.ms_origin = l.depth_origin = LimitOrigin::default_;
  return l;
}

std::string msg_tainted(Sym n) {
  return strf("la liaison « %s » marquée calcul-à-la-compilation dépend d'une primitive divergente inter-backend "
              "(p. ex. rand) — non repliable de façon sûre",
              n.c_str());
}
std::string msg_diverges(Sym n) {
  return strf("la liaison « %s » marquée calcul-à-la-compilation DIVERGE ou dépasse le budget à la compilation",
              n.c_str());
}
std::string msg_not_const(Sym n) {
  return strf("la liaison « %s » marquée calcul-à-la-compilation ne se réduit PAS à une constante (résultat fonction "
              "/ Nat / effet / non-littéral)",
              n.c_str());
}

// What the probes of one fold call share. The probing itself runs in a child process when
// one can be made (`in_child`), in this process otherwise.
struct Folder {
  Folder(const DataEnv& d, CoreTerm p) : data(d), program(std::move(p)) {}
  const DataEnv& data;
  CoreTerm program;
  std::optional<Spine_index> index;  // built once some binding is to be probed (`fold`)
  std::vector<SpineBinding> bindings;
  NameSet tainted;
  RunLimits optional_limits;
  RunLimits required_limits;
  bool debug = false;
  int64_t probes = 0, failed = 0, steps = 0;
  std::unordered_map<Sym, CoreTerm> folds;

  bool required(size_t i) const { return is_required(bindings[i].name); }
  bool eligible(size_t i) const { return eligible_untainted(i) && !tainted.count(bindings[i].name); }
  // Eligible but for the taint of random numbers, which is known only once it is computed.
  bool eligible_untainted(size_t i) const {
    const SpineBinding& b = bindings[i];
    return is_value(b.rhs) && !is_main(b.name) && Binding_audit::memoizable_value(b.type, b.rhs) &&
           !already_const(b.rhs) && !never_literal(type_of(i), b.rhs) && !Binding_audit::free(b.rhs).count(b.name);
  }
  std::optional<CoreType> type_of(size_t i) const {
    const SpineBinding& b = bindings[i];
    if (b.type) return b.type;
    return b.rhs->node_type;
  }
  // The program itself is rebuilt once, after the last probe (each rebuild copies the groups
  // of every level above the binding; in the probing child it also copies the pages of
  // their nodes): the probes read the folds from the map.
  void fold_in(size_t i, const CoreTerm& term) { folds[bindings[i].name] = term; }

  // What a probe run reports, in order; the child writes these into its pipe.
  struct Sink {
    virtual ~Sink() = default;
    virtual void begin(size_t i, bool optional) = 0;
    virtual void end(size_t i, int64_t used, bool ok) = 0;
    virtual void fold(size_t i, const Const& c) = 0;
    virtual void error(const std::string& message) = 0;  // stops the run
  };

  // Probes the bindings from `start` on; returns after an error is reported.
  void probe_from(size_t start, Sink& sink) {
    for (size_t i = start; i < bindings.size(); ++i) {
      const SpineBinding& b = bindings[i];
      const bool want = required(i);
      const bool elig = eligible(i);
      if (want && tainted.count(b.name)) return sink.error(msg_tainted(b.name));
      if (debug && (elig || want)) {
        std::fprintf(stderr, "[ctfe] consider %s (want=%s elig=%s)\n", b.name.c_str(), want ? "true" : "false",
                     elig ? "true" : "false");
        std::fflush(stderr);
      }
      if (!want && !elig) continue;
      CoreTerm probe = mk(Kind::Var{b.name}, b.rhs->span);
      std::optional<CoreTerm> prog = probe_program(*index, b.name, probe, folds);
      if (!prog)
        throw InternalError("ctfe: binding « " + b.name.str() + " » is not on the spine it was collected from");
      const RunLimits& lim = want ? required_limits : optional_limits;
      sink.begin(i, !want);
      const double cpu0 = cpu_seconds();
      int64_t left = lim.budget_steps;
      Eval::Eval_result r = Eval::eval(*prog, lim, &left, true);
      const double cpu = cpu_seconds() - cpu0;
      const int64_t used = lim.budget_steps - left;
      sink.end(i, used, r.ok());
      if (debug) {
        std::string status = "ok";
        if (!r.ok())
          status = strf("ERROR %s/%s @%s", r.error().code.c_str(), r.error().key.c_str(),
                        Span::pp(r.error().primary.span).c_str());
        std::fprintf(stderr, "[ctfe] probe %s steps=%lld cpu=%.3fs %s\n", b.name.c_str(), (long long)used, cpu,
                     status.c_str());
        std::fflush(stderr);
      }
      if (!r.ok()) {
        if (want) return sink.error(msg_diverges(b.name));
        continue;
      }
      Const c = to_const(r.value());
      std::optional<CoreTerm> term = reify(data, b.rhs->span, type_of(i), c);
      if (!term) {
        if (want) return sink.error(msg_not_const(b.name));
        continue;
      }
      if (debug) {
        std::fprintf(stderr, "[ctfe] FOLD %s\n", b.name.c_str());
        std::fflush(stderr);
      }
      fold_in(i, *term);
      sink.fold(i, c);
    }
  }

  // In this process: the sink tallies and throws.
  struct Local_sink : Sink {
    Folder& f;
    explicit Local_sink(Folder& fo) : f(fo) {}
    void begin(size_t, bool) override {}
    void end(size_t, int64_t used, bool ok) override {
      ++f.probes, f.steps += used;
      if (!ok) ++f.failed;
    }
    void fold(size_t, const Const&) override {}
    void error(const std::string& message) override { throw Ctfe_error(message); }
  };

  // In the child: every report goes to the pipe; an optional probe runs under a
  // processor-time timer whose signal ends the child.
  struct Pipe_sink : Sink {
    std::string buf;
    int fd;
    explicit Pipe_sink(int f) : fd(f) {}
    void flush() {
      size_t at = 0;
      while (at < buf.size()) {
        ssize_t n = ::write(fd, buf.data() + at, buf.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(3);
        at += size_t(n);
      }
      buf.clear();
    }
    void begin(size_t i, bool optional) override {
      buf += "B" + std::to_string(i) + ";";
      flush();
      if (optional) {
        itimerval t{};
        t.it_value.tv_sec = optional_cpu_ms / 1000;
        t.it_value.tv_usec = (optional_cpu_ms % 1000) * 1000;
        setitimer(ITIMER_PROF, &t, nullptr);
      }
    }
    void end(size_t i, int64_t used, bool ok) override {
      itimerval off{};
      setitimer(ITIMER_PROF, &off, nullptr);
      buf += "P" + std::to_string(i) + ";" + std::to_string(used) + ";" + (ok ? "1" : "0");
    }
    void fold(size_t i, const Const& c) override {
      buf += "F" + std::to_string(i) + ";";
      put_const(buf, c);
    }
    void error(const std::string& message) override {
      buf += "X";
      put_text(buf, message);
    }
  };

  void run_local(size_t start) {
    Local_sink sink(*this);
    probe_from(start, sink);
  }

  // Runs the probes in children, one after another: a child killed by the timer ends the
  // probe it was in (a failed optional probe); the next child goes on after it.
  void run() {
    size_t start = 0;
    while (start < bindings.size()) {
      std::fflush(stdout);
      std::fflush(stderr);
      int fds[2];
      if (pipe(fds) != 0) return run_local(start);
      pid_t pid = fork();
      if (pid < 0) {
        close(fds[0]), close(fds[1]);
        return run_local(start);
      }
      if (pid == 0) {
        close(fds[0]);
        signal(SIGPROF, SIG_DFL);
        int status = 0;
        try {
          Pipe_sink sink(fds[1]);
          probe_from(start, sink);
          sink.buf += "E";
          sink.flush();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "zorv: internal compiler error: %s\n", e.what());
          status = 70;
        } catch (...) {
          status = 70;
        }
        std::fflush(stderr);
        _exit(status);
      }
      close(fds[1]);
      std::string in;
      char chunk[65536];
      for (;;) {
        // A child that reports nothing for this long is stuck without spending processor
        // time (the timer would have ended it): it is stopped, as a failed probe.
        pollfd pfd{fds[0], POLLIN, 0};
        int ready = poll(&pfd, 1, silent_child_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
          kill(pid, SIGKILL);
          continue;
        }
        ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        in.append(chunk, size_t(n));
      }
      close(fds[0]);
      int wstatus = 0;
      rusage usage{};
      while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
      }
      if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 70) throw InternalError("ctfe: the probe failed");
      // Replay the child's reports.
      Reader rd{in};
      bool in_probe = false;
      size_t open = 0;
      bool ended = false;
      while (!rd.done() && !rd.bad) {
        char t = rd.tag();
        if (t == 'B') {
          open = size_t(rd.number(';'));
          in_probe = true;
        } else if (t == 'P') {
          rd.number(';');
          int64_t used = rd.number(';');
          bool ok = rd.tag() == '1';
          ++probes, steps += used;
          if (!ok) ++failed;
          in_probe = false;
        } else if (t == 'F') {
          size_t i = size_t(rd.number(';'));
          Const c = rd.constant();
          if (rd.bad || i >= bindings.size()) break;
          if (auto term = reify(data, bindings[i].rhs->span, type_of(i), c)) fold_in(i, *term);
        } else if (t == 'X') {
          throw Ctfe_error(rd.text());
        } else if (t == 'E') {
          ended = true;
          break;
        } else {
          break;
        }
      }
      if (ended || rd.bad || !in_probe || open >= bindings.size()) return;
      // The child ended inside the probe of binding `open`.
      const size_t i = open;
      ++probes, ++failed;
      if (debug) {
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        std::fprintf(stderr, "[ctfe] probe %s steps=? cpu=%.3fs ERROR cpu_time/%dms @%s\n",
                     bindings[i].name.c_str(), cpu, optional_cpu_ms, Span::pp(bindings[i].rhs->span).c_str());
        std::fflush(stderr);
      }
      if (required(i)) throw Ctfe_error(msg_diverges(bindings[i].name));
      start = i + 1;
    }
  }
};

}  // namespace

void reset_for_tests() { state() = State{}; }

void set_probes_in_process(bool on) { state().in_process = on; }

bool is_required(Sym name) {
  std::string_view n = name.view();
  for (const std::string& r : required_names()) {
    if (n == r) return true;
    if (n.size() > r.size() && n.starts_with(r) && n[r.size()] == '$') return true;
  }
  return false;
}

bool is_main(Sym name) {
  std::string_view n = name.view();
  return n == "main" || (n.size() > 5 && n.starts_with("main$"));
}

bool already_const(const CoreTerm& t) {
  return std::visit(overloaded{
                        [](const Kind::IntLit&) { return true; },
                        [](const Kind::DoubleLit&) { return true; },
                        [](const Kind::CharLit&) { return true; },
                        [](const Kind::StringLit&) { return true; },
                        [](const Kind::Con& c) {
                          for (const auto& a : c.args)
                            if (!already_const(a)) return false;
                          return true;
                        },
                        [](const auto&) { return false; },
                    },
                    t->kind);
}

bool is_value(const CoreTerm& t) {
  if (std::holds_alternative<Kind::Lam>(t->kind)) return false;
  if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) return !std::holds_alternative<Kind::Lam>(a->term->kind);
  return true;
}

namespace {
const TermNode* peeled(const TermNode* t) {
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) t = a->term.get();
    else if (const auto* s = std::get_if<Kind::Site>(&t->kind)) t = s->term.get();
    else if (const auto* d = std::get_if<Kind::Delay>(&t->kind)) t = d->term.get();
    else return t;
  }
}
}  // namespace

bool never_literal(const std::optional<CoreType>& type, const CoreTerm& rhs) {
  if (type) {
    CoreType t = *type;
    for (;;) {
      if (const auto* f = std::get_if<Ty::Forall>(&t->desc)) t = f->body;
      else if (const auto* l = std::get_if<Ty::Lazy>(&t->desc)) t = l->type;
      else break;
    }
    if (std::holds_alternative<Ty::Arrow>(t->desc)) return true;
  }
  if (const auto* c = std::get_if<Kind::Con>(&peeled(rhs.get())->kind))
    for (const auto& a : c->args)
      if (std::holds_alternative<Kind::Lam>(peeled(a.get())->kind)) return true;
  return false;
}

CoreType strip_ty(const CoreType& t) {
  CoreType cur = t;
  for (;;) {
    if (const auto* l = std::get_if<Ty::Lazy>(&cur->desc)) cur = l->type;
    else if (const auto* c = std::get_if<Ty::Comp>(&cur->desc)) cur = c->result;
    else return cur;
  }
}

std::optional<std::pair<bool, int>> fixed_width_of_ty(const CoreType& t) {
  CoreType s = strip_ty(t);
  if (const auto* n = std::get_if<Ty::Named>(&s->desc)) return Core::fix_type_of_name(n->name.view());
  return std::nullopt;
}

std::optional<std::pair<std::string, std::vector<CoreType>>> ty_spine(const CoreType& t) {
  CoreType cur = strip_ty(t);
  std::vector<CoreType> args;
  while (const auto* a = std::get_if<Ty::TApp>(&cur->desc)) {
    args.insert(args.begin(), a->arg);
    cur = a->head;
  }
  if (const auto* n = std::get_if<Ty::Named>(&cur->desc)) return std::make_pair(n->name.str(), args);
  if (const auto* d = std::get_if<Ty::Dict>(&cur->desc)) {
    std::vector<CoreType> all = d->args;
    all.insert(all.end(), args.begin(), args.end());
    return std::make_pair("$Dict_" + d->iface.str(), all);
  }
  return std::nullopt;
}

std::vector<SpineBinding> spine_bindings(const CoreTerm& t) {
  std::vector<SpineBinding> out;
  const TermNode* cur = t.get();
  for (;;) {
    if (const auto* l = std::get_if<Kind::Let>(&cur->kind)) {
      out.push_back({l->name, l->type, l->rhs});
      cur = l->body.get();
    } else if (const auto* r = std::get_if<Kind::LetRec>(&cur->kind)) {
      for (const auto& b : r->bindings) out.push_back({b.name, b.type, b.rhs});
      cur = r->body.get();
    } else if (const auto* top = std::get_if<Kind::LetTop>(&cur->kind)) {
      for (const auto& g : top->groups)
        for (const auto& b : g.bindings) out.push_back({b.name, b.type, b.rhs});
      cur = top->body.get();
    } else {
      return out;
    }
  }
}

bool mentions_rand(const CoreTerm& t) {
  bool found = false;
  Core::each_node(t, [&](const CoreTerm& u) {
    if (const auto* k = std::get_if<Kind::Known>(&u->kind)) Core::ref_after_typing(k->name);
    if (const auto* p = std::get_if<Kind::Prim>(&u->kind))
      if (const auto* b = std::get_if<Prim::Basic>(&p->prim); b && b->op == Prim::Op::randNext) found = true;
  });
  return found;
}

NameSet rand_tainted(const std::vector<SpineBinding>& bindings) {
  NameSet all;
  for (const auto& b : bindings) all.insert(b.name);
  std::vector<NameSet> deps;
  NameSet tainted;
  for (const auto& b : bindings) {
    deps.push_back(Name_set::inter(Binding_audit::free(b.rhs), all));
    if (mentions_rand(b.rhs)) tainted.insert(b.name);
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < bindings.size(); ++i)
      if (!tainted.count(bindings[i].name) && !Name_set::disjoint(deps[i], tainted)) {
        tainted.insert(bindings[i].name);
        grew = true;
      }
  }
  return tainted;
}

std::optional<CoreTerm> probe_for(const CoreTerm& program, Sym name, const CoreTerm& probe) {
  return probe_program(Spine_index(program), name, probe, {});
}

std::optional<CoreTerm> reify(const DataEnv& data, const Span& span, const std::optional<CoreType>& type,
                              const Const& value) {
  switch (value.kind) {
    case Const::Kind::Int: {
      auto lit = Big_int::parse(value.text);
      if (!lit) return std::nullopt;
      CoreTerm t = mk(Kind::Prim{Core::prim(Prim::Op::toInt), {mk(Kind::IntLit{*lit}, span)}}, span);
      if (type)
        if (auto fw = fixed_width_of_ty(*type)) return mk(Kind::Prim{Prim::Wrap{fw->first, fw->second}, {t}}, span, type);
      return t;
    }
    case Const::Kind::Nat: {
      auto lit = Big_int::parse(value.text);
      if (!lit) return std::nullopt;
      return mk(Kind::IntLit{*lit}, span);
    }
    case Const::Kind::Double: return mk(Kind::DoubleLit{value.dbl}, span);
    case Const::Kind::Char: return mk(Kind::CharLit{value.chr}, span);
    case Const::Kind::String: return mk(Kind::StringLit{value.text}, span);
    case Const::Kind::Con: {
      std::optional<std::vector<CoreType>> arg_types;
      if (type)
        if (auto sp = ty_spine(*type))
          if (const ConstructorInfo* info = data.constructors_by_key.find(Sym(value.text)))
            if (info->existentials.empty() && sp->second.size() == info->type_params.size() &&
                value.args.size() == info->fields.size()) {
              TySubst s;
              for (size_t i = 0; i < info->type_params.size(); ++i) s.emplace_back(info->type_params[i], sp->second[i]);
              arg_types.emplace();
              for (const auto& f : info->fields) arg_types->push_back(Core::subst_ty(s, f));
            }
      if (arg_types && arg_types->size() != value.args.size()) return std::nullopt;
      std::vector<CoreTerm> args;
      for (size_t i = 0; i < value.args.size(); ++i) {
        auto a = reify(data, span, arg_types ? std::optional<CoreType>((*arg_types)[i]) : std::nullopt, value.args[i]);
        if (!a) return std::nullopt;
        args.push_back(*a);
      }
      return mk(Kind::Con{Sym(value.text), std::move(args)}, span);
    }
    case Const::Kind::Other: return std::nullopt;
  }
  return std::nullopt;
}

CoreTerm fold(const DataEnv& data, const CoreTerm& program) {
  Folder f{data, program};
  f.bindings = spine_bindings(program);
  f.debug = std::getenv("ZORV_CTFE_DEBUG") != nullptr;
  const RunLimits base = probe_base();
  f.optional_limits = base;
  f.optional_limits.budget_steps = 100000;
  f.required_limits = base;
  f.required_limits.budget_ms = 10000;
  const bool in_process = state().in_process;
  if (in_process) f.optional_limits.budget_ms = optional_cpu_ms;
  // Which bindings a random number taints is found only when some binding could be probed
  // at all: most programs have none, and the search walks every binding of the spine.
  auto any_probed = [&f](bool untainted) {
    for (size_t i = 0; i < f.bindings.size(); ++i)
      if (f.required(i) || (untainted ? f.eligible_untainted(i) : f.eligible(i))) return true;
    return false;
  };
  bool any = any_probed(true);
  if (any) {
    f.tainted = rand_tainted(f.bindings);
    any = any_probed(false);
  }
  // The spine's index serves only the probes (and is built before a probing child is made,
  // which then reads it from the compiler's pages).
  if (any) f.index.emplace(f.program);
  if (any && in_process) f.run_local(0);
  else if (any) f.run();
  if (f.debug) {
    std::fprintf(stderr, "[ctfe] fold END probes=%lld failed=%lld steps=%lld\n", (long long)f.probes,
                 (long long)f.failed, (long long)f.steps);
    std::fflush(stderr);
  }
  size_t left = f.folds.size();
  return with_folds(f.program, f.folds, left);
}

}  // namespace zorv::Ctfe
