// The parser's tokens: the laid-out list held in chunks of a fixed number of tokens, so that a
// program parse can give back the chunks of the declarations it has finished with. The tree
// grows while the tokens it was read from are no longer needed; holding both to the end made
// the tokens a third of the front end's peak memory. The per-token table of item ends is
// held the same way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lexer/token.h"

namespace zorv::Parser {

// The chunk size parses use: tests shrink it so that short texts release chunks too.
struct Chunk_settings {
  // 4,096 entries a chunk (256 KiB of tokens): freed chunks go back as whole blocks.
  static constexpr int default_bits = 12;
  // One chunk whatever the length: nothing to release, nothing moved.
  static constexpr int whole_bits = 62;
  int bits = default_bits;
  static Chunk_settings& get();
};

template <typename T>
class Chunked_list {
 public:
  Chunked_list() = default;
  // A list that fits in one chunk is kept as it is (nothing moves).
  explicit Chunked_list(std::vector<T>&& items, int chunk_bits = Chunk_settings::default_bits)
      : size_(items.size()), bits_(chunk_bits), mask_((size_t{1} << chunk_bits) - 1) {
    const size_t chunk = chunk_size();
    if (size_ <= chunk) {
      chunks_.push_back(std::move(items));
      return;
    }
    chunks_.resize((size_ + chunk - 1) / chunk);
    for (size_t c = 1; c < chunks_.size(); ++c) {
      const auto from = items.begin() + static_cast<std::ptrdiff_t>(c * chunk);
      const auto to = items.begin() + static_cast<std::ptrdiff_t>(std::min(c * chunk + chunk, size_));
      chunks_[c].assign(std::make_move_iterator(from), std::make_move_iterator(to));
    }
    // The first chunk keeps its entries in a buffer of its own size: the input's goes.
    items.resize(chunk);
    items.shrink_to_fit();
    chunks_[0] = std::move(items);
  }
  // A copy of a list its owner keeps, made straight into the chunks: no whole second list
  // is built (and moved into the chunks) on the way.
  explicit Chunked_list(const std::vector<T>& items, int chunk_bits = Chunk_settings::default_bits)
      : size_(items.size()), bits_(chunk_bits), mask_((size_t{1} << chunk_bits) - 1) {
    const size_t chunk = chunk_size();
    chunks_.resize(size_ <= chunk ? 1 : (size_ + chunk - 1) / chunk);
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const size_t from = c * chunk;
      const size_t to = std::min(from + chunk, size_);
      chunks_[c].assign(items.begin() + static_cast<std::ptrdiff_t>(from), items.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }

  // A list that reads its owner's list in place: nothing is copied, nothing is released, and
  // the owner's list must outlive this one. An entry written through it is written in the
  // owner's list (the keyword trials of a parse do that, and put the entry back).
  struct Borrow {};
  Chunked_list(Borrow, const std::vector<T>& items)
      : size_(items.size()), bits_(Chunk_settings::whole_bits), mask_((size_t{1} << Chunk_settings::whole_bits) - 1),
        borrowed_(const_cast<T*>(items.data())) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Index k must not lie in a released chunk.
  const T& operator[](size_t k) const { return borrowed_ ? borrowed_[k] : chunks_[k >> bits_][k & mask_]; }
  T& operator[](size_t k) { return borrowed_ ? borrowed_[k] : chunks_[k >> bits_][k & mask_]; }
  // Throws std::out_of_range past the end, as std::vector::at.
  const T& at(size_t k) const {
    if (k >= size_) throw std::out_of_range("Chunked_list::at");
    return (*this)[k];
  }
  const T& back() const { return (*this)[size_ - 1]; }

  // Frees every chunk that holds only entries before index k, but the first chunk (the
  // start of the text stays readable for the whole parse).
  void release_before(size_t k) {
    if (borrowed_) return;
    const size_t end = std::min(k >> bits_, chunks_.size());  // chunks [1, end) go
    for (size_t c = std::max<size_t>(1, live_from_ >> bits_); c < end; ++c) std::vector<T>().swap(chunks_[c]);
    if (end > 1) live_from_ = std::max(live_from_, end << bits_);
  }
  // Whether release_before(k) would free anything.
  bool would_release(size_t k) const {
    return !borrowed_ && (k >> bits_) > std::max<size_t>(1, live_from_ >> bits_);
  }
  // The first index kept after the first chunk: 0 while nothing was released.
  size_t live_from() const { return live_from_; }
  // The end of the first chunk (the entries always kept).
  size_t first_chunk_end() const { return std::min(size_, chunk_size()); }

  std::vector<T> to_vector() const {
    if (borrowed_) return std::vector<T>(borrowed_, borrowed_ + size_);
    std::vector<T> out;
    out.reserve(size_);
    for (const auto& c : chunks_) out.insert(out.end(), c.begin(), c.end());
    return out;
  }

 private:
  size_t chunk_size() const { return size_t{1} << bits_; }

  std::vector<std::vector<T>> chunks_;
  size_t size_ = 0;
  int bits_ = Chunk_settings::default_bits;
  size_t mask_ = (size_t{1} << Chunk_settings::default_bits) - 1;
  size_t live_from_ = 0;
  T* borrowed_ = nullptr;  // the owner's entries, for a borrowing list
};

using Token_store = Chunked_list<Token>;

}  // namespace zorv::Parser
