// Values computed once per Prelude segment (the Prelude's scope list, or a REPL session's
// declarations in front of it) and kept for the last few segments met. A session's next
// segment is its last one with the new input's few entries in front: its value is built from
// those entries and the kept value under them, for up to eight levels in a row; past that, or
// past 64 own entries, the segment is walked whole again.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "typechecker/engine/tcx.h"

namespace zorv::Typechecker {

// T holds `TcEnv segment` and `int levels` (the values under it built this way). BUILT is
// given each own entry of the segment, nearest first (TAKE), then the kept value under them,
// if one was reached (FINISH, with null when the segment was walked whole).
template <typename T>
class Segment_cache {
 public:
  template <typename Take, typename Finish>
  std::shared_ptr<const T> get(const TcEnv& segment, Take&& take, Finish&& finish) {
    std::vector<std::shared_ptr<const T>> candidates;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (TcEnv::same((*it)->segment, segment)) {
          std::shared_ptr<const T> hit = *it;
          kept_.erase(it);
          kept_.push_back(hit);
          return hit;
        }
      for (const auto& k : kept_)
        if (k->levels < 8) candidates.push_back(k);
    }
    constexpr size_t own_at_most = 64;
    auto built = std::make_shared<T>();
    built->segment = segment;
    std::shared_ptr<const T> below;
    size_t own = 0;
    for (TcEnv cur = segment; !cur.empty(); cur = cur.tail()) {
      if (!candidates.empty() && own <= own_at_most) {
        const auto under = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const auto& k) { return TcEnv::same(k->segment, cur); });
        if (under != candidates.end()) {
          below = *under;
          built->levels = below->levels + 1;
          break;
        }
      }
      take(*built, cur.head());
      ++own;
    }
    finish(*built, below);
    std::lock_guard<std::mutex> hold(lock_);
    if (kept_.size() >= 4) kept_.erase(kept_.begin());
    kept_.push_back(built);
    return built;
  }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<const T>> kept_;  // newest last
};

}  // namespace zorv::Typechecker
