// Core_dump: a deterministic s-expression text of Core terms, patterns and types for tests
// and golden files. Not a user-facing format (`show-core` is).
//
// A node is "(Tag field ...)" with its fields in declared order; a form without fields is
// its bare tag. Pattern forms are tagged with a "P" and type forms with fields with a "T"
// (PCon, TApp), so the three trees read apart. Lists are "[...]", an absent option
// "#none"; a binder not written by the user carries "{origin}"; texts that could be misread
// are quoted. A node's type, once set, follows its fields as ":type T" (a pattern's aux
// field as ":aux T"). With `spans` on, nodes carry "@line:col-line:col" after their tag.
// A form wider than `width` breaks, one field per line, two spaces deeper (at most 64).
#pragma once

#include <cstddef>
#include <string>

#include "core/core_term.h"

namespace zorv::Core_dump {

struct Options {
  bool spans = false;
  size_t width = 100;
};

// Deep input throws Core_too_deep, as every recursive walk of Core does.
std::string dump(const CoreTerm& t, const Options& o = {});
std::string dump(const CorePattern& p, const Options& o = {});
std::string dump(const CoreType& t, const Options& o = {});

}  // namespace zorv::Core_dump
