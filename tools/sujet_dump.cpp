// sujet-dump DIR: the files of a student subject in path order, each with its role; the
// entries of every support bundle (a nested bundle's entries indented below it, the
// importable reference's text in full) and the modules of every sealed suite.
#include <cstdio>
#include <string>
#include <string_view>

#include "multi_program.h"
#include "sealed/seal.h"
#include "teaching/sujet.h"

namespace sujet_dump_tool {

using namespace zorv;

namespace {

void dump_bundle(std::string_view text, const std::string& indent) {
  auto entries = Seal::unpack_support(text);
  if (!entries.ok()) {
    std::printf("%s(unreadable bundle: %s)\n", indent.c_str(), entries.error().c_str());
    return;
  }
  for (const auto& [name, body] : entries.value()) {
    std::printf("%s%s (%zu bytes)\n", indent.c_str(), name.c_str(), body.size());
    if (body.starts_with(Seal::zpack_magic)) dump_bundle(body, indent + "  ");
    else if (name == "Reference.zorv")
      for (size_t from = 0; from <= body.size();) {
        const size_t nl = body.find('\n', from);
        std::printf("%s  | %s\n", indent.c_str(), body.substr(from, nl == std::string::npos ? nl : nl - from).c_str());
        if (nl == std::string::npos) break;
        from = nl + 1;
      }
  }
}

}  // namespace

ZORV_TOOL_MAIN("sujet-dump", argc, argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sujet-dump DIR\n");
    return 2;
  }
  auto tree = Sujet::read_subject_tree(argv[1]);
  if (!tree.ok()) {
    std::fprintf(stderr, "sujet-dump: %s\n", tree.error().c_str());
    return 1;
  }
  const auto roles = Sujet::roles_of_subject(tree.value());
  for (size_t i = 0; i < roles.size(); ++i) {
    const auto& [path, role] = roles[i];
    const std::string& text = tree.value()[i].second;
    std::printf("%-9s %s\n", Sujet::role_to_string(role).c_str(), path.c_str());
    if (path.ends_with(".zpack")) dump_bundle(text, "  ");
    if (path.ends_with(".ztest")) {
      auto bundle = Seal::decode(text);
      if (!bundle.ok()) {
        std::printf("  (unreadable suite: %s)\n", bundle.error().c_str());
        continue;
      }
      std::printf("  reveal %s, main %s\n", Seal::string_of_reveal(bundle.value().reveal).c_str(),
                  bundle.value().main.c_str());
      for (const auto& [name, body] : bundle.value().modules) std::printf("  %s (%zu bytes)\n", name.c_str(), body.size());
    }
  }
  return 0;
}

}  // namespace sujet_dump_tool
