// Text handed across the seam without a copy.
//
// Threads: any; the holder is a shared pointer, so copies may be kept on
// other threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace talvo::platform {

// Text handed over without a copy: the bytes stay valid, and may be read on
// any thread, while a copy of the holder lives.
struct SharedText {
  std::shared_ptr<const char> data;
  std::size_t size = 0;
  std::string_view view() const { return data ? std::string_view(data.get(), size) : std::string_view(); }
  // Text that owns a string of its own.
  static SharedText of(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    return {std::shared_ptr<const char>(owned, owned->data()), owned->size()};
  }
};

}  // namespace talvo::platform
