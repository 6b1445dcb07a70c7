// loop-plan-dump [--rc] [--no-int-lanes] FILE: FILE compiled against the Prelude found on
// disk and put through the C generator's chain of optimisations (as `mid-dump --chain c`),
// then, for every loopWhile of its own layer in program order: the counted plan or its
// refusal, then the Bool-condition plan or its refusal, every field written out. Each loop
// is planned in a context made from the program alone: the top-level definitions and
// arities, the by-need facts, the Mut cells of the enclosing blocks that can live in C
// locals as opened cells, no lanes and no workers; --rc turns argument borrowing on (with
// the parameter modes of the program's functions), --no-int-lanes turns the integer-array
// lanes off. The counted planner sees every such cell as opened, the Bool-condition planner
// only the Bool ones (it keeps integer cells in raw locals of its own). Fresh names come from
// a counter restarted for each loop, shared by both planners. Renaming suffixes are
// left out of names. When FILE does not compile: its errors as "CODE key LINE:COL". Exit
// status: 0 when FILE compiles, 1 when it does not, 2 on bad usage or an unreadable file, 70
// on an internal failure.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

#include "c_backend/c_loop_boolcond.h"
#include "c_backend/c_loop_counted.h"
#include "c_backend/c_ownership.h"
#include "desugar_pipeline.h"
#include "multi_program.h"
#include "optimiser/backend_chains.h"
#include "optimiser/show_core.h"
#include "pipeline/compile.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "dump_common.h"
#include "tool_env.h"

