// Definition facts of a set of source files, read without type checking (so an unfinished or
// ill-typed program still answers), and the checks of the structural instructions on them:
// direct recursion, call cycles, auxiliaries, patterns, equation counts, used and forbidden
// names.
#pragma once

#include <functional>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/result.h"
#include "surface/surface.h"
#include "syntax_def/syntax_def.h"
#include "teaching/consignes_banque.h"

namespace zorv::Consignes {

struct DefFacts {
  std::string name;
  std::string file;
  int32_t line = 0;
  bool has_signature = false;
  int equation_count = 0;
  std::vector<std::vector<SurfacePattern>> equation_patterns;
  std::vector<std::optional<std::string>> signature_params;
  std::vector<std::string> uses;             // sorted, each once
  std::vector<std::string> local_operators;  // sorted, each once
  bool has_hole = false;
  bool has_spec = false;
  bool uses_case = false;
  std::vector<std::string> local_helpers;  // sorted, each once
};

struct ProgramFacts {
  std::vector<DefFacts> defs;
  std::vector<std::pair<std::string, std::string>> modules;  // (file, module)
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> imports;
  std::vector<std::string> failed_files;
  // Lookups by name, by (name, file), by module and by file, built by `facts` (`reindex`):
  // the checks follow chains of calls without rescanning the lists. Unbuilt, lookups scan.
  struct Index {
    bool built = false;
    std::unordered_map<std::string, size_t> first_by_name;
    std::unordered_map<std::string, std::vector<size_t>> all_by_name;
    std::unordered_map<std::string, size_t> by_key;  // name, NUL, file
    std::unordered_map<std::string, std::string> module_file;
    std::unordered_map<std::string, size_t> import_pairs;
  } index;
};

struct Exploration {
  std::vector<const DefFacts*> reached;  // visiting order, the start first
  std::vector<std::string> cross_file;   // sorted, each once
  std::vector<std::string> unattributable;
};

// Outcome of one instruction.
struct No_self_call {};
struct No_pattern {};
struct Clause_report {};
struct Cycle_via {
  std::vector<std::string> names;
};
struct Clause_count_found {
  int n = 0;
};
struct Missing {
  std::vector<std::string> names;
};
struct Present {
  std::vector<std::string> names;
};
struct Helper_calls {
  std::vector<std::string> names;
};
using Witness = std::variant<No_self_call, No_pattern, Clause_report, Cycle_via, Clause_count_found, Missing, Present,
                             Helper_calls>;

struct No_reason {};
struct Infix {
  std::vector<std::string> names;
};
struct Out_of_file {
  std::vector<std::string> names;
};
struct Unreadable {
  std::vector<std::string> files;
};
using Reason = std::variant<No_reason, Infix, Out_of_file, Unreadable>;

struct Respected {};
struct Waiting {};
struct Not_respected {
  Witness witness;
};
struct Undetermined {
  Reason reason;
};
using Outcome = std::variant<Respected, Waiting, Not_respected, Undetermined>;

ProgramFacts facts(const std::shared_ptr<const Syntax_def>& syntax,
                   const std::vector<std::pair<std::string, std::string>>& files);
// Builds the lookups of `facts` again after the lists were changed by hand.
void reindex(ProgramFacts& f);
const std::vector<DefFacts>& defs(const ProgramFacts& f);
const std::vector<std::string>& failed_files(const ProgramFacts& f);
const DefFacts* find_def(const ProgramFacts& f, const std::string& name);
bool unfinished(const DefFacts& d);
const DefFacts* resolve_use(const ProgramFacts& f, const DefFacts& user, const std::string& name);
bool use_is(const ProgramFacts& f, const DefFacts& user, const DefFacts& target, const std::string& name);
std::vector<std::string> cross_file_names(const ProgramFacts& f, const DefFacts& d);
Exploration explore(const ProgramFacts& f, const std::function<bool(const DefFacts&)>& enter, const DefFacts& start);
std::optional<std::vector<std::string>> find_cycle(const ProgramFacts& f, bool loose, const DefFacts& start);

// Looking through parentheses and annotations, whether the expression is a lambda.
bool is_lambda(const SurfaceExpr& e);

std::string base_name(const std::string& name);
std::optional<std::string> module_of_qualified(const std::string& name);

// The outcome of one structural instruction for the function, or the error text when no
// file read defines it.
Result<Outcome, std::string> run(const ProgramFacts& f, const std::string& fn, const Consignes_banque::StructuralCheck& check);

}  // namespace zorv::Consignes
