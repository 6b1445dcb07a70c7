// Worlds: sets of modules, given as source texts, compiled and linked as one unit beside the
// program under test (a reference to grade against, or a student's solution). This file holds
// the world record, module-path conventions, the memoised parse and the scanning of source
// texts into declaration extents, names, imports and signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/compile_env.h"
#include "surface/surface.h"

namespace zorv::World {

struct World {
  std::string name;                                          // also its namespace and directory stem
  std::vector<std::pair<std::string, std::string>> files;    // (path relative to the unit's folder, text)
  std::vector<std::string> modules;                          // dotted, as the entry imports them
  std::vector<std::pair<std::string, std::string>> qualified;  // (M.v, v)
  std::vector<std::pair<std::string, std::string>> signatures;  // (name, "name : type")
  std::vector<std::string> publics;
  std::vector<std::string> unowned;
  std::vector<std::string> imports;  // import declarations as written, trimmed
  friend bool operator==(const World&, const World&) = default;
};

// A declaration with the byte range [start, stop) of the text it was parsed from: from the
// start of its first line to the start of the next extent (or the end of the text).
struct Extent {
  SurfaceDecl decl;
  int64_t start = 0;
  int64_t stop = 0;
};

// "A.B" <-> "A/B.zorv".
std::string rel_of_module(std::string_view module);
std::string module_of_rel(std::string_view rel);

// The parsed text (the text itself with keep_spec, else its spec-block lines blanked) and its
// declarations; memoised per syntax definition, file name, flag and text.
struct Parsed {
  std::string text;
  std::vector<SurfaceDecl> decls;
};
Parsed parse(const CompileEnv& env, const std::string& file, const std::string& text, bool keep_spec = false);
int64_t parse_memo_size();
void reset_parse_memo();

// The declaration inside any pub/once wrappers.
const SurfaceDecl& look_through(const SurfaceDecl& d);
std::optional<std::string> value_name(const SurfaceDecl& d);
bool is_value(const SurfaceDecl& d);
bool is_pub(const SurfaceDecl& d);
std::vector<std::string> public_names(const std::vector<Extent>& extents);
std::optional<std::string> type_name(const SurfaceDecl& d);
std::optional<std::string> import_path(const SurfaceDecl& d);
std::optional<std::string> import_line(std::string_view text, const SurfaceDecl& d);
std::optional<std::pair<std::string, std::string>> signature_text(std::string_view text, const SurfaceDecl& d,
                                                                  int64_t stop);
std::vector<Extent> extents(std::string_view text, const std::vector<SurfaceDecl>& decls);
int64_t line_start(std::string_view text, int64_t offset);
std::string slice(std::string_view text, int64_t start, int64_t stop);
// Every lower-case identifier of the text, in order, repeats included.
std::vector<std::string> mentioned(const CompileEnv& env, std::string_view text);

}  // namespace zorv::World
