// A repeating timer on the main loop.
//
// Threads: made, fired and destroyed on the main thread. The real timer is a
// GLib source on the default main context, so it also fires while a menu, a
// dialog or a window resize runs its own loop over that context. It keeps a
// fixed schedule (start + k * interval): a late fire does not push the later
// ones back, and fire times missed while the loop was busy are not made up.
// Lifetime: owned by the feature that started it (unique_ptr); destroying it
// stops it, and no fire reaches the callback afterwards. The first fire comes
// one interval after the start, never at once.
#pragma once

namespace talvo::platform {

class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
};

}  // namespace talvo::platform
