// The first line of a run-time error message cut into literal pieces and named slots, for
// the code generators: a generated C or JavaScript program reports its own run-time errors
// without the catalogue, so the generator compiles the pieces into string-building code.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "errors/catalog.h"
#include "support/failure.h"

namespace zorv {

struct TemplatePiece {
  struct Lit {
    std::string text;
    friend bool operator==(const Lit&, const Lit&) = default;
  };
  struct Slot {
    std::string name;
    friend bool operator==(const Slot&, const Slot&) = default;
  };
  std::variant<Lit, Slot> v;
  friend bool operator==(const TemplatePiece&, const TemplatePiece&) = default;
};

namespace Runtime_emit {

// A run-time message without a template: a fault of the build, reported like any other
// internal failure.
struct Missing_template : InternalError {
  std::string code;
  std::string variant;
  Missing_template(std::string c, std::string v);
};

// Every braced name becomes a slot, whether or not the generated program supplies it; an
// opening brace with no closing brace after it makes the rest literal.
std::vector<TemplatePiece> split_template(std::string_view tmpl);

// ("<error word>[<code>]: ", pieces) of the template at the catalogue's level, or at full.
std::pair<std::string, std::vector<TemplatePiece>> core_line(const errors::Catalog& c, std::string_view code,
                                                             std::string_view variant);

// The run-time errors that library code raises itself: `panic` given "E0100.<key>", then
// ";name=value" for each slot, with one of these keys is reported as that E0100 entry, by
// the interpreter and by the generated programs alike; any other message is shown as written.
const std::vector<std::string_view>& library_stop_keys();

}  // namespace Runtime_emit
}  // namespace zorv
