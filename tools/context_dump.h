// The subcommands of context-dump, one per compiled-context service (see context_dump.cpp).
#pragma once

#include <string>
#include <vector>

int context_dump_degraded(const std::vector<std::string>& args);
int context_dump_collect(const std::vector<std::string>& args);
int context_dump_reuse(const std::vector<std::string>& args);
int context_dump_chain(const std::vector<std::string>& args);
