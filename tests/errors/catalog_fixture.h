// A catalogue made from TOML text for the catalogue, assembly and rendering tests.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "errors/catalog.h"

namespace zorv::errors {

inline Catalog catalog_from(std::string_view text) {
  auto r = Catalog::load_from_string(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : Catalog{};
}

}  // namespace zorv::errors
