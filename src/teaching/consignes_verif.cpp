// Verdict sheets: statuses of a function's instructions and their rendered lines.
#include "teaching/consignes_verif.h"

#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Consignes_verif {

namespace B = Consignes_banque;
namespace C = Consignes;
namespace G = Consignes_gate;

// The built-in text is a template too: its marks are filled from the same slots as the
// catalogue's, so both must use the same slot names.
std::string tpl(const errors::Catalog& catalog, const std::string& key, const Slots& slots, const std::string& builtin) {
  const auto found = errors::Catalog::lookup_template(catalog, "Q0002", key, errors::DetailLevel::Full);
  return errors::Catalog::interpolate(found ? *found : builtin, slots);
}

// A count of 0 takes the plural form, like 2 or more. When the catalogue lacks the "_one" key, the
// text falls back to builtin_one and not to the catalogue's plural.
std::string tpl_count(const errors::Catalog& catalog, const std::string& key, size_t count, const Slots& slots,
                      const std::string& builtin_one, const std::string& builtin) {
  return count == 1 ? tpl(catalog, key + "_one", slots, builtin_one) : tpl(catalog, key, slots, builtin);
}

std::string heading(const errors::Catalog& catalog, const std::string& name) {
  return tpl(catalog, "hd_section", {{"name", name}}, "{name}:");
}

// The names "a" and "b" give "a, b"; an empty list gives an empty string.
std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

Ligne ln(Etat etat, std::string text, bool sub) { return Ligne{std::move(text), etat, sub}; }

// A function without tests counts as open here, so its instructions are still checked. Only
// failing or pending tests hold the checks back. visible_au_geste is stricter and wants Open
// itself.
bool gate_ouverte(const Gate& gate) {
  return std::holds_alternative<G::No_tests>(gate) || std::holds_alternative<G::Open>(gate);
}

int fn_clause_count(const Clauses::ClauseFnResult& r) { return static_cast<int>(r.fn.equations.size()); }

// With fewer than two clauses there is no pair to compare, so the instruction has no object. This
// is the same limit as the equation_count test in statut_of.
bool clauses_sans_objet(const Clauses::ClauseFnResult& r) { return fn_clause_count(r) < 2; }

// Disjoint and independent clauses both count as respected. The two other outcomes carry an empty
// witness or reason on purpose: their explanation comes from the clause report that render_lignes
// prints below the row.
std::optional<C::Outcome> outcome_of_clauses(const Clauses::ClauseFnResult& r) {
  using V = Clauses::FnVerdict;
  switch (r.verdict) {
    case V::AllDisjoint:
    case V::Independent:
      return C::Outcome{C::Respected{}};
    case V::NotIndependent:
      return C::Outcome{C::Not_respected{C::Clause_report{}}};
    case V::Undetermined:
    case V::NotApplicable:
      return C::Outcome{C::Undetermined{C::No_reason{}}};
  }
  // Reached only for a verdict that the switch does not list. There is no default case, so a
  // compiler can warn when a new enumerator is left out.
  return std::nullopt;
}

// Waiting and undetermined are neutral because neither says whether the instruction is followed.
// Each alternative is named without a catch-all, so adding one to Outcome stops the build until it
// gets a state here.
Etat etat_of_outcome(const C::Outcome& o) {
  return std::visit(overloaded{
                        [](const C::Respected&) { return Etat::Respectee; },
                        [](const C::Waiting&) { return Etat::Neutre; },
                        [](const C::Not_respected&) { return Etat::Non_respectee; },
                        [](const C::Undetermined&) { return Etat::Neutre; },
                    },
                    o);
}

