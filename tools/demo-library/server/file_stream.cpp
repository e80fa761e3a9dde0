/*
 * Registers a callback with httplib that sends an open file piece by piece through one reused 256
 * KiB buffer.
 */
#include "server/file_stream.h"

#include <httplib.h>

#include <algorithm>
#include <vector>

namespace kovalin::demo {

void streamFile(httplib::Response &response, std::shared_ptr<QFile> file, const std::string &contentType)
{
    auto buffer = std::make_shared<std::vector<char>>(std::size_t(256) << 10);
    const auto size = std::size_t(file->size());
    response.set_content_provider(
        size, contentType, [file, buffer](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            // Each call seeks afresh, because httplib chooses the offset, for instance for a range
            // request.
            if (!file->seek(qint64(offset)))
                return false;
            const qint64 read = file->read(buffer->data(), qint64(std::min(length, buffer->size())));
            return read > 0 && sink.write(buffer->data(), std::size_t(read));
        });
}

} // namespace kovalin::demo
