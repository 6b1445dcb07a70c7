// cmatch-dump [--rc] FILE: FILE compiled against the Prelude found on disk and put through
// the C generator's chain of optimisations, then, for every top-level function of its own
// layer: its arity, which parameters arrive evaluated (param_whnf) and the variables its
// body consumes (owned_vars, with the parameter modes of all those functions iterated to a
// fixed point); and for every Case and CaseMulti of its body in program order: the decision
// tree (or FALLBACK and the arm-by-arm tests), a two-arm Bool match recognised as an if,
// and each arm's clause plan with its destructuring text (under reference counting with
// --rc). Renaming suffixes are left out of names. C variables are named from a counter; a selected arm is written LEAF(n). The C
// lines are "tree: ", "match: " and "destructure: ". When FILE does not compile: its errors
// as "CODE key LINE:COL". Exit status: 0 when FILE compiles, 1 when it does not, 2 on bad
// usage or an unreadable file, 70 on an internal failure.
#include <iostream>
#include <map>
#include <string>

#include "c_backend/c_emit.h"
#include "c_backend/c_match.h"
#include "c_backend/c_ownership.h"
#include "desugar_pipeline.h"
#include "multi_program.h"
#include "optimiser/backend_chains.h"
#include "optimiser/fuse_general.h"
#include "pipeline/compile.h"
#include "support/failure.h"
#include "dump_common.h"
#include "tool_env.h"

namespace cmatch_dump_tool {

namespace {

using namespace zorv;
using namespace zorv::C_dump_common;
using namespace zorv::C_match;

std::string occ_text(const Occurrence& o) {
  std::string s = std::to_string(o.root) + ":[";
  for (size_t i = 0; i < o.path.size(); ++i) s += (i ? "," : "") + std::to_string(o.path[i]);
  return s + "]";
}

std::string plan_text(const ClausePlan& p) {
  switch (p.kind) {
    case ClausePlan::Kind::Skip:
      return "DSkip";
    case ClausePlan::Kind::Bind:
      return "DBind(" + p.name + " " + occ_text(p.occ) + ")";
    case ClausePlan::Kind::Con: {
      std::string s = "DCon(" + occ_text(p.occ) + " " + std::string(p.key.view()) + " " + std::to_string(p.arity) + " [";
      for (size_t i = 0; i < p.subs.size(); ++i) s += (i ? " " : "") + plan_text(p.subs[i]);
      return s + "])";
    }
  }
  return {};
}

std::string set_text(const NameSet& s) {
  std::string out = "{";
  for (Sym x : s) out += (out.size() > 1 ? "," : "") + std::string(x.view());
  return out + "}";
}

struct Dumper {
  bool rc;
  HeapCons heap;
  int counter = 0;
  int cases = 0;
  std::string out;

  std::string fresh() { return "v" + std::to_string(counter++); }

  // One match: its scrutinee count and, per arm, its patterns (one per scrutinee) and body.
  void dump_match(const std::string& fn, size_t scrutinees,
                  const std::vector<std::pair<std::vector<CorePattern>, CoreTerm>>& arms,
                  const std::vector<CaseArm>* single) {
    out += "case " + std::to_string(++cases) + " in " + fn + ": " + std::to_string(arms.size()) + " arms\n";
    if (single)
      if (auto b = bool_if(*single)) {
        size_t then_arm = b->first == (*single)[0].body ? 0 : 1;
        out += "bool-if: then arm " + std::to_string(then_arm) + "\n";
      }
    std::vector<std::pair<int, std::string>> roots;
    for (size_t j = 0; j < scrutinees; ++j) roots.emplace_back(static_cast<int>(j), "s" + std::to_string(j));
    std::vector<MatchRow> rows;
    bool eligible = true;
    std::vector<NameSet> used;
    std::vector<std::optional<ClausePlan>> plans;
    for (size_t i = 0; i < arms.size(); ++i) {
      MatchRow r{{}, static_cast<int>(i)};
      for (size_t j = 0; j < scrutinees; ++j) {
        r.patterns.emplace_back(Occurrence{static_cast<int>(j), {}}, arms[i].first[j]);
        eligible = eligible && pat_tree_eligible(arms[i].first[j]);
      }
      rows.push_back(std::move(r));
      used.push_back(C_ownership::free(arms[i].second));
    }
    std::map<int, std::string> destructures;
    auto destructure_at = [&](const ReadOcc& read, const TestedOf& tested, int arm) {
      if (destructures.count(arm)) return;
      std::string text;
      for (size_t j = 0; j < scrutinees; ++j) {
        auto plan = clause_plan(static_cast<int>(j), arms[static_cast<size_t>(arm)].first[j], used[static_cast<size_t>(arm)]);
        if (!plan) {
          text += "/*no plan*/";
          continue;
        }
        Destructure_host h;
        h.fresh = [this] { return fresh(); };
        h.rc = rc;
        h.read_occ = read;
        h.tested_of = tested;
        text += emit_destructure(h, "s" + std::to_string(j), *plan).text;
      }
      destructures[arm] = text;
    };
    std::string tree;
    if (eligible) {
      Tree_host t;
      t.fresh = [this] { return fresh(); };
      t.heap_cons = &heap;
      t.own_roots = rc;
      t.leaf = [&](const ReadOcc& read, const TestedOf& tested, int arm) {
        destructure_at(read, tested, arm);
        return "LEAF(" + std::to_string(arm) + ");";
      };
      try {
        tree = cc_match_tree(t, roots, rows);
      } catch (const Plan_fallback&) {
        tree.clear();
      }
    }
    if (!tree.empty()) {
      out += "tree: " + tree + "\n";
    } else {
      out += "FALLBACK\n";
      for (size_t i = 0; i < arms.size(); ++i) {
        std::string k = "LEAF(" + std::to_string(i) + ");";
        for (size_t j = scrutinees; j-- > 0;)
          k = match_pat([this] { return fresh(); }, heap, "s" + std::to_string(j), arms[i].first[j], k);
        out += "match: " + k + fail_else(rc, {}) + "\n";
      }
    }
    for (size_t i = 0; i < arms.size(); ++i) {
      std::string plan;
      for (size_t j = 0; j < scrutinees; ++j) {
        auto p = clause_plan(static_cast<int>(j), arms[i].first[j], used[i]);
        plan += (j ? " " : "") + (p ? plan_text(*p) : std::string("none"));
      }
      out += "arm " + std::to_string(i) + " plan: " + plan + "\n";
      auto d = destructures.find(static_cast<int>(i));
      if (d != destructures.end()) out += "destructure: " + d->second + "\n";
    }
  }