namespace loop_plan_dump_tool {

namespace {

using namespace zorv;
using namespace zorv::C_dump_common;
using namespace zorv::C_loop;

std::string name(Sym s) { return std::string(s.view()); }

std::string locals_text(const ArrayLocals& l) {
  return "header=" + l.header + " cells=" + l.cells + " length=" + l.length + " " +
         std::string(flavour_name(l.flavour)) + " elems=" + l.elems;
}

// The visitor has no catch-all case, so a new SitePlan alternative does not compile until it gets
// its own text here.
std::string site_text(const SitePlan& p) {
  return std::visit(
      overloaded{
          [](const Sp::Value& s) { return "Sp_value " + lx_text(s.e); },
          [](const Sp::Step& s) { return "Sp_step " + lx_text(s.e); },
          [](const Sp::Ctr_step& s) { return "Sp_ctr_step " + name(s.cell) + " " + std::to_string(s.step); },
          [](const Sp::Imm_step& s) { return "Sp_imm_step " + name(s.cell) + " root " + name(s.root); },
          [](const Sp::Lane& s) { return "Sp_lane " + lx_text(s.e); },
          [](const Sp::Get& s) { return "Sp_get " + name(s.array) + " " + lx_text(s.index); },
          [](const Sp::Set& s) {
            // A store without a class prints the word "none", so the field is never left blank.
            return "Sp_set " + name(s.array) + " " + lx_text(s.index) + " class " +
                   (s.store_class ? lx_text(*s.store_class) : std::string("none"));
          },
          [](const Sp::Swap& s) { return "Sp_swap " + name(s.array) + " " + lx_text(s.i) + " " + lx_text(s.j); },
      },
      p);
}

std::string bound_text(const LoopBound& b) {
  return std::visit(overloaded{
                        [](const Bound::Counter_bound& c) {
                          // Every comparison other than Lt and Le prints as "/=", so a further
                          // Cmp_kind would need its own case to be told apart.
                          const char* op = c.cmp == Cmp_kind::Lt ? "<" : c.cmp == Cmp_kind::Le ? "<=" : "/=";
                          return "CounterBound " + name(c.counter) + " " + op + (c.upward ? " upward " : " downward ") +
                                 lx_text(c.bound);
                        },
                        [](const Bound::Counter_pair& c) {
                          return "CounterPair " + name(c.rising) + (c.strict ? " < " : " <= ") + name(c.falling);
                        },
                    },
                    b);
}

// Gives whole lines, each starting with `ind` and ending in a newline. plan_loop calls it for a
// loop's own plan, and item_text calls it with a deeper indent for a counted loop nested in a
// Bool-condition body.
std::string counted_text(const CountedLoopPlan& p, const std::string& ind) {
  std::string out;
  for (const auto& c : p.counters)
    out += ind + "counter " + name(c.cell) + " step " + std::to_string(c.step) + " local " + c.local + "\n";
  out += ind + "test " + bound_text(p.test) + "\n";
  for (const auto& l : p.leaves) {
    std::string src = std::visit(overloaded{
                                     [](const Leaf_source::Ready&) { return std::string("LeafReady"); },
                                     [](const Leaf_source::Var& v) { return "LeafVar " + name(v.name); },
                                     [](const Leaf_source::Cell& c) { return "LeafCell " + name(c.cell); },
                                 },
                                 l.source);
    // An empty flag prints as "-", which keeps the field visible.
    out += ind + "leaf flag=" + (l.flag.empty() ? "-" : l.flag) + " value=" + l.value + " " + src + "\n";
  }
  for (const auto& [t, s] : p.sites) out += ind + "site " + site_text(s) + " at " + excerpt(t, 80) + "\n";
  for (const auto& g : p.guards)
    out += ind + "guard " + lx_text(g.e) + (g.array ? " within " + name(*g.array) : std::string(" immediate")) + "\n";
  for (const auto& [a, l] : p.arrays) out += ind + "array " + name(a) + " " + locals_text(l) + "\n";
  for (const auto& x : p.accesses)
    out += ind + "access " + name(x.array) + " " + lx_text(x.index) + (x.write ? " write" : " read") + "\n";
  // The ivdep answer is worked out here from the finished plan by plan_ivdep, so it can change in
  // the dump while every line above stays the same.
  out += ind + "ivdep " + (plan_ivdep(p) ? "true" : "false") + "\n";
  return out;
}

std::string source_text(const BcCond& c) { return bc_text(c); }

// Declared ahead because item_text and block_text call each other: a Branch, Loop or Block item
// holds further blocks.
std::string block_text(const BcBlock& b, const std::string& ind);

// Each alternative returns complete lines ending in a newline, which lets block_text join items
// without separators. Nested blocks go two spaces deeper than `ind`.
std::string item_text(const BcItem& item, const std::string& ind) {
  const std::string deeper = ind + "  ";
  return std::visit(
      overloaded{
          [&](const Bi::Skip&) { return ind + "Skip\n"; },
          [&](const Bi::RawLet& x) {
            std::string src = std::visit(
                overloaded{
                    [](const Raw_source::Expr& e) { return "Expr " + bx_text(e.e); },
                    [](const Raw_source::ArrGet& e) { return "ArrGet " + name(e.array) + " " + bx_text(e.index); },
                    [](const Raw_source::ArrLen& e) { return "ArrLen " + name(e.array); },
                },
                x.source);
            return ind + "RawLet " + name(x.binder) + " " + x.local + " " + src + "\n";
          },
          [&](const Bi::BindCond& x) { return ind + "BindCond " + name(x.binder) + " " + bc_text(x.c) + "\n"; },
          [&](const Bi::IntBirth& x) {
            return ind + "IntBirth " + name(x.cell) + " " + x.local + " " + bx_text(x.e) + "\n";
          },
          [&](const Bi::TaggedBirth& x) {
            return ind + "TaggedBirth " + name(x.cell) + " " + excerpt(x.init, 60) + "\n";
          },
          [&](const Bi::BoolBirth& x) {
            return ind + "BoolBirth " + name(x.cell) + " " + source_text(x.source) + "\n";
          },
          [&](const Bi::RawStore& x) { return ind + "RawStore " + x.local + " " + bx_text(x.e) + "\n"; },
          [&](const Bi::BoolStore& x) { return ind + "BoolStore " + x.o_name + " " + source_text(x.source) + "\n"; },
          [&](const Bi::ArrSet& x) {
            return ind + "ArrSet " + name(x.array) + " " + bx_text(x.index) + " " + bx_text(x.value) + "\n";
          },
          [&](const Bi::ArrSwap& x) {
            return ind + "ArrSwap " + name(x.array) + " " + bx_text(x.i) + " " + bx_text(x.j) + "\n";
          },
          [&](const Bi::Branch& x) {
            // The "then" and "else" labels sit one column in from Branch and their items two: with
            // an indent of 4, Branch starts after 4 spaces, the labels after 5 and the items after
            // 6.
            return ind + "Branch " + bc_text(x.c) + "\n" + ind + " then\n" + block_text(x.then_block, deeper) + ind +
                   " else\n" + block_text(x.else_block, deeper);
          },
          [&](const Bi::Loop& x) { return ind + "Loop " + bc_text(x.c) + "\n" + block_text(x.body, deeper); },
          [&](const Bi::Counted& x) { return ind + "Counted\n" + counted_text(*x.plan, deeper); },
          [&](const Bi::Block& x) { return ind + "Block\n" + block_text(x.block, deeper); },
          [&](const Bi::Tagged& x) { return ind + "Tagged " + excerpt(x.term, 60) + "\n"; },
          [&](const Bi::TaggedBind& x) {
            return ind + "TaggedBind " + name(x.binder) + " " + excerpt(x.term, 60) + "\n";
          },
      },
      item);
}

// An empty block gives an empty string, so a Branch with nothing to do on one side still shows its
// label with no line under it.
std::string block_text(const BcBlock& b, const std::string& ind) {
  std::string out;
  for (const auto& e : b.entries) out += item_text(e.item, ind);
  return out;
}


// The shadow names as the dump shows them, sorted once their renaming suffixes are gone.
std::string names_text(const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  // Stripping has to come before the sort, or the counters would decide the order. Raw "x$u8_1"
  // and "x$u9" sort as x_1, x; with both counters one higher, "x$u10" comes before "x$u9_1" and
  // the order flips to x, x_1.
  for (const auto& n : names) shown.push_back(stable_names(n));
  std::sort(shown.begin(), shown.end());
  return "[" + join(shown, " ") + "]";
}

std::string boolcond_text(const BoolCondPlan& p) {
  std::string out;
  for (const auto& [c, l] : p.raw_cells) out += "  raw_cell " + name(c) + " " + l + "\n";
  for (const auto& l : p.raw_leaves) out += "  raw_leaf " + name(l.var) + " flag=" + l.flag + " value=" + l.value + "\n";
  for (const auto& [a, l] : p.arrays) out += "  array " + name(a) + " " + locals_text(l) + "\n";
  out += "  shadows " + names_text(p.shadows) + "\n";
  out += "  unit_shadows " + names_text(p.unit_shadows) + "\n";
  out += "  cond " + bc_text(p.cond) + "\n";
  out += "  body\n" + block_text(p.body, "    ");
  // The last two lists are summed up by their length; their entries are not printed.
  out += "  prehoisted " + std::to_string(p.prehoisted.size()) + "\n";
  out += "  entry_checks " + std::to_string(p.entry_checks.size()) + "\n";
  return out;
}

// ---- walking the program -------------------------------------------------------------------

bool uses_handlers(const CoreTerm& t) {
  // Set by an effect handler or by a runConcur primitive. The answer becomes the context's
  // `handlers` fact, which walk_stmts also passes to cell_localizable.
  bool found = false;
  Binding_audit::iter_subterms(
      [&](const CoreTerm& n) {
        if (std::holds_alternative<Kind::Handle>(n->kind)) found = true;
        if (auto* p = as_prim(n); p && is_basic(p->prim, Prim::Op::runConcur)) found = true;
      },
      t);
  return found;
}

// Gives the body of a lambda that ignores its argument, or null for any other term. The pointer
// refers to a body inside the term, so the term must stay alive while it is used.
const CoreTerm* thunk_body(const CoreTerm& t) {
  auto* l = std::get_if<Kind::Lam>(&strip_ann_term(t)->kind);
  // A body that mentions its binder depends on the argument, so the lambda cannot be treated as a
  // plain delayed body.
  if (!l || C_ownership::free(l->body).count(l->binder.name)) return nullptr;
  return &l->body;
}

bool holds_bool(const CoreTerm& init) {
  // The type is looked for on the term as written, then on the term without its annotation, as
  // either node may lack one. With no type on either, the answer is false and the cell is not
  // counted as Bool.
  for (const CoreTerm& t : {init, strip_ann_term(init)}) {
    if (!t->node_type) continue;
    auto* n = std::get_if<Ty::Named>(&(*t->node_type)->desc);
    if (n && n->name.view() == "Bool") return true;
  }
  return false;
}

// Walks one function at a time and collects the dump in `out`. walk finds the loops, walk_stmts
// tracks which cells are open at each statement, and plan_loop runs both planners. `base` must be
// filled in before the first walk, since each loop plans in a copy of it.
struct Dumper {
  LoopPlanContext base;
  // Runs on across functions and also numbers the loops reported as "not two thunks".
  int loops = 0;
  std::string out;

