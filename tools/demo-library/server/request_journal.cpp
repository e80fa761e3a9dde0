/*
 * Keeps a bounded queue of received requests that several server threads may share: new entries
 * join at the back, the oldest fall off the front above 500, and the JSON export reads the queue
 * under the same mutex.
 */
#include "server/request_journal.h"

namespace kovalin::demo {

void RequestJournal::record(Entry entry)
{
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > capacity)
        m_entries.pop_front();
}

void RequestJournal::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

nlohmann::ordered_json RequestJournal::toJson() const
{
    std::lock_guard lock(m_mutex);
    auto list = nlohmann::ordered_json::array();
    for (const Entry &entry : m_entries) {
        auto headers = nlohmann::ordered_json::object();
        for (const auto &[name, value] : entry.headers) {
            auto &slot = headers[name];
            // A name seen for the first time gives a null slot, so its value is stored as it is; a
            // repeat turns "a" into "a, b".
            slot = slot.is_null() ? value : slot.get<std::string>() + ", " + value;
        }
        list.push_back(
            {{"method", entry.method}, {"path", entry.path}, {"query", entry.query}, {"headers", std::move(headers)}});
    }
    return list;
}

} // namespace kovalin::demo
