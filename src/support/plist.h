// PList: a persistent singly linked list. Consing shares the tail, so a saved list is an
// exact snapshot however the list grows afterwards; node identity (same()) tells whether
// two lists are the very same cells.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "support/rc.h"

namespace zorv {

// The vector conversions of a persistent list type L of T with cons, begin and end (PList,
// and the parser's Splice_list): a base that L derives from.
template <typename L, typename T>
struct Persistent_list_vectors {
  // Elements from head to last.
  std::vector<T> to_vector() const {
    const L& self = static_cast<const L&>(*this);
    return std::vector<T>(self.begin(), self.end());
  }
  // Elements from last to head: a list built by consing reads back in push order.
  std::vector<T> to_vector_reversed() const {
    std::vector<T> v = to_vector();
    return std::vector<T>(v.rbegin(), v.rend());
  }
  static L from_vector(const std::vector<T>& v) {
    L r;
    for (auto it = v.rbegin(); it != v.rend(); ++it) r = L::cons(*it, r);
    return r;
  }
};

template <typename T>
class PList : public Persistent_list_vectors<PList<T>, T> {
  struct Node : RcObject {
    Node(T h, Rc<Node> t) : head(std::move(h)), tail(std::move(t)) {}
    // Unlinks the cells this node alone holds one by one: a long list must not be
    // freed by recursion.
    ~Node() override {
      Rc<Node> p = std::move(tail);
      while (p && p->rc_count() == 1) {
        Rc<Node> next = std::move(p->tail);
        p = std::move(next);
      }
    }
    T head;
    Rc<Node> tail;
  };

 public:
  PList() = default;

  static PList cons(T head, const PList& tail) {
    return PList(make_rc<Node>(std::move(head), tail.node_));
  }
  PList push(T head) const { return cons(std::move(head), *this); }

  bool empty() const { return !node_; }
  const T& head() const { return node_->head; }
  PList tail() const { return PList(node_->tail); }

  size_t size() const {
    size_t n = 0;
    for (const Node* p = node_.get(); p; p = p->tail.get()) ++n;
    return n;
  }

  // Same cells, not merely equal contents.
  static bool same(const PList& a, const PList& b) { return a.node_ == b.node_; }
  // The first cell's address: equal for lists that are the same (null for the empty list).
  const void* identity() const { return node_.get(); }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    explicit const_iterator(const Node* p) : p_(p) {}
    const T& operator*() const { return p_->head; }
    const T* operator->() const { return &p_->head; }
    const_iterator& operator++() {
      p_ = p_->tail.get();
      return *this;
    }
    const_iterator operator++(int) {
      auto r = *this;
      ++*this;
      return r;
    }
    friend bool operator==(const_iterator a, const_iterator b) { return a.p_ == b.p_; }

   private:
    const Node* p_ = nullptr;
  };
  const_iterator begin() const { return const_iterator(node_.get()); }
  const_iterator end() const { return const_iterator(); }

 private:
  explicit PList(Rc<Node> n) : node_(std::move(n)) {}
  Rc<Node> node_;
};

}  // namespace zorv