// An empty string means there is nothing to add, and render_outcome then returns the mark without
// a detail. Clause_report uses this because its details are printed elsewhere.
std::string render_witness(const errors::Catalog& catalog, const std::string& fn, const C::Witness& w) {
  return std::visit(
      overloaded{
          [&](const C::No_self_call&) { return tpl(catalog, "w_no_self_call", {{"fn", fn}}, "no call to {fn}"); },
          [&](const C::No_pattern&) { return tpl(catalog, "w_no_pattern", {}, "no pattern, no case"); },
          [&](const C::Clause_report&) { return std::string(); },
          [&](const C::Cycle_via& c) {
            // Fewer than two names means direct recursion. Otherwise the path is closed by adding
            // the function at the end: names f and g with fn f give "f → g → f".
            if (c.names.size() < 2) return tpl(catalog, "w_self_call", {{"fn", fn}}, "{fn} calls itself");
            std::string path;
            for (const auto& n : c.names) path += n + " → ";
            path += fn;
            return tpl(catalog, "w_cycle_via", {{"path", path}}, "cycle: {path}");
          },
          [&](const C::Clause_count_found& c) {
            // With the built-in texts, 1 gives "1 clause" and 3 gives "3 clauses".
            return tpl_count(catalog, "w_clause_count", size_t(c.n), {{"n", std::to_string(c.n)}}, "{n} clause",
                             "{n} clauses");
          },
          [&](const C::Missing& m) {
            // The built-in English is the same for one name and for several, but the two keys let
            // a catalogue make the words agree in number.
            return tpl_count(catalog, "w_missing", m.names.size(), {{"names", join_names(m.names)}}, "{names} missing",
                             "{names} missing");
          },
          [&](const C::Present& p) {
            return tpl_count(catalog, "w_present", p.names.size(), {{"names", join_names(p.names)}}, "{names} present",
                             "{names} present");
          },
          [&](const C::Helper_calls& h) {
            return tpl(catalog, "w_helper_calls", {{"names", join_names(h.names)}}, "helpers: {names}");
          },
      },
      w);
}

// As with witnesses, an empty string tells render_outcome to show the mark alone.
std::string render_reason(const errors::Catalog& catalog, const C::Reason& r) {
  return std::visit(overloaded{
                        [&](const C::No_reason&) { return std::string(); },
                        [&](const C::Infix& i) {
                          return tpl(catalog, "r_infix", {{"names", join_names(i.names)}}, "cannot attribute {names}");
                        },
                        [&](const C::Out_of_file& o) {
                          return tpl_count(catalog, "r_hors_fichier", o.names.size(),
                                           {{"names", join_names(o.names)}}, "{names} defined in another file",
                                           "{names} defined in another file");
                        },
                        [&](const C::Unreadable& u) {
                          return tpl(catalog, "r_illisible", {{"files", join_names(u.files)}}, "unreadable: {files}");
                        },
                    },
                    r);
}

// Builds the detail in two layers: the witness or reason is rendered first, then placed in the
// sentence for the status. With the built-in texts, a one-name cycle on f gives "✘" and "not
// followed — f calls itself". An empty inner text skips the outer sentence, so no dangling dash is
// left.
std::pair<std::string, std::string> render_outcome(const errors::Catalog& catalog, const std::string& fn,
                                                   const C::Outcome& o) {
  return std::visit(overloaded{
                        [&](const C::Respected&) { return std::pair<std::string, std::string>("✔", ""); },
                        [&](const C::Waiting&) {
                          return std::pair<std::string, std::string>("⏳", tpl(catalog, "st_porte", {}, "waiting"));
                        },
                        [&](const C::Not_respected& n) {
                          const std::string w = render_witness(catalog, fn, n.witness);
                          return std::pair<std::string, std::string>(
                              "✘", w.empty() ? "" : tpl(catalog, "st_non_respectee", {{"witness", w}},
                                                        "not followed — {witness}"));
                        },
                        [&](const C::Undetermined& u) {
                          const std::string r = render_reason(catalog, u.reason);
                          return std::pair<std::string, std::string>(
                              "?", r.empty() ? "" : tpl(catalog, "st_indeterminee", {{"reason", r}},
                                                        "undetermined — {reason}"));
                        },
                    },
                    o);
}