  // Filled for each Mut cell with a Bool initial value, even one that is not opened; plan_loop
  // only looks up cells that are in its opened set.
  std::unordered_set<Sym> bool_cells;

  void plan_loop(const std::string& fn, const CoreTerm& at, const std::unordered_set<Sym>& opened,
                 const CoreTerm& cond, const CoreTerm& body) {
    out += "loop " + std::to_string(++loops) + " in " + fn + " at line " + std::to_string(at->span.start.line) + "\n";
    // A copy, so the opened cells of one loop do not carry over into the next.
    LoopPlanContext ctx = base;
    ctx.opened_cells = opened;
    std::vector<std::string> cells(opened.size());
    std::transform(opened.begin(), opened.end(), cells.begin(), name);
    // An unordered_set has no fixed iteration order, so the names are sorted to keep the output
    // repeatable.
    std::sort(cells.begin(), cells.end());
    out += "opened [" + join(cells, " ") + "]\n";
    // The Bool-condition planner gets this counter both directly and through `fresh`. If the
    // counted planner drew _t0 to _t4, the next name is _t5, even when the counted plan was
    // refused.
    int counter = 0;
    Fresh fresh = [&counter] { return "_t" + std::to_string(counter++); };
    if (auto p = counted_plan(ctx, fresh, cond, body))
      out += "counted\n" + counted_text(*p, "  ");
    else
      out += "counted: refused\n";
    // The Bool-condition planner keeps the integer cells in raw locals of its own: only the
    // Bool cells stay opened.
    ctx.opened_cells.clear();
    for (Sym c : opened)
      if (bool_cells.count(c)) ctx.opened_cells.insert(c);
    if (auto p = boolcond_plan(ctx, counter, fresh, cond, body))
      out += "boolcond\n" + boolcond_text(*p);
    else
      out += "boolcond: refused\n";
  }