  void walk(const std::string& fn, const CoreTerm& t) {
    if (auto* c = std::get_if<Kind::Case>(&t->kind)) {
      std::vector<std::pair<std::vector<CorePattern>, CoreTerm>> arms;
      for (const auto& a : c->arms) arms.push_back({{a.pattern}, a.body});
      dump_match(fn, 1, arms, &c->arms);
    } else if (auto* m = std::get_if<Kind::CaseMulti>(&t->kind)) {
      std::vector<std::pair<std::vector<CorePattern>, CoreTerm>> arms;
      for (const auto& r : m->rows) arms.push_back({r.patterns, r.body});
      dump_match(fn, m->scrutinees.size(), arms, nullptr);
    }
    Core::iter_subterms([&](const CoreTerm& s) { walk(fn, s); }, t);
  }
};

int dump(bool rc, const std::string& file) {
  auto ready = Tool_env::prepare("cmatch-dump", file);
  if (!ready) return 2;
  auto& [env, text] = *ready;
  // The program is compiled as `build-c` compiles it (the middle end's passes read the target).
  Fuse_general::settings().backend_target = rc ? 3 : 2;
  Pipeline::CompileResult result = Pipeline::compile_program(env, file, text, Pipeline::Compile_settings{});
  if (!result.ok()) {
    print_diagnostics(result.error());
    return 1;
  }
  CoreTerm program = Backend_chains::c(result.value().program, {});
  Dumper d{rc, {}, 0, 0, {}};
  for (const auto& [key, info] : result.value().data_env.constructors_by_key)
    if (!info.fields.empty() || !info.constraints.empty()) d.heap.insert(key);
  std::vector<const CoreBinding*> fns = own_bindings(program);
  std::map<Sym, NameSet> owned;
  param_modes(fns, &owned);
  for (const CoreBinding* b : fns) {
    std::string whnf;
    for (bool w : C_ownership::param_whnf(b->rhs)) whnf += w ? '1' : '0';
    d.out += "fn " + std::string(b->name.view()) + " arity " + std::to_string(C_ownership::arity_of(b->rhs)) +
             " param_whnf [" + whnf + "] owned_vars " + set_text(owned[b->name]) + "\n";
    d.walk(std::string(b->name.view()), b->rhs);
  }
  std::cout << stable_names(d.out);
  return 0;
}

int usage() {
  std::cerr << "usage: cmatch-dump [--rc] FILE\n";
  return 2;
}

}  // namespace

ZORV_TOOL_MAIN("cmatch-dump", argc, argv) {
  bool rc = false;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rc") rc = true;
    else if (a[0] != '-' && file.empty()) file = a;
    else return usage();
  }
  if (file.empty()) return usage();
  return Desugar_pipeline::run_tool("cmatch-dump", [&] { return dump(rc, file); });
}

}  // namespace cmatch_dump_tool
