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
#include <variant>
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

// --- building worlds ----------------------------------------------------------------------

// A reference that imports modules and redefines some of their values: each such module is
// rewritten with its own values taken out and the reference's put in. With no redefinition,
// the world of the reference module alone.
World overlay(const CompileEnv& env, const std::string& source_dir, const std::string& world_name,
              const std::string& module, const std::string& reference_text);

// The text of a reference, or the entries of an unpacked support bundle ("exported/..." are
// modules of the world, "given/..." files it only serves).
using Bundle = std::vector<std::pair<std::string, std::string>>;
using Reference_source = std::variant<std::string, Bundle>;

World of_reference(const CompileEnv& env, const std::string& unit_path, const std::string& world_name,
                   const Reference_source& source);
// The student's file as the one module Solution (its module header blanked, spec blocks out).
World of_solution(const CompileEnv& env, const std::string& unit_path, const std::string& world_name,
                  const std::string& text);
// The module sections of a text, cut at its module headers; one section under the default
// name when it has none.
std::vector<std::pair<std::string, std::string>> sections(const CompileEnv& env, const std::string& file,
                                                          const std::string& default_module, const std::string& text);
// The modules completed with the type declarations their source on disk has and they lack.
World complete(const CompileEnv& env, const std::string& source_dir, const std::string& world_name,
               const std::vector<std::pair<std::string, std::string>>& modules, bool keep_spec = false);
Bundle under(std::string_view prefix, const Bundle& files);

// The record as text, field by field (the world-dump tool and tests).
std::string dump(const World& w);

}  // namespace zorv::World
