#pragma once
// The height of a parse tree measured while a parser builds it, so that the exporter need not
// walk a finished tree to refuse one that is too tall.

#include <cstddef>

namespace lumora::native_parser {

// Follows the rule contexts of a tree as a parser opens and closes them, with a few
// counters: the most contexts open at once, and the steps of left-recursive rules. The
// generated parser builds A + B + ... by closing the context of the operand before and
// opening a new one that takes it as its first child (`step`), which moves everything under
// that operand one level down. A node lies no deeper than the contexts open when it was
// made plus the steps after that, and a token one level below its context, so
//   height <= most contexts open at once + steps + 1.
// That bound is what a limit check needs: where it stays within the limit the tree does;
// where it does not (a long operator chain, a statement of thousands of operators), the tree
// is measured by walking it. It costs a few instructions per context, far less than a walk.
class TreeHeightMeter {
 public:
  // Forgets everything, also a pairing fault, for a new parse.
  void clear() { *this = TreeHeightMeter(); }

  void open() {
    if (++open_ > deepest_) deepest_ = open_;
  }

  // The innermost open context ends.
  void close() {
    if (open_ == 0) {
      unbalanced_ = true;
    } else if (--open_ == 0) {
      closed_ = true;
    }
  }

  // `levels` contexts, each inside the one before, opened and then closed in turn: what as
  // many open() and then as many close() calls count.
  void open_and_close(std::size_t levels) {
    if (levels == 0) return;
    if (open_ + levels > deepest_) deepest_ = open_ + levels;
    if (open_ == 0) closed_ = true;
  }

  // A left-recursive rule's context takes the operand before as its first child.
  void step() { ++steps_; }

  // The bound above for the tree whose outermost context closed last; 0 when none closed or
  // the opens and closes did not pair up.
  std::size_t height() const {
    if (!closed_ || unbalanced_ || open_ != 0) return 0;
    return deepest_ + steps_ + 1;
  }

 private:
  std::size_t open_ = 0;
  std::size_t deepest_ = 0;
  std::size_t steps_ = 0;
  bool closed_ = false;
  bool unbalanced_ = false;
};

// A parser that measures the trees it builds. The exporter asks a parser that is one.
class MeasuresTrees {
 public:
  virtual ~MeasuresTrees() = default;

  // A bound of the height of the tree that the last parse returned, as TreeHeightMeter gives
  // it, or 0 when that parse was not measured.
  virtual std::size_t built_tree_height() const = 0;
};

}  // namespace lumora::native_parser
