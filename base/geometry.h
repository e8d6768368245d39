// Plain geometry and colour values shared by the seam and the features.
// Value types; any thread.
#pragma once

namespace talvo {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// Screen coordinates in points; y grows downwards (the GTK convention).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool empty() const { return !(width > 0) || !(height > 0); }
  bool operator==(const Rect&) const = default;
};

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Color&) const = default;
};

inline constexpr Color kClearColor{0, 0, 0, 0};

}  // namespace talvo
