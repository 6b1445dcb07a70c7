// Tables of the system effect labels and their aliases.
#include "common/effect_labels.h"

namespace zorv::Effect_labels {

namespace {

// Built once and never freed: the lists are shared read-only by every stage.
struct Tables {
  Labels atomic{"Stdin", "Stdout", "Stderr", "FileRead", "FileWrite", "Clock", "Process", "Env"};
  Labels console{"Stdin", "Stdout", "Stderr"};
  Labels file{"FileRead", "FileWrite"};
  // Copies the lists declared above, so atomic, console and file must stay declared before the
  // alias tables: members are initialised in declaration order.
  Alias_list aliases{{"IO", atomic}, {"Console", console}, {"FileSystem", file}, {"FS", file}};
  Alias_list display{{"IO", atomic}, {"Console", console}, {"FileSystem", file}};
};

const Tables& tables() {
  static const Tables* t = new Tables();
  return *t;
}

}  // namespace

const Labels& atomic_labels() { return tables().atomic; }
const Labels& console_labels() { return tables().console; }
const Labels& file_labels() { return tables().file; }
// The same object as atomic_labels(), so a label added there also widens IO and launcher_handles.
const Labels& io_labels() { return tables().atomic; }
const Alias_list& aliases() { return tables().aliases; }
const Alias_list& display_aliases() { return tables().display; }

bool is_effect_atomic(std::string_view label) {
  for (const auto& l : atomic_labels())
    if (l == label) return true;
  return false;
}

bool is_effect_alias(std::string_view name) { return expand_effect_alias(name).has_value(); }

// Matches the exact spelling and expands one level: "FS" gives FileRead and FileWrite, while an
// atomic label such as "Stdin" gives nothing.
std::optional<Labels> expand_effect_alias(std::string_view name) {
  for (const auto& [alias, labels] : aliases())
    if (alias == name) return labels;
  return std::nullopt;
}

// Aliases are not expanded here: "IO" gives false though each label it stands for gives true.
bool launcher_handles(std::string_view label) { return label == "Mut" || is_effect_atomic(label); }

}  // namespace zorv::Effect_labels
