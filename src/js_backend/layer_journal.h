// Layer_journal: the undo/redo record of the JavaScript generator's process-wide tables, so
// that a stack of layered compilations can leave a layer's chain (undo its writes) and come
// back to it (replay them) without recomputing anything.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/sym.h"

namespace zorv::Layer_journal {

// A journaled table. Only looked up by name (dumps sort their own copy), so a hash map.
template <typename V>
using Table = std::unordered_map<Sym, V>;

using Action = std::function<void()>;

// What one compilation wrote: actions restoring the tables as they were and actions
// performing the writes again, both kept oldest first (undo runs them backwards).
struct Frame {
  std::vector<Action> undo;
  std::vector<Action> redo;
};
using FrameRef = std::shared_ptr<Frame>;

struct State {
  FrameRef current;  // null: writes are not recorded
};
State& state();
void reset_for_tests();

FrameRef frame();
void set_current(FrameRef f);
// Runs the frame's undo actions, newest first.
void undo(const Frame& f);
// The frame's redo actions, oldest first.
std::vector<Action> redo_list(const Frame& f);

// Binds key to value. With a current frame, a change is recorded: its undo restores the
// previous binding (or removes the key) and its redo replaces again, so that a replay is
// itself recorded in whatever frame is current when it runs. Writing the value a key
// already has records nothing.
template <typename V>
void replace(Table<V>& table, Sym key, V value) {
  FrameRef f = state().current;
  auto it = table.find(key);
  if (!f) {
    if (it == table.end()) table.emplace(key, std::move(value));
    else it->second = std::move(value);
    return;
  }
  if (it != table.end() && it->second == value) return;
  if (it != table.end()) {
    V old = it->second;
    f->undo.push_back([&table, key, old] { table[key] = old; });
  } else {
    f->undo.push_back([&table, key] { table.erase(key); });
  }
  f->redo.push_back([&table, key, value] { replace(table, key, value); });
  table[key] = std::move(value);
}

}  // namespace zorv::Layer_journal
