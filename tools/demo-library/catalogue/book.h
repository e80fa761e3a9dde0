#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace kovalin::demo {

// One title of the demo catalogue, with where its generated files are.
struct Book {
    std::string contentCode;
    std::string title;
    std::string synopsis;
    int year = 0;
    std::string isbn;
    std::optional<std::string> eisbn;
    std::string typeCode;
    std::string subTypeCode;
    std::string categoryCode;
    std::string subCategoryCode;
    std::string authorCode;
    std::string publisherCode;
    std::string author;
    std::string publisher;
    std::string type;
    std::string subType;
    std::string category;
    std::string subCategory;

    int pages = 0;                   // of a generated PDF
    std::uint64_t syntheticSize = 0; // non-zero: a large PDF of this many bytes, mostly random data
    QString pdfFile;
    QString coverFile;
};

} // namespace kovalin::demo
