#pragma once

#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kovalin::demo {

// The last requests the service received, with every header as it arrived, so that tests can
// see exactly what a client sent (the Authorization header included). Safe to use from several threads.
class RequestJournal {
public:
    static constexpr std::size_t capacity = 500;

    struct Entry {
        std::string method;
        std::string path;
        std::string query;
        std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    };

    void record(Entry entry);
    void clear();
    // Oldest first: [{"method","path","query","headers":{name:value}}]. Repeated headers are
    // joined with ", ", as HTTP allows.
    nlohmann::ordered_json toJson() const;

private:
    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
};

} // namespace kovalin::demo
