// doc-dump FILE [--model | --markdown | --html | --page | --regions | --units | --render CATALOG]:
// the documentation model of FILE item by item (the default), its Markdown, its HTML
// fragment or standalone page, its translatable regions and units with their hashes, or
// FILE rewritten with the French translations of a catalogue file. Built with the tests.
#include <cstdio>
#include <string>

#include "common/io.h"
#include "docs/catalog.h"
#include "docs/render.h"
#include "multi_program.h"

namespace doc_dump_tool {

namespace {

using namespace zorv;
using namespace zorv::docs;

// Keeps each value on one output line: a"b followed by a newline and c comes out as "a\"b\nc".
// Backslashes are doubled so that a literal \n in the text differs from an escaped newline.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

void dump_model(const DocModel& m) {
  for (const DocItem& item : m) {
    if (const auto* h = std::get_if<DocItem::Heading>(&item.v)) {
      std::printf("heading %s\n", quoted(h->text).c_str());
      continue;
    }
    // Whatever is not a heading is taken to be a declaration; std::get throws if the item holds
    // some other alternative.
    const DocDecl& d = std::get<DocItem::Decl>(item.v).decl;
    std::printf("%s %s\n", std::string(Render::kind_name(d.kind)).c_str(), quoted(d.name).c_str());
    for (const auto& l : d.lines) std::printf("  line %s\n", quoted(l).c_str());
    for (const auto& l : d.doc) std::printf("  doc %s\n", quoted(l).c_str());
    for (const auto& [n, t] : d.ctors) std::printf("  ctor %s %s\n", quoted(n).c_str(), quoted(t).c_str());
    for (const auto& [n, t] : d.params) std::printf("  param %s %s\n", quoted(n).c_str(), quoted(t).c_str());
    // An absent value prints no line, while one that is present but empty prints returns "".
    if (d.returns) std::printf("  returns %s\n", quoted(*d.returns).c_str());
  }
}

// These words are part of the golden output, so renaming one changes the expected files. The
// switch has no default, which lets a compiler warn when an enumerator is not handled; the final
// "?" covers values outside the cases.
const char* region_kind(RegionKind k) {
  switch (k) {
    case RegionKind::LeadingDoc: return "leading";
    case RegionKind::Section: return "section";
    case RegionKind::FreeComment: return "free";
    case RegionKind::TrailingDoc: return "trailing";
  }
  return "?";
}

}  // namespace

ZORV_TOOL_MAIN("doc-dump", argc, argv) {
  const std::string mode = argc > 2 ? argv[2] : "--model";
  // A mode is accepted only in second place, after FILE. --render also needs its catalogue:
  // "doc-dump F --render" has argc 3, fails argc > 3 and gets the usage text. With no argument at
  // all, mode falls back to --model and counts as known, so the separate argc < 2 test is what
  // rejects the call.
  const bool known = mode == "--model" || mode == "--markdown" || mode == "--html" || mode == "--page" ||
                     mode == "--regions" || mode == "--units" || (mode == "--render" && argc > 3);
  if (argc < 2 || !known) {
    std::fprintf(stderr,
                 "usage: doc-dump FILE [--model | --markdown | --html | --page | --regions | --units | --render CATALOG]\n");
    return 2;
  }
  auto text = Io::read_file(argv[1]);
  if (!text.ok()) {
    std::fprintf(stderr, "doc-dump: %s\n", text.error().c_str());
    return 1;
  }
  // A reference into text, which stays alive until the end of the tool.
  const std::string& src = text.value();
  if (mode == "--model") {
    dump_model(Render::model(src));
  } else if (mode == "--markdown") {
    std::fputs(Render::to_markdown(Render::model(src)).c_str(), stdout);
  } else if (mode == "--html") {
    std::fputs(Render::to_html(std::nullopt, std::nullopt, Render::model(src)).c_str(), stdout);
  } else if (mode == "--page") {
    // Wraps the same fragment that --html prints.
    std::fputs(Render::page(std::nullopt, Render::to_html(std::nullopt, std::nullopt, Render::model(src))).c_str(), stdout);
  } else if (mode == "--regions") {
    // An empty hash is shown as "-", so that the field does not vanish from the line and shift
    // those after it.
    for (const DocRegion& r : Catalog::comment_regions(src))
      std::printf("%d-%d %s %s %s %s col=%d %s\n", r.start, r.stop, region_kind(r.kind), quoted(r.path).c_str(),
                  r.slot.c_str(), r.code_hash.empty() ? "-" : r.code_hash.c_str(), r.col, quoted(r.en).c_str());
  } else if (mode == "--units") {
    for (const DocUnit& u : Catalog::extract_units("", src))
      std::printf("%s %s %s %s\n", quoted(u.path).c_str(), u.slot.c_str(), u.code_hash.empty() ? "-" : u.code_hash.c_str(),
                  quoted(u.en).c_str());
  } else {
    // The test of mode above guarantees that argv[3] exists in this branch.
    auto catalog = Io::read_file(argv[3]);
    if (!catalog.ok()) {
      std::fprintf(stderr, "doc-dump: %s\n", catalog.error().c_str());
      return 1;
    }
    // The language code is given twice, to load the catalogue and to render from it, and the two
    // must be changed together.
    std::fputs(Catalog::render("", "fr", Catalog::load("fr", catalog.value()), src).c_str(), stdout);
  }
  return 0;
}

}  // namespace doc_dump_tool
