// strip-dump FILE [--keep T,U] [--mask properties|examples]: the marked correction of a
// file (markers, refusals, warnings), then every edit of its strip plan in application
// order and the subject text, or the refusal with its diagnostics.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "errors/catalog.h"
#include "multi_program.h"
#include "syntax_def/syntax_def.h"
#include "teaching/exercise.h"
#include "teaching/exercise_markers.h"
#include "teaching/sujet_plan.h"

namespace strip_dump_tool {

using namespace zorv;

namespace {

// Shows how a marked file is read and what stripping it would produce. The tool loads the syntax
// and the source, prints the marks if parse_marked yields a correction, then asks strip_plan for a
// result whether or not those marks were printed. It ends with 0 after printing a plan, 1 after a
// refusal, and 2 for bad usage or a failed load.
void spans(const char* what, const std::vector<Span>& list) {
  std::printf("%s:", what);
  // Walks the list backwards: spans stored as 10..12, 3..5 print as 3..5 10..12.
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    std::printf(" %lld..%lld", static_cast<long long>(it->start.offset), static_cast<long long>(it->stop.offset));
  std::printf("\n");
}

}  // namespace

ZORV_TOOL_MAIN("strip-dump", argc, argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: strip-dump FILE [--keep T,U] [--mask properties|examples]\n");
    return 2;
  }
  const std::string file = argv[1];
  Exercise_markers::Name_set keep;
  Sujet_plan::Masking masking;
  // Arguments are read as flag and value pairs; an unknown flag is skipped along with its value.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--keep") {
      size_t p = 0;
      // Empty pieces are dropped. For "T,,U", T is kept, the second comma gives an empty piece, U
      // ends at position 4, and p becomes 5, which stops the loop.
      while (p <= value.size()) {
        size_t c = value.find(',', p);
        if (c == std::string::npos) c = value.size();
        if (c > p) keep.insert(value.substr(p, c - p));
        p = c + 1;
      }
    } else if (flag == "--mask") {
      if (value == "properties") masking.properties = true;
      else if (value == "examples") masking.examples = true;
    }
  }
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::fprintf(stderr, "strip-dump: %s\n", syntax.error().c_str());
    return 2;
  }
  auto text = Exercise::read_file(file);
  if (!text.ok()) {
    std::fprintf(stderr, "strip-dump: %s\n", text.error().c_str());
    return 2;
  }
  const std::string& source = text.value();

  auto read = Exercise_markers::parse_marked(*syntax.value(), file, source);
  if (const auto* m = std::get_if<Exercise_markers::MarkedCorrection>(&read)) {
    std::printf("== markers\n");
    spans("headers", m->headers);
    spans("exercise", m->exercise_marks);
    spans("given", m->given_marks);
    spans("holes", m->holes);
    std::printf("exercises:");
    std::set<std::string> seen;
    // A name defined several times is printed once, because insert reports success only the first
    // time.
    for (const auto& v : m->value_defs)
      if (seen.insert(v.name).second && m->is_exercise(v.name)) std::printf(" %s", v.name.c_str());
    std::printf("\n");
    for (const auto& r : m->refusals) std::printf("refusal: %s\n", r.c_str());
    for (const auto& w : m->warnings) std::printf("warning: %s\n", w.c_str());
  }

  auto outcome = Sujet_plan::strip_plan(keep, masking, *syntax.value(), file, source);
  if (const auto* r = std::get_if<Sujet_plan::Refusal>(&outcome)) {
    std::printf("== refused\n%s\n", Sujet_plan::refusal_message(*r).c_str());
    auto catalog = errors::Catalog::load(errors::Locale::En);
    // If the catalogue can't be loaded, the diagnostic's key stands in for its message.
    for (const Diagnostic& d : r->diagnostics)
      std::printf("%s %s\n", d.code.c_str(),
                  catalog.ok() ? errors::Catalog::render_message(catalog.value(), d).c_str() : d.key.c_str());
    return 1;
  }
  const auto& plan = std::get<Sujet_plan::Plan>(outcome);
  std::printf("== edits\n");
  for (const auto& e : plan.edits) {
    std::string rep;
    // Line breaks in a replacement are written as \n so that each edit stays on one line.
    for (char c : e.remplacement) rep += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::printf("[%lld..%lld) u16 [%lld..%lld) %s \"%s\"\n", static_cast<long long>(e.de), static_cast<long long>(e.a),
                static_cast<long long>(e.de16), static_cast<long long>(e.a16),
                Sujet_plan::string_of_nature(e.nature).c_str(), rep.c_str());
  }
  // The subject is printed exactly as planned, with no line end added after it.
  std::printf("== subject\n%s", plan.sujet.c_str());
  return 0;
}

}  // namespace strip_dump_tool
