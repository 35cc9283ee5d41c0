#pragma once
// The definition of a stand-in class's per-thread variable (thread_stand_in.hpp). Only the
// engine .cpp that owns the class includes it, and instantiates it there, once:
//   template class shared::ThreadStandIn<TheClass>;

#include "lumora/_engine/shared/thread_stand_in.hpp"

namespace lumora::shared {

template <class Self>
ThreadStandIn<Self>*& ThreadStandIn<Self>::slot() {
  thread_local ThreadStandIn* innermost_stand_in = nullptr;
  return innermost_stand_in;
}

}  // namespace lumora::shared
