// The consignes command: resolving a target, harvesting the instruction lines of its spec
// blocks, the instruction list, and the block that ends `test --function`.
#include "teaching/consignes_cmd.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

#include "common/io.h"
#include "spec_block/spec_block.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "teaching/consignes.h"
#include "teaching/consignes_gate.h"
#include "teaching/sujet.h"

namespace zorv::Consignes_cmd {

namespace fs = std::filesystem;
namespace B = Consignes_banque;
namespace V = Consignes_verif;
namespace G = Consignes_gate;

// The reason for a failed read is dropped: callers learn only that there is no text, and resolve
// words its own message or carries on without the file.
std::optional<std::string> read_file(const std::string& path) {
  auto text = Io::read_file(path);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

std::string chrome(const errors::Catalog& catalog, const std::string& key, const std::string& builtin) {
  const auto found = errors::Catalog::lookup_template(catalog, "Q0002", key, errors::DetailLevel::Full);
  return found ? *found : builtin;
}

// The pencil marks what is left to a person, namely free text and bank entries whose check family
// is Manual. Other bank entries get the bullet, and lifted ones the dash.
std::string mark_of(const B::Instruction& instruction) {
  return std::visit(overloaded{
                        [](const B::Bank& b) {
                          return std::holds_alternative<B::Manual>(B::check_of(b.key, b.args)) ? std::string("✎")
                                                                                              : std::string("•");
                        },
                        [](const B::Lifted&) { return std::string("–"); },
                        [](const B::Free&) { return std::string("✎"); },
                    },
                    instruction);
}

std::string item(const errors::Catalog& catalog, const B::Instruction& instruction) {
  return strf("    %s %s", mark_of(instruction).c_str(), V::render_item(catalog, instruction).c_str());
}

// The result follows the order of `starts`, and a file of the selection that `starts` does not
// name contributes nothing.
Spec_uses::File_selection joined_selection(const Spec_uses::Selection& selection,
                                           const std::vector<std::pair<std::string, int32_t>>& starts) {
  Spec_uses::File_selection joined;
  for (const auto& [file, first] : starts) {
    const Spec_uses::File_selection s = selection.per_file(file);
    for (int32_t l : s.first) joined.first.push_back(l + first - 1);
    for (int32_t l : s.second) joined.second.push_back(l + first - 1);
  }
  return joined;
}

std::optional<std::string> gate_line(const errors::Catalog& catalog, const G::Gate& gate) {
  // The built-in text must hold exactly two %lld, the count and then the total, because strf
  // receives them in that order. A catalogue template names them instead: the slot changes with
  // the key, while "total" is shared. With 2 failures out of 5, the built-in text reads
  // "correctness first: 2/5 failing".
  auto fill = [&](const char* key, const char* slot, int64_t a, int64_t b, const char* builtin) {
    const auto found = errors::Catalog::lookup_template(catalog, "Q0002", key, errors::DetailLevel::Full);
    if (found)
      return errors::Catalog::interpolate(*found, {{slot, std::to_string(a)}, {"total", std::to_string(b)}});
    return strf(builtin, static_cast<long long>(a), static_cast<long long>(b));
  };
  if (const auto* f = std::get_if<G::Failing>(&gate))
    return fill("gate_fermee", "fail", f->failed, f->total, "correctness first: %lld/%lld failing");
  if (const auto* p = std::get_if<G::Pending>(&gate))
    return fill("gate_attente", "pending", p->pending, p->total, "waiting: %lld/%lld pending");
  return std::nullopt;
}

// A directory yields its readable .zorv files, without descending into subdirectories; any other
// target is read as a single file. A missing manifest is not an error, but ending up with no
// source is.
Result<Resolved, std::string> resolve(const std::string& target) {
  std::error_code ec;
  Resolved out;
  if (fs::is_directory(target, ec)) {
    std::string src_dir = target;
    out.manifest = read_file((fs::path(target) / "zorv.toml").string());
    if (out.manifest) {
      const std::string named = (fs::path(target) / Sujet::build_src_of_string(*out.manifest)).string();
      // The directory named by the manifest replaces the target only if it exists; otherwise the
      // target itself is searched.
      if (fs::is_directory(named, ec)) src_dir = named;
    }
    std::vector<std::string> names;
    fs::directory_iterator it(src_dir, ec);
    if (ec) return Err(strf("cible illisible : %s", target.c_str()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      // The size test must come first: for a shorter name, size() - 5 would wrap around and
      // compare would throw out_of_range.
      if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".zorv") == 0) names.push_back(name);
    }
    // Directory iteration has no specified order. Sorting fixes the order of the sources, and with
    // it the order of functions in the harvest.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::string path = (fs::path(src_dir) / name).string();
      // An unreadable file is skipped, so the target fails only when no file at all could be read.
      if (auto text = read_file(path)) out.sources.emplace_back(path, std::move(*text));
    }
    if (out.sources.empty()) return Err(strf("aucun fichier .zorv dans %s", src_dir.c_str()));
    return out;
  }
  auto text = read_file(target);
  if (!text) return Err(strf("cible illisible : %s", target.c_str()));
  const fs::path dir = fs::path(target).parent_path();
  out.manifest = read_file((dir / "zorv.toml").string());
  // The manifest beside the file wins over the one a level up: src/a.zorv tries src/zorv.toml,
  // then src/../zorv.toml. A bare file name has an empty parent path, so its two tries are
  // zorv.toml and ../zorv.toml.
  if (!out.manifest) out.manifest = read_file(((dir.empty() ? fs::path("..") : dir / "..") / "zorv.toml").string());
  out.sources.emplace_back(target, std::move(*text));
  return out;
}

