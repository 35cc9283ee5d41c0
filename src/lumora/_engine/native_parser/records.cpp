/*
 * Implements the shared text stretches and the hash paths that node records carry. A path is a
 * chain of immutable links running from the last hash to the root, so extending a path adds one
 * link and reads from the root's end must walk back.
 */
#include "lumora/_engine/native_parser/records.hpp"

#include <utility>

namespace lumora::native_parser {

SharedText::SharedText(std::string text)
    : buffer_(std::make_shared<const std::string>(std::move(text))), size_(buffer_->size()) {}

// Clamps the stretch to the buffer: with 10 bytes, begin 8 and size 5 give size 2. Comparing
// against the remainder avoids overflow in begin + size.
SharedText::SharedText(std::shared_ptr<const std::string> buffer, std::size_t begin,
                       std::size_t size)
    : buffer_(std::move(buffer)), begin_(begin), size_(size) {
  if (!buffer_) {
    begin_ = size_ = 0;
  } else if (begin_ > buffer_->size()) {
    begin_ = buffer_->size();
    size_ = 0;
  } else if (size_ > buffer_->size() - begin_) {
    size_ = buffer_->size() - begin_;
  }
}

NodePath::NodePath(std::initializer_list<std::string> hashes) {
  for (const std::string& hash : hashes) *this = NodePath(*this, hash);
}

NodePath::NodePath(const std::vector<std::string>& hashes) {
  for (const std::string& hash : hashes) *this = NodePath(*this, hash);
}

NodePath::NodePath(const NodePath& parent, std::string hash)
    : last_(std::make_shared<const Link>(Link{std::move(hash), parent.last_, parent.size() + 1})) {}

// Releases the chain link by link: the default destructor of a long chain that nothing
// else shares would recurse once per link.
NodePath::~NodePath() {
  std::shared_ptr<const Link> link = std::move(last_);
  while (link && link.use_count() == 1) {
    // The parent is held before its child is released, so that the reset frees one link only. A
    // link still shared ends the loop.
    std::shared_ptr<const Link> next = link->parent;
    link.reset();
    link = std::move(next);
  }
}

NodePath NodePath::parent() const { return last_ ? NodePath(last_->parent) : NodePath(); }

const std::string& NodePath::operator[](std::size_t index) const {
  const Link* link = last_.get();
  // With four hashes and index 1, two steps back from the last link reach it.
  for (std::size_t at = size(); at > index + 1; --at) link = link->parent.get();
  return link->hash;
}

std::vector<std::string> NodePath::to_vector() const {
  std::vector<std::string> hashes(size());
  std::size_t at = hashes.size();
  for (const Link* link = last_.get(); link != nullptr; link = link->parent.get()) {
    hashes[--at] = link->hash;
  }
  return hashes;
}

bool operator==(const NodePath& a, const NodePath& b) {
  if (a.size() != b.size()) return false;
  const NodePath::Link* x = a.last_.get();
  const NodePath::Link* y = b.last_.get();
  // Equal sizes make both chains end together, so `y` needs no null check. Meeting at one link
  // proves the remaining ancestors equal.
  while (x != nullptr && x != y) {
    if (x->hash != y->hash) return false;
    x = x->parent.get();
    y = y->parent.get();
  }
  return true;
}

}  // namespace lumora::native_parser
