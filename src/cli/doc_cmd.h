// `zorv doc`: the Markdown documentation of a file (the Prelude by default) or its
// standalone HTML page, the documentation site of a tree, or the public names of its modules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/args.h"
#include "docs/catalog.h"
#include "errors/catalog.h"

namespace zorv::Cli {

// Returns the exit status.
int run_doc(const errors::Catalog& catalog, const Cmd::Doc& command);

// Refuses, with a message on standard error, an output directory that is the documented
// tree or holds it (`doc --site`, `doc --manuel`); whether it refused.
bool refuse_tree_output(const std::string& root, const std::string& out);

// The translation directory of a kind ("prelude" or "lib"): the first existing one among
// $ZORV_I18N_DIR (prelude) or $ZORV_I18N_LIB_DIR (lib) when set and not empty,
// data/i18n/KIND, and ROOT/../data/i18n/KIND.
std::optional<std::string> i18n_dir(std::string_view kind, const std::string& root);
// The French catalogue of a kind, when its directory holds a readable fr.toml.
std::optional<docs::DocCatalog> load_cat(std::string_view kind, const std::string& root);
// A module's documentation rendered in French: Prelude and Core.* with the Prelude
// catalogue, Data.* and System.* with the library one (keys prefixed by "MODULE."), any
// other module unchanged.
std::string translate(const std::optional<docs::DocCatalog>& prelude, const std::optional<docs::DocCatalog>& lib,
                      const std::string& module_name, const std::string& text);

}  // namespace zorv::Cli
