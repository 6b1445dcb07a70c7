// Layer_journal: the current frame and the replay of frames.
#include "js_backend/layer_journal.h"

namespace zorv::Layer_journal {

namespace {
State g_state;
}

State& state() { return g_state; }
void reset_for_tests() { g_state = State{}; }

FrameRef frame() { return std::make_shared<Frame>(); }
void set_current(FrameRef f) { g_state.current = std::move(f); }

void undo(const Frame& f) {
  for (auto it = f.undo.rbegin(); it != f.undo.rend(); ++it) (*it)();
}

std::vector<Action> redo_list(const Frame& f) { return f.redo; }

}  // namespace zorv::Layer_journal
