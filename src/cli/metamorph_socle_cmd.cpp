// The driver's side of the harness's self-checks: environment, support modules, source.
#include "cli/metamorph_socle_cmd.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "loader/prelude_load.h"
#include "cli/driver.h"
#include "cli/run_road.h"
#include "metamorph/meta_family.h"
#include "metamorph/meta_variant.h"
#include "metamorph/socle.h"
#include "support/failure.h"
#include "sealed/oracle_resolve.h"

namespace zorv::Cli {

int metamorph_socle_command(const errors::Catalog& catalog, const Cmd::MetamorphSocle& cmd) {
  // The type lookup is told by the subject's prefix, so `--socle-bench -1 FILE` stays a
  // plain `--socle` of FILE.
  static constexpr std::string_view type_prefix = "--socle-type:";
  // The rest of the subject after the prefix is the name looked up: `--socle-type:Foo` asks for
  // `Foo`. This branch returns before the subject is ever taken for a path, so no file is read.
  if (cmd.subject.starts_with(type_prefix)) {
    const CompileEnv env = load_env(catalog, command_env_settings());
    Metamorph::socle_type(env, cmd.subject.substr(type_prefix.size()));
    return 0;
  }
  // The self-check gets the environment that add_zpack_resolver returns for this file, not `base`
  // itself.
  auto base = std::make_shared<const CompileEnv>(load_env(catalog, command_env_settings()));
  Oracle_resolve::Env env = Oracle_resolve::add_zpack_resolver(base, cmd.subject);
  // Throws ExitRequest{1} on an unreadable file, so the self-check below starts only with a text
  // in hand.
  const std::string text = read_source_or_exit(cmd.subject);
  Metamorph::socle(*env, catalog, cmd.subject, text, cmd.mode);
  return 0;
}

int metamorph_command(const errors::Catalog& catalog, const Cmd::Metamorph& cmd) {
  // Names are looked up before the environment is loaded, so an unknown one returns 2 without that
  // cost. Order and repeats are kept, and without `--only` the selection stays empty.
  std::vector<Meta_variant::MetaTransformation> selection;
  for (const std::string& name : cmd.only) {
    auto t = Meta_variant::transformation_of_string(name);
    if (!t) {
      std::fprintf(stderr, "metamorph: transformation inconnue '%s'\n", name.c_str());
      return 2;
    }
    selection.push_back(*t);
  }
  auto base = std::make_shared<const CompileEnv>(load_env(catalog, command_env_settings()));
  Oracle_resolve::Env env = Oracle_resolve::add_zpack_resolver(base, cmd.path);
  const std::string text = read_source_or_exit(cmd.path);
  Meta_family::run(*env, catalog, cmd.path, text, selection, cmd.budget, cmd.verbose);
}

}  // namespace zorv::Cli
