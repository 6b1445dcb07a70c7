// The harness's self-checks on one file: `metamorph --socle` (tree, diagnostic views, a
// splicing check, optionally the cost of one in-process compilation) and
// `metamorph --socle-type` (a name's entries among the Prelude's value types).
#pragma once

#include <cstdint>
#include <string>

#include "errors/catalog.h"
#include "pipeline/compile_env.h"

namespace zorv::Metamorph {

// Prints on standard output; `bench` > 0 times that many compilations of the text.
void socle(const CompileEnv& env, const errors::Catalog& catalog, const std::string& file, const std::string& text,
           int64_t bench);
void socle_type(const CompileEnv& env, const std::string& name);

}  // namespace zorv::Metamorph
