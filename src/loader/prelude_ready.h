// The Prelude loader's steps one by one (loader/prelude_load.h has what commands call): the
// loaded and the prepared Prelude, and the environment made from a prepared one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loader/flat_unit.h"
#include "loader/prelude_load.h"
#include "core/env.h"
#include "desugar/fixity.h"
#include "desugar/notation_env.h"
#include "elaborator/elaborator.h"
#include "typechecker/checking/checker.h"

namespace zorv::Cli {

struct LoadedPrelude {
  FixityEnv fixity = Fixity::empty_env();
  NotationEnv notations = Notation::empty();
  DataEnv data = Core::empty_data_env();
  TopGroups groups;
};

// How a preparation went: from the text alone, from the text with checking and lowering
// read from the image, or wholly from the image.
enum class Prepared_from { text, text_and_image, image };

struct ReadyPrelude {
  std::shared_ptr<IfaceEnv> iface_env;
  std::shared_ptr<const FixityEnv> fixity;
  std::shared_ptr<const NotationEnv> notations;
  std::shared_ptr<DataEnv> data;
  Prelude_groups groups;
  std::shared_ptr<const std::vector<std::pair<Sym, CoreType>>> value_schemes;
  Prepared_from prepared_from = Prepared_from::text;
};

// The loader's steps on the text; any diagnostic is rendered, at the part and line it came
// from when `parts` maps the assembled text, and exits 2: a broken Prelude is a broken
// installation, not a fault of the user's program. `ifaces` is filled.
LoadedPrelude load_prelude(const Syntax_def& syntax, const errors::Catalog& catalog, IfaceEnv& ifaces,
                           const std::string& source_name, const std::string& text,
                           std::vector<FlatSegment> parts = {});
// The Prelude found on disk; without one, a warning and an empty Prelude; an unreadable
// part exits 2.
LoadedPrelude load_all_prelude(const Syntax_def& syntax, const errors::Catalog& catalog, IfaceEnv& ifaces);
// Type checking as the Prelude and lowering; diagnostics are rendered as above and exit 2.
ReadyPrelude ready_prelude(const errors::Catalog& catalog, std::shared_ptr<IfaceEnv> ifaces, LoadedPrelude loaded);
// The warmed Prelude when there is one (whatever the syntax and catalogue), else a freshly
// prepared one, not kept.
ReadyPrelude ready_prelude_from_disk(const Syntax_def& syntax, const errors::Catalog& catalog);
// Every key of the method table and of the constraint table also under "Prelude." and the key.
void qualify_prelude_methods(IfaceEnv& ifaces);
// The declarations `.idr` sources see: compat/Idris.zorv beside the Prelude, when it reads
// and parses (a file that does not parse gives a warning and nothing).
std::vector<SurfaceDecl> load_dialect_preamble(const Syntax_def& syntax);

// The schemes other units see: each top-level binding with a known type under its name and
// under "Prelude." and its name; a declared value that is not a function is Lazy.
std::vector<std::pair<Sym, CoreType>> prelude_value_schemes(const TopGroups& groups,
                                                            const std::vector<TopTypeEntry>& top_types);
CompileEnv env_of_ready_prelude(std::shared_ptr<const Syntax_def> syntax, const ReadyPrelude& ready,
                                const Env_settings& settings, std::vector<SurfaceDecl> preamble = {});

}  // namespace zorv::Cli