// Each function name gets one entry, placed where the name is first met. If two files use the same
// name, their lines are gathered under that entry in source order.
Harvest harvest(const std::shared_ptr<const Syntax_def>& syntax, const std::vector<Source>& sources) {
  // extract takes only the text, so the syntax has to be set before the loop.
  Spec_block::set_syntax(syntax);
  Harvest out;
  std::unordered_map<std::string, size_t> index;
  for (const auto& [path, text] : sources) {
    (void)path;
    Spec_block::extract(text);
    // These are the lines of the latest extract, so they are copied into `out` before the next
    // file is processed.
    const auto& lines = Spec_block::last_consignes();  // newest first
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const auto& [fn, line, raw] = *it;
      // The index holds positions, not pointers, since `out` may reallocate as it grows. emplace
      // leaves a known name untouched: with names f, g, f, the third finds slot 0 again and
      // `fresh` is false.
      auto [slot, fresh] = index.emplace(fn, out.size());
      if (fresh) out.emplace_back(fn, std::vector<V::InstructionLine>{});
      out[slot->second].second.push_back(V::InstructionLine{fn, line, raw});
    }
  }
  return out;
}

std::vector<std::string> list_lines(const std::optional<std::string>& function,
                                    const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                                    const std::optional<std::string>& manifest, const std::vector<Source>& sources) {
  auto [defaults, rejected] = manifest ? B::defaults_of_manifest_tolerant(*manifest)
                                       : std::pair<std::vector<B::Instruction>, std::vector<std::string>>{};
  std::vector<std::string> out;
  // Defaults belong to the whole target, so they are left out when one function is asked for.
  // Rejected defaults alone are enough to bring up the heading.
  if (!function && (!defaults.empty() || !rejected.empty())) {
    out.push_back("  " + V::heading(catalog, chrome(catalog, "hd_defaut", "default")));
    for (const auto& d : defaults) out.push_back(item(catalog, d));
    for (const auto& r : rejected) out.push_back("    ? " + r);
  }
  for (const auto& [fn, lines] : harvest(syntax, sources)) {
    if (function && fn != *function) continue;
    out.push_back("  " + V::heading(catalog, fn));
    for (const auto& l : lines) {
      auto parsed = B::parse_line(l.text);
      // A line that does not parse is shown raw after "?", and the lines after it are still
      // listed.
      out.push_back(parsed.ok() ? item(catalog, parsed.value()) : "    ? " + l.text);
    }
  }
  return out;
}

