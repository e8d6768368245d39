// Lifetimes of objects that late work may outlive.
//
// An owner keeps a WeakGuard member; a closure that may run after the owner is
// gone captures a token and checks it, on the owner's thread, before touching
// the owner. A Generation numbers the periods of something that can be left
// (a page load, a lab period): work takes a ticket when it starts and drops
// its result when the ticket is no longer current.
//
// Threads: a token may be copied anywhere but is checked on the thread that
// destroys the owner, so the answer cannot change while the closure runs.
// Generation belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>

namespace talvo {

class WeakGuard {
 public:
  class Token {
   public:
    bool alive() const { return !flag_.expired(); }

   private:
    friend class WeakGuard;
    explicit Token(std::weak_ptr<const bool> flag) : flag_(std::move(flag)) {}
    std::weak_ptr<const bool> flag_;
  };

  WeakGuard() = default;
  // A copy or a move guards a different owner: it gets its own flag.
  WeakGuard(const WeakGuard&) {}
  WeakGuard& operator=(const WeakGuard&) { return *this; }

  Token token() const { return Token(flag_); }

 private:
  std::shared_ptr<const bool> flag_ = std::make_shared<const bool>(true);
};

class Generation {
 public:
  struct Ticket {
    std::uint64_t value = 0;
  };

  std::uint64_t value() const { return value_; }
  void advance() { ++value_; }
  Ticket ticket() const { return {value_}; }
  bool current(Ticket ticket) const { return ticket.value == value_; }

 private:
  std::uint64_t value_ = 0;
};

}  // namespace talvo
