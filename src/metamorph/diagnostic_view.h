// The part of a diagnostic the metamorphic relations compare, and its printing.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/span.h"
#include "errors/catalog.h"
#include "errors/diagnostic.h"

namespace zorv::Metamorph {

struct DiagnosticView {
  std::string key;  // the catalogue key the diagnostic resolves to
  std::string code;
  std::string message_key;
  Span primary;
  // Per secondary label: its span, chrome key and chrome slots (its text is not kept).
  std::vector<std::tuple<Span, std::optional<std::string>, Slots>> secondaries;
  Slots slots;
  std::vector<std::pair<Span, std::string>> suggestions;
};

DiagnosticView view(const errors::Catalog& catalog, const Diagnostic& d);
// The view as the harness's commands print it on standard output.
std::string view_text(const DiagnosticView& v);
void print_view(const DiagnosticView& v);

}  // namespace zorv::Metamorph
