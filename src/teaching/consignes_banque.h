// The teacher's instructions: the small language of one instruction line, the fixed table of
// instructions the tools know how to check, and the `[consignes]` section of zorv.toml. Pure
// string functions: nothing is printed, read from disk or kept. Error texts are fixed French
// texts for the teacher.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/result.h"

namespace zorv::Consignes_banque {

struct Bank {
  std::string key;  // canonical, never an alias
  std::vector<std::string> args;
  friend bool operator==(const Bank&, const Bank&) = default;
};
struct Lifted {
  std::string key;  // canonical
  friend bool operator==(const Lifted&, const Lifted&) = default;
};
struct Free {
  std::string text;
  friend bool operator==(const Free&, const Free&) = default;
};
using Instruction = std::variant<Bank, Lifted, Free>;

enum class ArgKind { No_argument, Positive_int, Function_names };

// What `Consignes::run` checks on the program's facts.
struct Recursive {};
struct Not_recursive {};
struct No_helpers {};
struct Pattern_matching {};
struct Clause_count {
  int n = 1;
};
struct Use {
  std::vector<std::string> names;
};
struct Without {
  std::vector<std::string> names;
};
using StructuralCheck = std::variant<Recursive, Not_recursive, No_helpers, Pattern_matching, Clause_count, Use, Without>;

struct Structural {
  StructuralCheck check;
};
struct Clauses {};
struct Manual {};
using CheckFamily = std::variant<Structural, Clauses, Manual>;

struct BankEntry {
  std::string key;
  std::vector<std::string> aliases;
  ArgKind arg = ArgKind::No_argument;
};

struct AssembledInstructions {
  std::vector<std::pair<bool, Instruction>> items;  // (own, instruction)
  std::vector<std::pair<bool, std::string>> lifted;  // (own, key); own is always false
  std::vector<std::string> unmatched_lifts;
};

enum class DisplayMode { Discret, Complet };

struct ConsignesSection {
  std::optional<std::string> defaut;
  std::optional<std::string> affichage;
};

// The nine entries, in the order every list of keys is shown in.
const std::vector<BankEntry>& table();
const std::vector<std::string>& lift_words();

Result<Instruction, std::string> parse_line(std::string_view line);
// The first entry whose key is the word or whose aliases hold it (exact match).
std::optional<BankEntry> find_entry(std::string_view word);
std::string served_keys();
CheckFamily check_of(const std::string& key, const std::vector<std::string>& args);
// "bank_" and the key, every "-" turned into "_": the catalogue variant of its display text.
std::string variant_of_key(const std::string& key);
AssembledInstructions assemble(const std::vector<Instruction>& defaults, const std::vector<Instruction>& own);

Result<ConsignesSection, std::string> scan_section(std::string_view manifest);
Result<std::vector<std::string>, std::string> raw_defaults(std::string_view manifest);
// Strict: the first unreadable default (or a lift) is the error.
Result<std::vector<Instruction>, std::string> defaults_of_manifest(std::string_view manifest);
// Tolerant: (readable defaults, rejected raw strings).
std::pair<std::vector<Instruction>, std::vector<std::string>> defaults_of_manifest_tolerant(std::string_view manifest);
std::optional<DisplayMode> affichage_of_string(std::string_view word);
Result<DisplayMode, std::string> affichage_of_manifest(std::string_view manifest);
DisplayMode affichage_of_manifest_tolerant(std::string_view manifest);

// Word functions.
std::string strip_comment(std::string_view line);
std::vector<std::string> split_args(std::string_view text);
bool looks_like_name(std::string_view word);
bool is_int(std::string_view word);
std::string cut_hash(std::string_view line);
std::vector<std::string> quoted_strings(std::string_view text);

}  // namespace zorv::Consignes_banque
