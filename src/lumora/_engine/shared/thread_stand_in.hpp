#pragma once
// The per-thread seam through which a test stands in for a part of the engine: while an
// object of a class derived from `ThreadStandIn<Self>` lives on a thread, the engine reads
// it there (`innermost()`); the engine never makes one. Stand-ins nest: only the innermost
// is read, and each one, when it ends, gives the seam back to the one it covered.
//
// The thread's variable lives in the engine library, once per class: `slot()` is only
// declared here, and the .cpp of the engine that owns a stand-in class defines it by an
// explicit instantiation (thread_stand_in_definition.hpp). A program that includes this
// header (a test) thus sets the very variable the engine reads, not a copy of its own.

namespace lumora::shared {

template <class Self>
class ThreadStandIn {
 public:
  ThreadStandIn(const ThreadStandIn&) = delete;
  ThreadStandIn& operator=(const ThreadStandIn&) = delete;

  // The innermost stand-in of this thread, or none.
  static const Self* innermost() { return static_cast<const Self*>(slot()); }

 protected:
  ThreadStandIn() : previous_(slot()) { slot() = this; }
  ~ThreadStandIn() { slot() = previous_; }

 private:
  // This thread's innermost stand-in of the class (defined in the engine, see above).
  static ThreadStandIn*& slot();

  ThreadStandIn* previous_;
};

}  // namespace lumora::shared
