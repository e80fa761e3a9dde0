#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace kovalin::demo {

class ClientConnection;

// What a faulty answer does instead of, or to, the normal one.
struct Fault {
    enum class Kind {
        Status,        // answers `status` (with `body` when given) instead of the normal answer
        Delay,         // waits `ms`, then answers normally
        Stall,         // sends nothing (or, with `afterHeaders`, only the headers) until the client gives up
        Reset,         // aborts the connection after `bytes` bytes of the normal body
        ShortBody,     // announces the normal body's length, sends `bytes` of it and closes
        ContentType,   // the normal answer under another content type
        MalformedJson, // the normal answer's body cut in half
        RedirectChain, // `hops` redirects to the same path on the same origin before the normal answer
        RedirectLoop,  // redirects to the same path, forever
        RedirectTo,    // redirects to `url`, another origin for instance
        // Hostile servers:
        Endless, // `prefix`, then `repeat` over and over (announcing `length` when given) until the client closes
        Drip,    // the normal answer, `bytes` at a time every `ms`
        ContentEncoding, // the normal answer labelled with `encoding` (cut after `bytes` when `cut`)
        UnmarkedEnd,     // the normal answer without a length or chunks, ended by a close (after `bytes` when `cut`)
    };
    Kind kind = Kind::Status;
    int status = 500;
    std::optional<std::string> body;
    std::string contentType;
    std::chrono::milliseconds ms{0};
    bool afterHeaders = false;
    std::uint64_t bytes = 0;
    int hops = 1;
    std::string url;
    bool cut = false;
    std::string prefix;
    std::string repeat;
    std::string encoding;
    std::optional<std::uint64_t> length;
};

// Which requests a fault hits: a path prefix, or a regular expression when it starts with "^";
// `times` requests (0: every one).
struct FaultRule {
    std::string path;
    int times = 0;
    Fault fault;
};

// A rule list that cannot be used; the message names the offending field in one line.
class FaultRuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads [{"path": ..., "times": N, "fault": {"kind": ..., ...}}]; throws FaultRuleError.
std::vector<FaultRule> parseFaultRules(const nlohmann::json &rules);
// The help text's description of the rule format.
std::string faultRulesHelp();

// The faults the service plays, set and cleared at run time by the admin routes or at start by
// --fault-file, so that a client's tests can meet every kind of broken server. Safe to use from
// the server's threads.
class FaultPlan {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    FaultPlan();
    ~FaultPlan();
    FaultPlan(const FaultPlan &) = delete;
    FaultPlan &operator=(const FaultPlan &) = delete;

    // Replaces the rules; ends every stall under way.
    void set(std::vector<FaultRule> rules);
    void clear();
    // The rules with how often each was used: [{"path","times","used","fault"}].
    nlohmann::ordered_json describe() const;
    // Ends every stall and delay for good, so that the server's threads can be joined.
    void release();

    // The handler with the plan's faults in front of it. Without a matching rule the handler
    // answers alone.
    Handler wrap(Handler handler);

private:
    struct Entry {
        FaultRule rule;
        std::regex pattern;
        int used = 0;
    };

    std::optional<Fault> take(const std::string &path);
    void play(const Fault &fault, const httplib::Request &request, httplib::Response &response, const Handler &handler);
    // Waits up to `limit`; false when the wait was cut short by a change of plan, a release or
    // (with a connection) the client closing it.
    bool waitQuietly(std::chrono::milliseconds limit, const ClientConnection *client);
    // False once the plan changed from `generation` or was released: an endless answer stops then.
    bool stillPlaying(std::uint64_t generation) const;
    std::uint64_t currentGeneration() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
    std::uint64_t m_generation = 0;
    bool m_released = false;
};

} // namespace kovalin::demo
