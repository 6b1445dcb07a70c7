// The system effect labels (plain strings) and the aliases that stand for groups of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::Effect_labels {

using Labels = std::vector<std::string>;
using Alias_list = std::vector<std::pair<std::string, Labels>>;

// Stdin, Stdout, Stderr, FileRead, FileWrite, Clock, Process, Env.
const Labels& atomic_labels();
const Labels& console_labels();
const Labels& file_labels();
const Labels& io_labels();
// IO, Console, FileSystem, FS, in that order.
const Alias_list& aliases();
// The same without FS: collapsing the file labels for display must give FileSystem.
const Alias_list& display_aliases();

bool is_effect_atomic(std::string_view label);
bool is_effect_alias(std::string_view name);
std::optional<Labels> expand_effect_alias(std::string_view name);
// The effects the launcher of a program's entry handles itself: atomic labels and Mut.
bool launcher_handles(std::string_view label);

}  // namespace zorv::Effect_labels