namespace {

// The blank before the arguments goes with them: an instruction without any ends at its key.
std::string bank_text(const errors::Catalog& catalog, const std::string& key, const Slots& slots) {
  // The built-in form can put {names} and {n} side by side because callers pass both slots and
  // fill at most one.
  std::string text = tpl(catalog, B::variant_of_key(key), slots, "@" + key + " {names}{n}");
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A lifted default is named by its instruction without arguments ("@no-helpers"), the slots
// of the display text left empty and its trailing blanks dropped.
std::string lifted_text(const errors::Catalog& catalog, const std::string& key) {
  std::string consigne = bank_text(catalog, key, {{"n", ""}, {"names", ""}});
  return tpl(catalog, "st_levee", {{"consigne", consigne}}, "lifted: {consigne}");
}

std::string inconnue_text(const errors::Catalog& catalog, const std::string& raw) {
  return tpl(catalog, "st_inconnue", {{"raw", raw}}, "unknown: {raw}");
}

}  // namespace

std::string render_item(const errors::Catalog& catalog, const Instruction& instruction) {
  return std::visit(overloaded{
                        [&](const B::Bank& b) {
                          // Only this key shows a number, and a missing argument is shown as 1:
                          // with the built-in text, the argument "3" gives "@clauses 3" and no
                          // argument gives "@clauses 1". The other keys list their arguments as
                          // names.
                          if (b.key == "clauses")
                            return bank_text(catalog, b.key, {{"n", b.args.empty() ? "1" : b.args[0]}, {"names", ""}});
                          return bank_text(catalog, b.key, {{"names", join_names(b.args)}, {"n", ""}});
                        },
                        [&](const B::Lifted& l) { return lifted_text(catalog, l.key); },
                        [&](const B::Free& f) { return f.text; },
                    },
                    instruction);
}

namespace {

// The status of one assembled instruction; none when it yields no row.
std::optional<Statut> statut_of(const C::ProgramFacts& facts, const std::string& fn, const Gate& gate,
                                const std::function<const std::optional<Clauses::ClauseFnResult>&()>& clause,
                                const Instruction& instruction) {
  // Lifted defaults get their rows from the sheet's own lifted list, so a status here would show
  // them twice. Free text has no automatic check and is left to the reader whatever the gate says.
  if (std::holds_alternative<B::Lifted>(instruction)) return std::nullopt;
  if (std::holds_alternative<B::Free>(instruction)) return Statut{A_verifier{}};
  // The two returns above leave Bank as the only alternative, which std::get relies on: it throws
  // on another one.
  const auto& bank = std::get<B::Bank>(instruction);
  const B::CheckFamily family = B::check_of(bank.key, bank.args);
  return std::visit(
      overloaded{
          [&](const B::Manual&) -> std::optional<Statut> { return Statut{A_verifier{}}; },
          [&](const B::Clauses&) -> std::optional<Statut> {
            const C::DefFacts* d = C::find_def(facts, fn);
            // Comes before the gate, so a function with a single equation gets no row even while
            // its tests fail, and no analysis is started for it. When the definition is not found,
            // the analysis decides.
            if (d && d->equation_count <= 1) return std::nullopt;
            // The gate must be tested before clause() is called: the analysis compiles the file,
            // which would be wasted while the row can only say that it is waiting.
            if (!gate_ouverte(gate)) return Statut{Porte{}};
            const auto& r = clause();
            if (!r) return Statut{Clauses_indisponible{}};
            // The analysis has its own clause count, which also covers a definition that find_def
            // did not find.
            if (clauses_sans_objet(*r)) return std::nullopt;
            auto outcome = outcome_of_clauses(*r);
            // The result is copied out of the cache, because the cache is local to pour_fonction
            // and the returned sheet outlives it.
            return Statut{Clause_verdict{std::make_shared<const Clauses::ClauseFnResult>(*r), *outcome}};
          },
          [&](const B::Structural& s) -> std::optional<Statut> {
            if (!gate_ouverte(gate)) return Statut{Porte{}};
            auto outcome = C::run(facts, fn, s.check);
            // A check that fails to run still gives a row, marked undetermined, so the instruction
            // does not vanish from the sheet.
            if (!outcome.ok()) return Statut{Evalue{C::Undetermined{C::Unreadable{}}}};
            return Statut{Evalue{outcome.value()}};
          },
      },
      family);
}

}  // namespace

// Builds the sheet in steps: read the project defaults and the function's lines, assemble them,
// give each assembled instruction a status, then add the lines that could not be read. All of
// `lines` is taken as belonging to the function; the fn field of each line is not compared.
FunctionVerdicts pour_fonction(const C::ProgramFacts& facts, const std::optional<std::string>& manifest,
                               const std::vector<InstructionLine>& lines, const Gate& gate, const Clause_thunk& clauses,
                               const std::string& fn) {
  // The tolerant reader returns the entries it refuses instead of failing, and they end up as
  // "unknown" rows. Without a manifest both lists are empty.
  auto [defaults, rejected] =
      manifest ? B::defaults_of_manifest_tolerant(*manifest)
               : std::pair<std::vector<Instruction>, std::vector<std::string>>{};
  std::vector<Instruction> own;
  std::vector<std::string> unknown;
  for (const auto& l : lines) {
    // A line that does not parse keeps its raw text for an "unknown" row, and the other lines are
    // still judged.
    auto parsed = B::parse_line(l.text);
    if (parsed.ok()) own.push_back(std::move(parsed.value()));
    else unknown.push_back(l.text);
  }
  const B::AssembledInstructions assembled = B::assemble(defaults, own);
  // The clause analysis compiles the function's file: asked at most once per sheet.
  bool asked = false;
  // An empty value can also be the answer of a finished analysis, so `asked` is kept apart from
  // it. Testing the value alone would run a failed analysis again for the next clause instruction.
  std::optional<Clauses::ClauseFnResult> cached;
  auto clause = [&]() -> const std::optional<Clauses::ClauseFnResult>& {
    if (!asked) {
      asked = true;
      // A null thunk is allowed: the value stays empty and the row says that the clause analysis
      // is unavailable.
      if (clauses) cached = clauses();
    }
    return cached;
  };
  FunctionVerdicts v{fn, gate, {}, assembled.lifted, assembled.unmatched_lifts, rejected};
  // Instructions without a status are dropped here, such as a clause instruction on a one-equation
  // function.
  for (const auto& [is_own, instruction] : assembled.items)
    if (auto st = statut_of(facts, fn, gate, clause, instruction)) v.items.push_back({is_own, instruction, *st});
  // Unread lines come after the assembled instructions, not at their place in the source. They are
  // marked as own, so they are not labelled as project defaults.
  for (const auto& raw : unknown) v.items.push_back({true, B::Free{raw}, Inconnue{raw}});
  return v;
}

// Rows come out in a fixed order: the judged items, the lifted defaults, the lifts that matched
// nothing, then the rejected defaults. The decorator may be null and affects only the lines of the
// clause report.
std::vector<Ligne> render_lignes(const Decorator& decorate, const errors::Catalog& catalog, const FunctionVerdicts& v) {
  std::vector<Ligne> out;
  for (const auto& item : v.items) {
    // A project default says so, in the verdicts of `consignes` and after `test --function` alike.
    const std::string t = item.own ? render_item(catalog, item.instruction)
                                   : render_item(catalog, item.instruction) + " (" +
                                         tpl(catalog, "hd_defaut", {}, "default") + ")";
    std::visit(
        overloaded{
            [&](const A_verifier&) {
              out.push_back(ln(Etat::Neutre, strf("  ✎ %s (%s)", t.c_str(),
                                                  tpl(catalog, "st_a_verifier", {}, "check it yourself").c_str())));
            },
            [&](const Porte&) {
              out.push_back(ln(Etat::Neutre, strf("  ⏳ %s (%s)", t.c_str(), tpl(catalog, "st_porte", {}, "waiting").c_str())));
            },
            [&](const Clauses_indisponible&) {
              out.push_back(ln(Etat::Neutre, strf("  ? %s (%s)", t.c_str(),
                                                  tpl(catalog, "st_clauses_indisponible", {}, "undetermined").c_str())));
            },
            [&](const Evalue& e) {
              const auto [mark, detail] = render_outcome(catalog, v.name, e.outcome);
              // A failed helper check with the built-in texts reads "  ✘ @no-helpers — not
              // followed — helpers: g": the mark, the instruction, then the detail. Without a
              // detail the dash goes too.
              out.push_back(ln(etat_of_outcome(e.outcome),
                               detail.empty() ? strf("  %s %s", mark.c_str(), t.c_str())
                                              : strf("  %s %s — %s", mark.c_str(), t.c_str(), detail.c_str())));
            },
            [&](const Clause_verdict& c) {
              // Only the mark is used, since outcome_of_clauses leaves the detail empty; the
              // report lines below take its place.
              const auto mark = render_outcome(catalog, v.name, c.outcome).first;
              const Etat etat = etat_of_outcome(c.outcome);
              out.push_back(ln(etat, strf("  %s %s", mark.c_str(), t.c_str())));
              // A respected instruction needs no explanation, so its row stands alone.
              if (std::holds_alternative<C::Respected>(c.outcome)) return;
              // Calling an empty std::function throws std::bad_function_call, so a null decorator
              // is replaced by one that returns its input.
              const Decorator identity = [](const std::string& s) { return s; };
              for (const auto& l : Clauses::render_report(decorate ? decorate : identity, catalog, *c.result))
                out.push_back(ln(etat, "      " + l, true));
            },
            [&](const Inconnue& i) { out.push_back(ln(Etat::Neutre, "  ? " + inconnue_text(catalog, i.raw))); },
        },
        item.statut);
  }
  // The flag is not shown: a lifted row reads the same for either value.
  for (const auto& [own, key] : v.lifted) {
    (void)own;
    out.push_back(ln(Etat::Levee, "  – " + lifted_text(catalog, key)));
  }
  // A lift that matches no instruction is shown as unknown, so a mistyped key stays visible to the
  // reader.
  for (const auto& key : v.unmatched_lifts) out.push_back(ln(Etat::Neutre, "  ? " + inconnue_text(catalog, key)));
  for (const auto& raw : v.rejected_defaults) out.push_back(ln(Etat::Neutre, "  ? " + inconnue_text(catalog, raw)));
  return out;
}

std::vector<std::string> textes(const std::vector<Ligne>& lignes) {
  std::vector<std::string> out;
  out.reserve(lignes.size());
  for (const auto& l : lignes) out.push_back(l.text);
  return out;
}

// In the discreet mode a function without tests shows nothing, although gate_ouverte accepts it:
// only tests that ran and passed open the display.
bool visible_au_geste(B::DisplayMode mode, const Gate& gate, const VerdictItem& item) {
  if (mode == B::DisplayMode::Complet) return true;
  // Discreet: nothing until the tests pass, then the same rows as `consignes --function`.
  (void)item;
  return std::holds_alternative<G::Open>(gate);
}

// An empty list gives no lines at all, so the title and the intro never stand without instructions
// under them. Only the title starts with "#"; the other lines start with "--".
std::vector<std::string> render_rappel(const errors::Catalog& catalog, const std::vector<Instruction>& instructions) {
  if (instructions.empty()) return {};
  std::vector<std::string> out;
  out.push_back("# " + tpl(catalog, "recall_title", {}, "Lab instructions"));
  out.push_back("-- " + tpl(catalog, "recall_intro", {}, "For every function:"));
  for (const auto& i : instructions) out.push_back("--   • " + render_item(catalog, i));
  out.push_back("-- " + tpl(catalog, "recall_outro", {}, "See each exercise's consignes section."));
  return out;
}

}  // namespace zorv::Consignes_verif
