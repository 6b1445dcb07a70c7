// The words Tab completes from: command names, Prelude names and interface methods fixed
// at start-up, and the names declared so far in the session.
#include <algorithm>

#include "analysis/analysis.h"
#include "repl/repl.h"

namespace zorv::Repl {

namespace repl_completion_detail {

// Gathers the words that begin with what has been typed, sorted and without duplicates. The fixed
// words are built separately and passed in by the caller, while the session's text is analysed
// again on each completion, so new declarations show up without any cache to refresh. Prelude
// names lose everything up to their last dot, which can make two of them equal and is one reason
// duplicates are removed.
std::string bare(std::string_view name) {
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// A symbol comes before its children, at any depth of nesting; the order is lost once complete
// sorts.
void flatten(const std::vector<Analysis::DocumentSymbol>& symbols, std::vector<std::string>& out) {
  for (const auto& s : symbols) {
    out.push_back(s.name);
    flatten(s.children, out);
  }
}

void sort_unique(std::vector<std::string>& words) {
  std::sort(words.begin(), words.end());
  // std::unique drops only adjacent equals, hence the sort first.
  words.erase(std::unique(words.begin(), words.end()), words.end());
}

}  // namespace repl_completion_detail

using namespace repl_completion_detail;

std::vector<std::string> static_candidates(const Session& session) {
  std::vector<std::string> words;
  for (const Command& c : command_table()) words.push_back(":" + std::string(c.name));
  if (session.prelude.prelude_groups)
    for (const BindingGroup& group : *session.prelude.prelude_groups)
      for (const auto& binding : group.bindings) words.push_back(bare(binding.name.str()));
  if (session.prelude.iface_env)
    for (const auto& [method, iface] : session.prelude.iface_env->methods) words.push_back(bare(method.str()));
  // A name ending in a dot is empty after bare, and an empty word would be offered for no typed
  // prefix but the empty one.
  std::erase_if(words, [](const std::string& w) { return w.empty() || w.front() == '_'; });
  sort_unique(words);
  return words;
}

std::vector<std::string> session_names(const Session& session) {
  if (session.session_source.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return {};
  std::vector<std::string> out;
  try {
    flatten(Analysis::document_symbols(*session.prelude.syntax, session.session_source), out);
  } catch (...) {
    // Text that cannot be analysed costs only the session's names; the fixed words are still
    // offered.
    return {};
  }
  return out;
}

std::vector<std::string> complete(const Session& session, const std::vector<std::string>& static_words,
                                  const std::string& word) {
  std::vector<std::string> all = session_names(session);
  all.insert(all.end(), static_words.begin(), static_words.end());
  sort_unique(all);
  // An empty word keeps every candidate. Commands are stored with their colon, so `:t` finds
  // `:trace` and `:type`.
  std::erase_if(all, [&](const std::string& w) { return !w.starts_with(word); });
  return all;
}

}  // namespace zorv::Repl
