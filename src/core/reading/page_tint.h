#pragma once

namespace kovalin {

// How the reader colours its pages: as printed, light on dark, or on warm paper. The reader
// keeps the choice across books.
enum class PageTint { Normal, Night, Sepia };

} // namespace kovalin