void print_list(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                const std::optional<std::string>& manifest, const std::vector<Source>& sources,
                const std::string& label) {
  std::printf("%s — %s\n", chrome(catalog, "hd_titre", "instructions").c_str(), label.c_str());
  for (const auto& line : list_lines(std::nullopt, syntax, catalog, manifest, sources)) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

namespace {

// The lines of f's own section.
std::vector<V::InstructionLine> lines_of(const Harvest& h, const std::string& fn) {
  // Stopping at the first match loses nothing, because harvest never makes two entries for one
  // name.
  for (const auto& [name, lines] : h)
    if (name == fn) return lines;
  return {};
}

// f's clause result from the file that defines it.
V::Clause_thunk clause_thunk(const Consignes::ProgramFacts& facts, const Clause_op& op, const std::string& fn) {
  // `facts` is captured by reference and must outlive the returned function; `op` and `fn` are
  // copied. The analysis runs only when the thunk is called.
  return [&facts, op, fn]() -> std::optional<Clauses::ClauseFnResult> {
    const Consignes::DefFacts* d = Consignes::find_def(facts, fn);
    // An empty std::function would throw when called, so a missing operation gives the same empty
    // result as an undefined function.
    if (!d || !op) return std::nullopt;
    return op(d->file, fn);
  };
}

}  // namespace

V::FunctionVerdicts sheet_of(const std::shared_ptr<const Syntax_def>& syntax, const std::vector<Source>& sources,
                             const std::optional<std::string>& manifest, const G::Gate& gate, const Clause_op& clauses,
                             const std::string& fn) {
  // Kept in a local because the clause thunk refers to it while pour_fonction runs.
  const Consignes::ProgramFacts facts = Consignes::facts(syntax, sources);
  return V::pour_fonction(facts, manifest, lines_of(harvest(syntax, sources), fn), gate,
                          clause_thunk(facts, clauses, fn), fn);
}

std::vector<std::string> geste_block(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog,
                                     const Spec_runner::ReportCounts& counts, int status,
                                     const std::vector<Source>& sources, const std::optional<std::string>& manifest,
                                     const Clause_op& clauses, const std::string& fn) {
  if (sources.empty()) return {};
  const G::Gate gate = G::of_counts(counts.passed, counts.pending, counts.failed, counts.untestable, counts.total);
  // A non-zero status with no failed test means the run ended badly for another reason, so no
  // block is shown. Status 1 with 2 failures continues.
  if (status != 0 && counts.failed == 0) return {};
  const B::DisplayMode mode = manifest ? B::affichage_of_manifest_tolerant(*manifest) : B::DisplayMode::Discret;
  const V::FunctionVerdicts sheet = sheet_of(syntax, sources, manifest, gate, clauses, fn);
  // Only items and lifted are filled from the sheet below; the other lists stay empty and so do
  // not reach the rendering.
  V::FunctionVerdicts kept{fn, gate, {}, {}, {}, {}};
  for (const auto& row : sheet.items)
    if (V::visible_au_geste(mode, gate, row)) kept.items.push_back(row);
  if (mode == B::DisplayMode::Complet) kept.lifted = sheet.lifted;
  // Avoids printing a title with nothing under it.
  if (kept.items.empty() && kept.lifted.empty()) return {};
  std::vector<std::string> out;
  out.push_back("");
  out.push_back(V::heading(catalog, chrome(catalog, "hd_titre", "instructions")));
  for (auto& t : V::textes(V::render_lignes(nullptr, catalog, kept))) out.push_back(std::move(t));
  return out;
}

// Returns 1 when the target cannot be resolved, 0 after a plain list, and otherwise whatever
// print_verdicts returns.
int run(const std::shared_ptr<const Syntax_def>& syntax, const errors::Catalog& catalog, const RunLimits& limits,
        const ConsignesServices& services, const std::string& target, const std::optional<std::string>& function) {
  auto resolved = resolve(target);
  if (!resolved.ok()) {
    std::fprintf(stderr, "consignes: %s\n", resolved.error().c_str());
    return 1;
  }
  const Resolved& r = resolved.value();
  if (!function) {
    print_list(syntax, catalog, r.manifest, r.sources, target);
    return 0;
  }
  return print_verdicts(syntax, catalog, limits, services, r.manifest, r.sources, target, *function);
}

}  // namespace zorv::Consignes_cmd
