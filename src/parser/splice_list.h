// Splice_list: the persistent lists a parse reports into (diagnostics, spec items, marks,
// hints), newest first. Like PList, a saved list is an exact snapshot, and same() tells
// whether two lists are the very same cells; one more kind of cell, the splice, stands for
// a stretch of another list. The parse memo replays a stored rule's reports onto a list
// other than the one the rule started from with one splice instead of a copy of each cell:
// rules nested n deep and replayed level by level would otherwise copy what the deeper
// levels reported once per level, n^2 cells.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "support/plist.h"
#include "support/rc.h"

namespace zorv {

template <typename T>
class Splice_list : public Persistent_list_vectors<Splice_list<T>, T> {
  struct Node : RcObject {
    Node(T v, Rc<Node> t) : value(std::move(v)), tail(std::move(t)) {}
    Node(Rc<Node> f, Rc<Node> to_cells, Rc<Node> t) : tail(std::move(t)), from(std::move(f)), to(std::move(to_cells)) {}
    // Unlinks the cells this node alone holds one by one: a long list must not be freed by
    // recursion (the stretches of splices are freed through rc_delete, which bounds it).
    ~Node() override {
      Rc<Node> p = std::move(tail);
      while (p && p->rc_count() == 1) {
        Rc<Node> next = std::move(p->tail);
        p = std::move(next);
      }
    }
    bool is_splice() const { return !value.has_value(); }
    std::optional<T> value;  // empty in a splice
    Rc<Node> tail;
    // A splice: the elements of the cells from `to` down to `from` (excluded).
    Rc<Node> from, to;
  };

 public:
  Splice_list() = default;

  static Splice_list cons(T head, const Splice_list& tail) {
    return Splice_list(make_rc<Node>(std::move(head), tail.node_));
  }
  Splice_list push(T head) const { return cons(std::move(head), *this); }
  // This list with, on top, the elements that `to` holds above `from` (`to` must reach
  // `from` through its cells, see reaches): one cell, whatever their number.
  Splice_list splice(const Splice_list& from, const Splice_list& to) const {
    if (same(from, to)) return *this;
    return Splice_list(make_rc<Node>(from.node_, to.node_, node_));
  }

  bool empty() const { return !node_; }
  // The newest element (inside the newest splice when the top cell is one).
  const T& head() const {
    const Node* p = node_.get();
    while (p->is_splice()) p = p->to.get();
    return *p->value;
  }
  // The list without its newest element.
  Splice_list tail() const {
    if (!node_->is_splice()) return Splice_list(node_->tail);
    Splice_list rest(node_->tail);
    Splice_list inner = Splice_list(node_->to).tail();
    return rest.splice(Splice_list(node_->from), inner);
  }

  size_t size() const {
    if (!node_) return 0;  // the usual case on a correct program, without the iterator's frames
    size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
  }

  // Same cells, not merely equal contents.
  static bool same(const Splice_list& a, const Splice_list& b) { return a.node_ == b.node_; }
  // Whether `before` is one of the cells of `now` (so `now` is `before` with elements
  // pushed or spliced on top); walks the cells above it.
  static bool reaches(const Splice_list& now, const Splice_list& before) {
    for (const Node* p = now.node_.get();; p = p->tail.get()) {
      if (p == before.node_.get()) return true;
      if (!p) return false;
    }
  }

  // Whether pred holds for an element pushed or spliced on top of `before` (all of them
  // when `before` is not one of this list's cells), newest first, without building cells.
  template <typename F>
  bool any_since(const Splice_list& before, F&& pred) const {
    for (const Node* p = node_.get(); p && p != before.node_.get(); p = p->tail.get()) {
      if (!p->is_splice()) {
        if (pred(*p->value)) return true;
        continue;
      }
      for (const_iterator it(p->to.get(), p->from.get()), end; it != end; ++it)
        if (pred(*it)) return true;
    }
    return false;
  }

  // Newest first; a splice's elements are visited in place.
  class const_iterator {
    struct Frame {
      const Node* p;
      const Node* stop;
    };

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    // The elements of the cells from p down to stop (excluded).
    explicit const_iterator(const Node* p, const Node* stop = nullptr) {
      frames_.push_back({p, stop});
      settle();
    }
    const T& operator*() const { return *frames_.back().p->value; }
    const T* operator->() const { return &*frames_.back().p->value; }
    const_iterator& operator++() {
      frames_.back().p = frames_.back().p->tail.get();
      settle();
      return *this;
    }
    const_iterator operator++(int) {
      auto r = *this;
      ++*this;
      return r;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      if (a.frames_.empty() || b.frames_.empty()) return a.frames_.empty() == b.frames_.empty();
      return a.frames_.back().p == b.frames_.back().p && a.frames_.size() == b.frames_.size();
    }

   private:
    // Moves to the next element: out of finished stretches, into splices.
    void settle() {
      while (!frames_.empty()) {
        Frame& f = frames_.back();
        if (f.p == f.stop) {
          frames_.pop_back();
        } else if (f.p->is_splice()) {
          const Node* s = f.p;
          f.p = s->tail.get();
          frames_.push_back({s->to.get(), s->from.get()});
        } else {
          return;
        }
      }
    }
    std::vector<Frame> frames_;
  };
  const_iterator begin() const { return const_iterator(node_.get()); }
  const_iterator end() const { return const_iterator(); }

 private:
  explicit Splice_list(Rc<Node> n) : node_(std::move(n)) {}
  Rc<Node> node_;
};

}  // namespace zorv
