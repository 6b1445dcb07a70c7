// The text side of declaration reuse: slices of declarations, blanking of byte ranges that
// keeps every line and column, interface digests that ignore the equations of signed
// definitions, and the per-file table of reusable declarations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/span.h"
#include "support/ordered_map.h"
#include "surface/surface.h"

namespace zorv::Decl_reuse {

struct ReusableDecl {
  Span anchor;
  Position start;
  Position stop;
  std::string text;
  bool definition = true;
};

struct ReuseTable {
  std::string digest;  // lower-case hexadecimal MD5
  OrderedMap<std::string, ReusableDecl> reusable;
  OrderedMap<int64_t, std::string> impl_offsets;
};

using Decl_parser = std::function<std::vector<SurfaceDecl>(const std::string& file, const std::string& text)>;

std::string blank_ranges(const std::string& text, const std::vector<std::pair<int64_t, int64_t>>& ranges);
std::string blank_range(const std::string& text, int64_t start, int64_t stop);
SurfaceDecl unwrap_pub(const SurfaceDecl& d);
std::optional<std::string> slice(std::string_view text, const SurfaceDecl& d);
std::string interface_of(std::string_view text, const std::vector<SurfaceDecl>& decls);
ReuseTable table_of(const Decl_parser& parse, const std::string& file, const std::string& text);

// The memo of tables (tests).
size_t memo_size();
void reset_memo();

// Lower-case hexadecimal MD5 of a text.
std::string md5_hex(std::string_view text);

}  // namespace zorv::Decl_reuse