  // `opened` is taken by value: a cell added here is seen by the later statements of this block
  // and whatever they contain, but not by the caller's block.
  void walk_stmts(const std::string& fn, const std::vector<CoreStmt>& stmts, std::unordered_set<Sym> opened) {
    for (size_t i = 0; i < stmts.size(); ++i) {
      const CoreStmt& st = stmts[i];
      if (auto* b = std::get_if<Stmt::Bind>(&st)) {
        // Walked before the cell is added, so a loop inside the initial value does not see the
        // cell being born.
        walk(fn, b->term, opened);
        auto* v = std::get_if<Pat::Var>(&b->pattern->desc);
        auto* p = as_prim(strip_ann_term(b->term));
        if (v && p && is_mut_op(p->prim, "newRef") && p->args.size() == 1 &&
            Binder_origin::var_of_mut_cell(v->binder.name.view())) {
          // Only the statements after the binding are handed over, because they are where the new
          // cell is in scope.
          std::vector<CoreStmt> rest(stmts.begin() + long(i) + 1, stmts.end());
          if (cell_localizable(base.handlers, base.run_case, v->binder.name, rest)) opened.insert(v->binder.name);
          if (holds_bool(p->args[0])) bool_cells.insert(v->binder.name);
        }
      } else if (auto* l = std::get_if<Stmt::LetStmt>(&st)) {
        walk(fn, l->term, opened);
      } else {
        // The last alternative is taken without a test; std::get throws if a further statement
        // kind is ever added.
        walk(fn, std::get<Stmt::Line>(st).term, opened);
      }
    }
  }

