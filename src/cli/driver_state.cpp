// The driver's resolved settings and the catalogue loader, apart from the driver itself so
// that a program that compiles and runs programs without the commands (the whole-program
// fuzz targets) links only the libraries of that road.
#include <cstdio>

#include "cli/driver.h"
#include "loader/prelude_image.h"
#include "loader/prelude_load.h"
#include "support/failure.h"

namespace zorv::Cli {

namespace cli_driver_detail {
Driver_state state;
}  // namespace cli_driver_detail

const Driver_state& driver_state() { return cli_driver_detail::state; }

Env_settings command_env_settings() {
  const Driver_state& s = cli_driver_detail::state;
  return Env_settings{s.require_annotations, s.warn_self_read, s.profile,
                      s.opt_level,           s.dependency_roots, s.prior_languages};
}

errors::Catalog load_catalog(errors::Locale locale) {
  auto loaded = Prelude_image::load_catalog(locale);
  if (loaded.ok()) return std::move(loaded.value());
  std::fprintf(stderr, "warning: cannot load error catalog: %s\n", loaded.error().c_str());
  auto english = errors::Catalog::load(errors::Locale::En);
  if (english.ok()) return std::move(english.value());
  std::fprintf(stderr, "fatal: cannot load any error catalog; check data/errors/\n");
  throw ExitRequest{2};
}

}  // namespace zorv::Cli
