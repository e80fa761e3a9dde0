#pragma once

#include <QtGlobal>

#include <chrono>

namespace kovalin {

// How long the PDF worker may take over one request, and how much memory it may map, before it
// is ended and the part of the book it was working on is given up. Generous for real books: a
// scanned atlas page renders in a few seconds, a broken 500 MB book loads in a few more.
struct DocumentLimits {
    qint64 memoryMib = 2048;
    std::chrono::milliseconds open{30000};
    std::chrono::milliseconds render{10000};
    std::chrono::milliseconds text{5000};
    std::chrono::milliseconds select{3000};
    std::chrono::milliseconds outline{5000};
    std::chrono::milliseconds pageSizes{5000};
    std::chrono::milliseconds search{10000};
};

} // namespace kovalin
