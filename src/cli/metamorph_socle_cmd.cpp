// The driver's side of the harness's self-checks: environment, support modules, source.
#include "cli/metamorph_socle_cmd.h"

#include <memory>
#include <string_view>

#include "cli/prelude_load.h"
#include "cli/run_road.h"
#include "metamorph/socle.h"
#include "spec_tests/oracle_resolve.h"

namespace zorv::Cli {

int metamorph_socle_command(const errors::Catalog& catalog, const Cmd::MetamorphSocle& cmd) {
  // The type lookup is told by the subject's prefix, so `--socle-bench -1 FILE` stays a
  // plain `--socle` of FILE.
  static constexpr std::string_view type_prefix = "--socle-type:";
  if (cmd.subject.starts_with(type_prefix)) {
    const CompileEnv env = load_env(catalog);
    Metamorph::socle_type(env, cmd.subject.substr(type_prefix.size()));
    return 0;
  }
  auto base = std::make_shared<const CompileEnv>(load_env(catalog));
  Oracle_resolve::Env env = Oracle_resolve::add_zpack_resolver(base, cmd.subject);
  const std::string text = read_source_or_exit(cmd.subject);
  Metamorph::socle(*env, catalog, cmd.subject, text, cmd.mode);
  return 0;
}

}  // namespace zorv::Cli
