// The consignes command's road through the driver.
#include "cli/consignes_road.h"

#include "cli/clauses_cmd.h"
#include "cli/driver.h"
#include "loader/flat_unit.h"
#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "cli/test_road.h"
#include "support/failure.h"

namespace zorv::Cli {

std::optional<Clauses::ClauseFnResult> consignes_clauses(const errors::Catalog& catalog, const std::string& file,
                                                         const std::string& function) {
  // An unfinished program is the usual case here: its compile errors leave the clause
  // instruction undetermined instead of ending the command.
  try {
    return clauses_capability(catalog, file, function);
  } catch (const ExitRequest&) {
    return std::nullopt;
  }
}

Consignes_cmd::ConsignesServices consignes_services(const errors::Catalog& catalog) {
  Consignes_cmd::ConsignesServices s;
  // On a correction, the tests that compare with Reference get the one gen-sujet will synthesise.
  s.load_env = [&catalog] {
    return std::make_shared<const CompileEnv>(
        load_env(catalog, command_env_settings(), correction_reference_resolver(nullptr)));
  };
  s.load_env_with = [&catalog](std::shared_ptr<const Source_resolver> resolver) {
    return std::make_shared<const CompileEnv>(
        load_env(catalog, command_env_settings(), correction_reference_resolver(std::move(resolver))));
  };
  s.clauses = [&catalog](const std::string& file, const std::string& fn) {
    return consignes_clauses(catalog, file, fn);
  };
  s.declares_module = [](const std::string& file, const std::string& text) {
    return Flat_unit::source_declares_module(*load_syntax(), file, text);
  };
  s.concat = [](const std::vector<Consignes_cmd::Source>& files) {
    FlatUnit unit = Flat_unit::concat(load_syntax(), files);
    std::vector<int32_t> first_lines;
    for (const auto& seg : unit.segments) first_lines.push_back(seg.first_line);
    return std::pair<std::string, std::vector<int32_t>>(std::move(unit.text), std::move(first_lines));
  };
  return s;
}

int consignes_command(const errors::Catalog& catalog, const RunLimits& limits, const std::string& target,
                      const std::optional<std::string>& function) {
  return Consignes_cmd::run(load_syntax(), catalog, limits, consignes_services(catalog), target, function);
}

}  // namespace zorv::Cli
