// Record_desugar: the pass that removes record syntax. A record declaration becomes a
// one-constructor data declaration plus one accessor per field; record literals, updates
// and patterns become constructor applications, `let`s around them and constructor
// patterns. One run reports every record fault of the program.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/diagnostic.h"
#include "support/result.h"
#include "surface/surface.h"

namespace zorv::Record_desugar {

// May a record declared in `decl_file` be chosen for a use in `use_file`?
using Scope = std::function<bool(std::string_view use_file, std::string_view decl_file)>;

struct RecordInfo {
  std::string type_name;
  std::string con_name;             // always the type name
  std::vector<std::string> fields;  // declaration order
  std::string decl_file;
};

// Ok: the program with its declarations and entry rewritten, every other field unchanged.
// Error: every diagnostic, in the order found (never empty). The default scope admits all.
Result<SurfaceProgram, std::vector<Diagnostic>> desugar_program(const SurfaceProgram& program,
                                                                const Scope& scope = nullptr);

}  // namespace zorv::Record_desugar