  void walk(const std::string& fn, const CoreTerm& t, const std::unordered_set<Sym>& opened) {
    // A block must go through walk_stmts and stop there; a plain descent into its subterms would
    // miss the cells its statements open.
    if (auto* d = std::get_if<Kind::Do>(&t->kind)) return walk_stmts(fn, d->stmts, opened);
    if (auto* p = as_prim(t); p && is_basic(p->prim, Prim::Op::loopWhile) && p->args.size() == 2) {
      const CoreTerm* c = thunk_body(p->args[0]);
      const CoreTerm* b = thunk_body(p->args[1]);
      if (c && b) {
        plan_loop(fn, t, opened, *c, *b);
      } else {
        out += "loop " + std::to_string(++loops) + " in " + fn + ": not two thunks\n";
      }
    }
    // The descent goes on into the loop just planned, so an outer loop is numbered before the
    // loops inside it, and cells born in its body are opened when the walk reaches that block.
    Core::iter_subterms([&](const CoreTerm& s) { walk(fn, s, opened); }, t);
  }
};

int dump(bool rc, bool int_lanes, const std::string& file) {
  auto ready = Tool_env::prepare("loop-plan-dump", file);
  if (!ready) return 2;
  auto& [env, text] = *ready;
  Pipeline::Compile_settings settings;
  // Optimisation is off in this call; the C chain is applied below to the program it returns.
  settings.optimize = false;
  Pipeline::CompileResult result = Pipeline::compile_program(env, file, text, settings);
  if (!result.ok()) {
    print_diagnostics(result.error());
    return 1;
  }
  Backend_chains::C_options options;
  options.lazy_spec = false;
  CoreTerm program = Backend_chains::c(result.value().program, options);
  // Analysed after the chain, so the facts describe the terms the planners see. The context keeps
  // only a pointer, so by_need has to outlive the Dumper.
  AnalysisCtx by_need = Binding_audit::analyze(&result.value().data_env, program);

  Dumper d;
  LoopPlanContext& ctx = d.base;
  for (const CoreBinding& b : Binding_audit::all_top_bindings(program)) {
    ctx.top_defs.emplace(b.name, b.rhs);
    // A binding of arity 0 gets no entry, while top_defs holds it all the same.
    if (int n = C_ownership::arity_of(b.rhs); n > 0) ctx.top_arity.emplace(b.name, n);
  }
  ctx.int_array_lanes = int_lanes;
  ctx.debug = std::getenv("ZORV_C_DEBUG_LOOPS") != nullptr;
  ctx.handlers = uses_handlers(program);
  // Only the variable's presence counts: setting it to an empty string also turns run_case off.
  ctx.run_case = std::getenv("ZORV_C_NO_RUN_CASE") == nullptr;
  ctx.by_need = &by_need;
  ctx.borrow_args = rc;
  // These pointers lead into `program`, which must stay in place until the walk is done. The
  // context above covers all top-level bindings, but only these are walked.
  std::vector<const CoreBinding*> fns = own_bindings(program);
  if (rc) {
    for (auto& [f, modes] : param_modes(fns)) ctx.param_owned.insert(f, modes);
  }
  for (const CoreBinding* b : fns) d.walk(name(b->name), b->rhs, {});
  // Printed in one go at the end, so a failure while planning leaves no partial dump on standard
  // output.
  std::cout << stable_names(d.out);
  return 0;
}

int usage() {
  std::cerr << "usage: loop-plan-dump [--rc] [--no-int-lanes] FILE\n";
  return 2;
}

}  // namespace

ZORV_TOOL_MAIN("loop-plan-dump", argc, argv) {
  bool rc = false;
  bool int_lanes = true;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    // An empty argument passes as a file name but leaves `file` empty, so it ends in the usage
    // message unless a real name follows.
    const std::string a = argv[i];
    if (a == "--rc") rc = true;
    else if (a == "--no-int-lanes") int_lanes = false;
    else if (a[0] != '-' && file.empty()) file = a;
    else return usage();
  }
  if (file.empty()) return usage();
  return Desugar_pipeline::run_tool("loop-plan-dump", [&] { return dump(rc, int_lanes, file); });
}

}  // namespace loop_plan_dump_tool
