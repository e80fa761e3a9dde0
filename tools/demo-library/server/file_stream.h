#pragma once

#include <QFile>

#include <memory>
#include <string>

namespace httplib {
struct Response;
}

namespace kovalin::demo {

// Answers with an opened file's content, streamed in pieces: a synthetic book can be far
// larger than the memory at hand.
void streamFile(httplib::Response &response, std::shared_ptr<QFile> file, const std::string &contentType);

} // namespace kovalin::demo
