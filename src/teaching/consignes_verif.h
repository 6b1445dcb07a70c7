// The verdict sheet of one function: each instruction's status (by hand, held back by the
// gate, evaluated on the facts, judged from the clause analysis, unreadable) and its lines,
// rendered through the catalogue (code Q0002, detail full) with built-in English texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "clauses/clause_analysis.h"
#include "errors/catalog.h"
#include "teaching/consignes.h"
#include "teaching/consignes_banque.h"
#include "teaching/consignes_gate.h"

namespace zorv::Consignes_verif {

using Consignes_banque::Instruction;
using Consignes_gate::Gate;

// (function, line, text) of one line of a function's `consignes` section.
struct InstructionLine {
  std::string fn;
  int32_t line = 0;
  std::string text;
};

struct A_verifier {};
struct Porte {};
struct Clauses_indisponible {};
struct Evalue {
  Consignes::Outcome outcome;
};
struct Clause_verdict {
  std::shared_ptr<const Clauses::ClauseFnResult> result;
  Consignes::Outcome outcome;
};
struct Inconnue {
  std::string raw;
};
using Statut = std::variant<A_verifier, Porte, Clauses_indisponible, Evalue, Clause_verdict, Inconnue>;

struct VerdictItem {
  bool own = false;
  Instruction instruction;
  Statut statut;
};

struct FunctionVerdicts {
  std::string name;
  Gate gate;
  std::vector<VerdictItem> items;
  std::vector<std::pair<bool, std::string>> lifted;
  std::vector<std::string> unmatched_lifts;
  std::vector<std::string> rejected_defaults;
};

enum class Etat { Non_respectee, Respectee, Neutre, Levee };

struct Ligne {
  std::string text;
  Etat etat = Etat::Neutre;
  bool sub = false;
};

using Clause_thunk = std::function<std::optional<Clauses::ClauseFnResult>()>;
using Decorator = std::function<std::string(const std::string&)>;

FunctionVerdicts pour_fonction(const Consignes::ProgramFacts& facts, const std::optional<std::string>& manifest,
                               const std::vector<InstructionLine>& lines, const Gate& gate, const Clause_thunk& clauses,
                               const std::string& fn);
std::vector<Ligne> render_lignes(const Decorator& decorate, const errors::Catalog& catalog, const FunctionVerdicts& v);
std::vector<std::string> textes(const std::vector<Ligne>& lignes);
std::string render_item(const errors::Catalog& catalog, const Instruction& instruction);
bool visible_au_geste(Consignes_banque::DisplayMode mode, const Gate& gate, const VerdictItem& item);
std::vector<std::string> render_rappel(const errors::Catalog& catalog, const std::vector<Instruction>& instructions);

bool gate_ouverte(const Gate& gate);
int fn_clause_count(const Clauses::ClauseFnResult& r);
std::optional<Consignes::Outcome> outcome_of_clauses(const Clauses::ClauseFnResult& r);
bool clauses_sans_objet(const Clauses::ClauseFnResult& r);
Etat etat_of_outcome(const Consignes::Outcome& o);
// (mark, detail)
std::pair<std::string, std::string> render_outcome(const errors::Catalog& catalog, const std::string& fn,
                                                   const Consignes::Outcome& o);
std::string render_witness(const errors::Catalog& catalog, const std::string& fn, const Consignes::Witness& w);
std::string render_reason(const errors::Catalog& catalog, const Consignes::Reason& r);
// The catalogue's template of the variant under Q0002 at detail full, else the built-in text;
// filled with the slots.
std::string tpl(const errors::Catalog& catalog, const std::string& key, const Slots& slots, const std::string& builtin);
// The template of `key` + "_one" when the count is 1, else that of `key`.
std::string tpl_count(const errors::Catalog& catalog, const std::string& key, size_t count, const Slots& slots,
                      const std::string& builtin_one, const std::string& builtin);
// A heading line's text: the name and a colon, spaced as the language writes it.
std::string heading(const errors::Catalog& catalog, const std::string& name);
std::string join_names(const std::vector<std::string>& names);
Ligne ln(Etat etat, std::string text, bool sub = false);

}  // namespace zorv::Consignes_verif
