// Harness text assembly.
#include "sealed/harness.h"

#include <unordered_set>

#include "analysis/analysis.h"
#include "lexer/line_kind.h"
#include "spec_block/spec_block.h"
#include "support/text.h"

namespace zorv::Harness {

// A lone "#" is too short to count, and "#x" is not a heading, while "# x" and "##" are.
bool is_heading(std::string_view line) { return line.size() >= 2 && line[0] == '#' && (line[1] == ' ' || line[1] == '#'); }

std::string linked_harness(const std::string& world, const std::string& source, const Link_texts& link) {
  // All later steps work on the extracted code, not on the source as written.
  const std::string code = Spec_block::extract(source)->code;
  std::vector<std::string> imports, body;
  if (auto index = Line_kind::of_default(code)) {
    Line_kind::Partition parts = Line_kind::partition(**index, code);
    imports = parts.import_lines;
    for (const auto& [number, line] : parts.other_lines) {
      // Lines the index does not class as code are copied verbatim, even when they start with "# "
      // or a visibility keyword. Only code lines are tested for headings and stripped.
      if (!Line_kind::is_code(**index, number)) body.push_back(line);
      else if (!is_heading(line)) body.push_back(Analysis::strip_visibility(line));
    }
  } else {
    // Without a line index nothing can be sorted: every line stays in the body, import lines
    // included, and the file contributes nothing to `imports`.
    body = Text::split_line_copies(code);
  }
  std::vector<std::string> block;
  // A signature may span several lines, and each of them is indented by two blanks so that it
  // stays inside the namespace block.
  for (const auto& text : link.signature_lines)
    for (const auto& line : Text::split_line_copies(text)) block.push_back("  " + line);
  // A world without signatures gets no block at all, neither the hash line nor an empty namespace.
  if (!block.empty()) {
    block.insert(block.begin(), {"-- " + world + " " + link.hash, "namespace " + world});
  }
  std::vector<std::string> lines;
  std::unordered_set<std::string> seen;
  // The cast gives both pointers one type, which the braced list needs. Lines are compared as
  // exact text and the file's come first: A, B from the file and B, C from the world give A, B, C.
  for (const std::vector<std::string>* list : {static_cast<const std::vector<std::string>*>(&imports), &link.imports})
    for (const auto& line : *list)
      if (seen.insert(line).second) lines.push_back(line);
  lines.insert(lines.end(), body.begin(), body.end());
  lines.insert(lines.end(), block.begin(), block.end());
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

namespace {

// Pairs the text with the environment of the same link; the signatures in the text belong to that
// environment, so the two are to be used together.
Linked linked_with(const World::Env& env, const std::string& unit_path, const std::string& source,
                   const World::World& world) {
  const World::Link_result link = World::link(env, unit_path, world);
  return Linked{link.env, linked_harness(world.name, source, Link_texts{link.hash, link.signature_lines, link.imports})};
}

}  // namespace

Linked oracle_harness(const World::Env& env, const std::string& unit_path, const std::string& name,
                      const std::string& source, const World::Reference_source& reference) {
  return linked_with(env, unit_path, source, World::of_reference(*env, unit_path, name, reference));
}

Linked solution_harness(const World::Env& env, const std::string& unit_path, const std::string& world,
                        const std::string& source, const std::string& solution) {
  return linked_with(env, unit_path, source, World::of_solution(*env, unit_path, world, solution));
}

}  // namespace zorv::Harness
