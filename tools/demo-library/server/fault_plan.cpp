/*
 * Makes a server answer wrongly on purpose, following a list of rules. parseFaultRules() checks
 * the JSON strictly, FaultPlan::set() installs the result, and wrap() puts the plan in front of a
 * request handler. For a request, take() picks a rule and play() either answers itself or runs the
 * real handler and replaces its body with a provider that delays, cuts or repeats it. Those
 * providers run after play() has returned. The mutex guards the entries, a generation number and a
 * released flag; changing either of the last two ends faults that are still waiting or sending
 * endlessly.
 */
#include "server/fault_plan.h"

#include "server/client_connection.h"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

namespace kovalin::demo {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The marks that the later hops of a redirect chain or loop carry in their query, so that they
// are recognised whatever has become of the rule that started them.
constexpr const char *kHopParameter = "kovalin_fault_hop";
// Kept apart from the hop mark because a loop has no count to carry.
constexpr const char *kLoopParameter = "kovalin_fault_loop";
// How much of an endless answer goes out at a time.
constexpr std::size_t kEndlessPiece = 64 * 1024;
// A stall ends when the client gives up; this bounds it for a client that never does.
constexpr std::chrono::milliseconds kDefaultStallLimit{300'000};
// One hour, the upper limit for the "ms" fields.
constexpr std::chrono::milliseconds kLongestWait{3'600'000};

// Read in both directions: parseFault() goes from name to kind, nameOf() from kind to name. A new
// kind needs a row here, or it cannot be parsed and is described as "?".
const std::pair<const char *, Fault::Kind> kKinds[] = {
    {"status", Fault::Kind::Status},
    {"delay", Fault::Kind::Delay},
    {"stall", Fault::Kind::Stall},
    {"reset", Fault::Kind::Reset},
    {"short_body", Fault::Kind::ShortBody},
    {"content_type", Fault::Kind::ContentType},
    {"malformed_json", Fault::Kind::MalformedJson},
    {"redirect_chain", Fault::Kind::RedirectChain},
    {"redirect_loop", Fault::Kind::RedirectLoop},
    {"redirect_to", Fault::Kind::RedirectTo},
    {"endless", Fault::Kind::Endless},
    {"drip", Fault::Kind::Drip},
    {"content_encoding", Fault::Kind::ContentEncoding},
    {"unmarked_end", Fault::Kind::UnmarkedEnd},
};

const char *nameOf(Fault::Kind kind)
{
    for (const auto &[name, value] : kKinds) {
        if (value == kind)
            return name;
    }
    return "?";
}

// Reads one object's fields, refusing any it was not asked for: a misspelt field would
// otherwise leave a fault silently different from the one meant.
class Fields {
public:
    // Holds a reference to the object, so the JSON must outlive this reader. The second argument
    // is the object's place in the list, such as "[2].fault", and starts its error messages.
    Fields(const Json &object, std::string where) : m_object(object), m_where(std::move(where))
    {
        if (!m_object.is_object())
            fail("", "expected an object");
    }

    // Joins place, field and problem: "[2].fault" with "ms" gives "[2].fault.ms: missing". An
    // empty field name leaves out the dot and blames the object as a whole.
    [[noreturn]] void fail(const std::string &field, const std::string &problem) const
    {
        throw FaultRuleError(m_where + (field.empty() ? "" : "." + field) + ": " + problem);
    }

    const Json *find(const char *name)
    {
        // Noted even when the field is absent. noOthers() accepts just the names recorded here, so
        // an optional field must be looked up too before that check runs.
        m_known.emplace_back(name);
        const auto it = m_object.find(name);
        return it == m_object.end() ? nullptr : &*it;
    }

    // Both bounds are inclusive. An absent field takes the fallback, and without a fallback it is
    // an error; the fallback itself is not checked against the bounds.
    std::int64_t number(const char *name, std::int64_t lowest, std::int64_t highest,
                        std::optional<std::int64_t> fallback = {})
    {
        const Json *value = find(name);
        if (!value) {
            if (!fallback)
                fail(name, "missing");
            return *fallback;
        }
        // The type is tested first, as get() would convert other numbers: 5.0 is a floating-point
        // value in JSON and is refused, not rounded.
        if (!value->is_number_integer() || value->get<std::int64_t>() < lowest || value->get<std::int64_t>() > highest)
            fail(name, "expected a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest));
        return value->get<std::int64_t>();
    }

    // An empty result means an absent optional field. With required set the call either returns a
    // value or throws, which is why callers dereference it directly.
    std::optional<std::string> text(const char *name, bool required)
    {
        const Json *value = find(name);
        if (!value) {
            if (required)
                fail(name, "missing");
            return std::nullopt;
        }
        if (!value->is_string())
            fail(name, "expected a string");
        return value->get<std::string>();
    }

    // An absent flag counts as false, but a value of another type, such as 1 or "true", is
    // refused.
    bool flag(const char *name)
    {
        const Json *value = find(name);
        if (value && !value->is_boolean())
            fail(name, "expected true or false");
        return value && value->get<bool>();
    }

    // After every field was read: anything left over is a mistake.
    void noOthers() const
    {
        for (const auto &[key, value] : m_object.items()) {
            if (std::find(m_known.begin(), m_known.end(), key) == m_known.end())
                fail(key, "unknown field");
        }
    }

private:
    const Json &m_object;
    std::string m_where;
    std::vector<std::string> m_known;
};

// Reads the kind first, then asks for the fields of that kind alone. Members of Fault that the
// kind does not use keep their defaults.
Fault parseFault(const Json &object, const std::string &where)
{
    Fields fields(object, where);
    const std::string kindName = *fields.text("kind", true);
    Fault fault;
    const auto known =
        std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto &entry) { return kindName == entry.first; });
    // The name is echoed from the input, so it is cut to 40 characters to keep the message short.
    if (known == std::end(kKinds))
        fields.fail("kind", "unknown kind \"" + kindName.substr(0, 40) + "\"");
    fault.kind = known->second;
    switch (fault.kind) {
    case Fault::Kind::Status:
        fault.status = int(fields.number("status", 100, 599));
        fault.body = fields.text("body", false);
        fault.contentType = fields.text("content_type", false).value_or("application/json");
        break;
    case Fault::Kind::Delay: fault.ms = std::chrono::milliseconds(fields.number("ms", 0, kLongestWait.count())); break;
    case Fault::Kind::Stall:
        fault.afterHeaders = fields.flag("after_headers");
        fault.ms = std::chrono::milliseconds(fields.number("ms", 1, kLongestWait.count(), kDefaultStallLimit.count()));
        break;
    case Fault::Kind::Reset:
    case Fault::Kind::ShortBody:
        fault.bytes = std::uint64_t(fields.number("after", 0, std::numeric_limits<std::int64_t>::max()));
        break;
    case Fault::Kind::ContentType: fault.contentType = *fields.text("content_type", true); break;
    case Fault::Kind::RedirectChain: fault.hops = int(fields.number("hops", 1, 50)); break;
    case Fault::Kind::RedirectTo:
        fault.url = *fields.text("url", true);
        if (fault.url.rfind("http://", 0) != 0 && fault.url.rfind("https://", 0) != 0)
            fields.fail("url", "expected an absolute http:// or https:// address");
        break;
    case Fault::Kind::Endless:
        fault.contentType = fields.text("content_type", false).value_or("application/octet-stream");
        fault.prefix = fields.text("prefix", false).value_or("");
        fault.repeat = *fields.text("repeat", true);
        if (fault.repeat.empty())
            fields.fail("repeat", "expected at least one character");
        // Looked up before number(), which would report an absent field as missing. Without a
        // length the optional stays empty, and play() then sends the answer in chunks.
        if (fields.find("length"))
            fault.length = std::uint64_t(fields.number("length", 1, std::numeric_limits<std::int64_t>::max()));
        break;
    case Fault::Kind::Drip:
        // From 1 to 1,048,576 bytes a step. Zero is refused because such a drip would make no
        // progress.
        fault.bytes = std::uint64_t(fields.number("bytes", 1, 1 << 20, 1));
        fault.ms = std::chrono::milliseconds(fields.number("ms", 1, kLongestWait.count()));
        break;
    case Fault::Kind::ContentEncoding:
    case Fault::Kind::UnmarkedEnd:
        if (fault.kind == Fault::Kind::ContentEncoding)
            fault.encoding = *fields.text("encoding", true);
        // Kept apart from the byte count because 0 is a valid cut: "after": 0 sends no body, while
        // no "after" sends all of it.
        fault.cut = fields.find("after") != nullptr;
        if (fault.cut)
            fault.bytes = std::uint64_t(fields.number("after", 0, std::numeric_limits<std::int64_t>::max()));
        break;
    case Fault::Kind::MalformedJson:
    case Fault::Kind::RedirectLoop: break;
    }
    // Which names are known depends on the branch taken above, so "hops" on a delay fault is
    // refused although another kind accepts it.
    fields.noOthers();
    return fault;
}

// The reverse of parseFault(), with the same field names. Defaults are written out, so a stall
// given without "ms" is shown with 300000. A new field has to be added to both functions.
nlohmann::ordered_json faultToJson(const Fault &fault)
{
    nlohmann::ordered_json json = {{"kind", nameOf(fault.kind)}};
    switch (fault.kind) {
    case Fault::Kind::Status:
        json["status"] = fault.status;
        // The type is shown together with a body because play() uses it for nothing else.
        if (fault.body) {
            json["body"] = *fault.body;
            json["content_type"] = fault.contentType;
        }
        break;
    case Fault::Kind::Delay: json["ms"] = fault.ms.count(); break;
    case Fault::Kind::Stall:
        json["after_headers"] = fault.afterHeaders;
        json["ms"] = fault.ms.count();
        break;
    case Fault::Kind::Reset:
    case Fault::Kind::ShortBody: json["after"] = fault.bytes; break;
    case Fault::Kind::ContentType: json["content_type"] = fault.contentType; break;
    case Fault::Kind::RedirectChain: json["hops"] = fault.hops; break;
    case Fault::Kind::RedirectTo: json["url"] = fault.url; break;
    case Fault::Kind::Endless:
        json["content_type"] = fault.contentType;
        json["prefix"] = fault.prefix;
        json["repeat"] = fault.repeat;
        if (fault.length)
            json["length"] = *fault.length;
        break;
    case Fault::Kind::Drip:
        json["bytes"] = fault.bytes;
        json["ms"] = fault.ms.count();
        break;
    case Fault::Kind::ContentEncoding:
    case Fault::Kind::UnmarkedEnd:
        if (fault.kind == Fault::Kind::ContentEncoding)
            json["encoding"] = fault.encoding;
        if (fault.cut)
            json["after"] = fault.bytes;
        break;
    case Fault::Kind::MalformedJson:
    case Fault::Kind::RedirectLoop: break;
    }
    return json;
}

// The path as the client sent it, before any query.
std::string rawPath(const httplib::Request &request)
{
    // The target still has its percent-encoding, which the library decodes in path, so a redirect
    // repeats the client's own spelling: "/covers/A%20B.jpg?x=1" gives "/covers/A%20B.jpg".
    // Without a "?" find() returns npos and the whole target is kept.
    const std::string &target = request.target.empty() ? request.path : request.target;
    return target.substr(0, target.find('?'));
}

// The normal answer's body as pieces, whether the handler set it as a string or a provider, so
// that a fault can hand out part of it.
struct BodySource {
    std::size_t length = 0;
    std::string contentType;
    httplib::ContentProvider provide;
    httplib::ContentProviderResourceReleaser release;
};

// Call it after the handler has filled the response. It moves the body out and leaves the status
// and headers in place, so the caller must install a new body or accept an empty one.
BodySource takeBody(httplib::Response &response)
{
    BodySource source;
    source.contentType = response.get_header_value("Content-Type");
    if (response.content_provider_) {
        // The library's fields for a provider are public, if not documented: the only way to
        // put a fault in front of a streamed file.
        source.length = response.content_length_;
        source.provide = std::move(response.content_provider_);
        source.release = std::move(response.content_provider_resource_releaser_);
        // A moved-from std::function has no specified value. Clearing both makes sure the response
        // no longer holds the old provider and does not release its resources while the fault
        // still needs them.
        response.content_provider_ = nullptr;
        response.content_provider_resource_releaser_ = nullptr;
        response.content_length_ = 0;
        return source;
    }
    // The provider runs after this function has returned, and std::function copies what it
    // captures. The shared pointer keeps one body alive for all copies.
    auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    source.length = body->size();
    source.provide = [body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        return sink.write(body->data() + offset, std::min(length, body->size() - offset));
    };
    return source;
}

// The release callback belongs to the body that was taken. Pass it on here, or the resources
// behind a streamed body would not be released when the answer ends.
void replaceBody(httplib::Response &response, std::size_t length, const std::string &contentType,
                 httplib::ContentProvider provider, httplib::ContentProviderResourceReleaser release)
{
    // The headers are a multimap and setting a provider adds its own type, so the old entry must
    // go or the answer would carry two.
    response.headers.erase("Content-Type");
    response.set_content_provider(length, contentType, std::move(provider), std::move(release));
}

} // namespace

// All or nothing: the first mistake throws, so a caller never gets half a list. An empty list is
// valid and yields no rules.
std::vector<FaultRule> parseFaultRules(const nlohmann::json &rules)
{
    if (!rules.is_array())
        throw FaultRuleError("expected a JSON list of rules");
    std::vector<FaultRule> parsed;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const std::string where = "[" + std::to_string(i) + "]";
        Fields fields(rules[i], where);
        FaultRule rule;
        rule.path = *fields.text("path", true);
        if (rule.path.empty() || (rule.path.front() != '/' && rule.path.front() != '^'))
            fields.fail("path", "expected a prefix starting with \"/\" or a regular expression starting with \"^\"");
        if (rule.path.front() == '^') {
            // Compiled here just to test it, so that a bad pattern is reported with its place in
            // the list. FaultPlan::set() compiles it again for use.
            try {
                std::regex check(rule.path);
            } catch (const std::regex_error &) {
                fields.fail("path", "not a valid regular expression");
            }
        }
        rule.times = int(fields.number("times", 0, 1'000'000, 0));
        const Json *fault = fields.find("fault");
        if (!fault)
            fields.fail("fault", "missing");
        rule.fault = parseFault(*fault, where + ".fault");
        fields.noOthers();
        parsed.push_back(std::move(rule));
    }
    return parsed;
}

std::string faultRulesHelp()
{
    // Written by hand, not built from kKinds, so a new kind, default or limit in parseFault() has
    // to be repeated here.
    return "Faults (POST /demo/api/faults or --fault-file): a JSON list of rules\n"
           "  {\"path\": P, \"times\": N, \"fault\": {\"kind\": K, ...}}\n"
           "P is a path prefix (\"/api25/public/api/get-content/\") or, starting with \"^\", a regular\n"
           "expression searched in the path; the first rule that matches and has uses left acts on\n"
           "the request; N uses (0, the default: every request). Faults act on the API routes and\n"
           "covers. Kinds and their fields:\n"
           "  status          \"status\": 100-599, \"body\" (optional), \"content_type\" (default JSON)\n"
           "  delay           \"ms\": wait, then answer normally\n"
           "  stall           send nothing (\"after_headers\": true: only the headers) until the client\n"
           "                  closes the connection (\"ms\" at most, default 300000)\n"
           "  reset           \"after\": bytes of the body, then an abortive close\n"
           "  short_body      \"after\": bytes of the body (less than announced), then a close\n"
           "  content_type    \"content_type\": the normal answer under this type\n"
           "  malformed_json  the normal answer's body cut in half\n"
           "  redirect_chain  \"hops\": 1-50 redirects to the same path before the normal answer\n"
           "  redirect_loop   redirects to the same path for ever\n"
           "  redirect_to     \"url\": a redirect there (another origin, for instance)\n"
           "  endless         \"prefix\" once, then \"repeat\" for ever, chunked (\"length\": announced\n"
           "                  instead), \"content_type\" (default application/octet-stream)\n"
           "  drip            the normal answer, \"bytes\" (default 1) every \"ms\"\n"
           "  content_encoding  the normal answer labelled \"encoding\" (\"after\": cut after so many bytes)\n"
           "  unmarked_end    the normal answer without a length or chunks, ended by a close (\"after\":\n"
           "                  cut after so many bytes)\n";
}

FaultPlan::FaultPlan() = default;

FaultPlan::~FaultPlan()
{
    // Wakes requests still waiting in a fault. It does not wait for them to leave, so the threads
    // that serve requests must have ended before the plan is destroyed.
    release();
}

// Replaces the whole plan and starts the use counts at zero. The expressions are compiled before
// the lock is taken, so requests are not held up by that, and a throw leaves the old plan in
// force.
void FaultPlan::set(std::vector<FaultRule> rules)
{
    std::vector<Entry> entries;
    for (FaultRule &rule : rules) {
        Entry entry;
        // Must come before the rule is moved into the entry, which empties its path.
        if (!rule.path.empty() && rule.path.front() == '^')
            entry.pattern = std::regex(rule.path);
        entry.rule = std::move(rule);
        entries.push_back(std::move(entry));
    }
    {
        std::lock_guard lock(m_mutex);
        m_entries = std::move(entries);
        // Ends what the old plan started: a stall that began in generation 4 sees 5 and stops
        // waiting.
        ++m_generation;
    }
    m_changed.notify_all();
}

void FaultPlan::clear()
{
    set({});
}

// Final for this object, as nothing sets the flag back. Waits end at once from then on and endless
// answers stop, which lets the server finish its open requests.
void FaultPlan::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}

nlohmann::ordered_json FaultPlan::describe() const
{
    std::lock_guard lock(m_mutex);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Entry &entry : m_entries) {
        list.push_back({{"path", entry.rule.path},
                        {"times", entry.rule.times},
                        {"used", entry.used},
                        {"fault", faultToJson(entry.rule.fault)}});
    }
    return list;
}

// Matching and counting share one lock, so two simultaneous requests cannot both take a rule's
// last use. The fault is returned as a copy and can be played after the plan has been replaced.
std::optional<Fault> FaultPlan::take(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    for (Entry &entry : m_entries) {
        const std::string &wanted = entry.rule.path;
        // rfind() from position 0 is a prefix test that looks no further along the path. front()
        // needs a path that is not empty, which parseFaultRules() ensures.
        const bool matches =
            wanted.front() == '^' ? std::regex_search(path, entry.pattern) : path.rfind(wanted, 0) == 0;
        // With "times" 2 the rule acts while used is 0 or 1; from then on the search goes on to
        // later rules, so several rules for one path play in turn.
        if (matches && (entry.rule.times == 0 || entry.used < entry.rule.times)) {
            ++entry.used;
            return entry.rule.fault;
        }
    }
    return std::nullopt;
}

// True means that the full time has passed. False means that the client closed, the plan was
// replaced or release() was called. Pass a null client to wait without watching the connection.
bool FaultPlan::waitQuietly(std::chrono::milliseconds limit, const ClientConnection *client)
{
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(m_mutex);
    const std::uint64_t generation = m_generation;
    while (!m_released && m_generation == generation) {
        if (client && client->closedByClient())
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return true;
        // Wakes at least every 50 ms because a closing client does not notify the condition
        // variable. A limit of 120 ms is waited as about 50, 50 and 20. The mutex is free during
        // each wait, so other requests can go on.
        m_changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
    }
    return false;
}

// The check for providers that send without pausing, and so have no wait that a change of plan
// could interrupt.
bool FaultPlan::stillPlaying(std::uint64_t generation) const
{
    std::lock_guard lock(m_mutex);
    return !m_released && m_generation == generation;
}

std::uint64_t FaultPlan::currentGeneration() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

FaultPlan::Handler FaultPlan::wrap(Handler handler)
{
    // Captures this, so the plan must outlive the handlers it wrapped.
    return [this, handler = std::move(handler)](const httplib::Request &request, httplib::Response &response) {
        // The two marks are handled before take(), so following a redirect neither uses up a rule
        // nor starts another fault, and a chain goes on after the plan has changed.
        if (request.has_param(kLoopParameter)) {
            response.set_redirect(rawPath(request) + "?" + kLoopParameter + "=1", 302);
            return;
        }
        if (request.has_param(kHopParameter)) {
            // "hop.hops": this request is hop number `hop` of a chain of `hops`.
            const std::string mark = request.get_param_value(kHopParameter);
            const std::size_t dot = mark.find('.');
            // "2.5" reads as hop 2 of 5. atoi() gives 0 for text that is not a number, and a mark
            // without a dot counts as 0 hops, so such requests get the normal answer.
            const int hop = std::atoi(mark.substr(0, dot).c_str());
            const int hops = dot == std::string::npos ? 0 : std::atoi(mark.substr(dot + 1).c_str());
            // With 2 hops, play() redirects to "1.2", this branch redirects that to "2.2", and 2 <
            // 2 fails, so the client follows two redirects before the real answer.
            if (hop < hops) {
                response.set_redirect(rawPath(request) + "?" + kHopParameter + "=" + std::to_string(hop + 1) + "."
                                          + std::to_string(hops),
                                      302);
                return;
            }
            handler(request, response);
            return;
        }
        const std::optional<Fault> fault = take(request.path);
        if (fault)
            play(*fault, request, response, handler);
        else
            handler(request, response);
    };
}

// Faults that alter the normal answer run the handler first and then rework the response. The
// lambdas given to the response are called after this function has returned, so they capture their
// values by copy and must not refer to its locals.
void FaultPlan::play(const Fault &fault, const httplib::Request &request, httplib::Response &response,
                     const Handler &handler)
{
    switch (fault.kind) {
    case Fault::Kind::Status:
        response.status = fault.status;
        // Without a body the server's error handler writes its usual JSON status for 4xx and 5xx.
        if (fault.body)
            response.set_content(*fault.body, fault.contentType);
        return;
    case Fault::Kind::Delay:
        // The result is ignored on purpose: if the plan changes during the delay, the handler
        // still answers, just sooner.
        waitQuietly(fault.ms, nullptr);
        handler(request, response);
        return;
    case Fault::Kind::Stall: {
        const ClientConnection client(request);
        if (!fault.afterHeaders) {
            waitQuietly(fault.ms, &client);
            // This is what a client that stayed connected receives once the time is up or the plan
            // has changed.
            response.status = 503;
            return;
        }
        handler(request, response);
        BodySource source = takeBody(response);
        // At least 1, so that an empty normal answer still announces a body for the client to wait
        // for.
        const std::size_t announced = std::max<std::size_t>(source.length, 1);
        const std::chrono::milliseconds limit = fault.ms;
        replaceBody(
            response, announced, source.contentType,
            [this, client, limit](std::size_t, std::size_t, httplib::DataSink &) {
                waitQuietly(limit, &client);
                // False tells the library to give up the answer, so not one body byte follows the
                // headers.
                return false;
            },
            std::move(source.release));
        return;
    }
    case Fault::Kind::Reset:
    case Fault::Kind::ShortBody: {
        const ClientConnection client(request);
        handler(request, response);
        BodySource source = takeBody(response);
        // An empty body cannot be cut short and goes out as it is. The test also keeps
        // source.length - 1 below from wrapping round to a huge value.
        if (source.length == 0)
            return;
        // At least one byte short, however large `after` is: the fault always shows.
        const std::size_t cut = std::size_t(std::min<std::uint64_t>(fault.bytes, source.length - 1));
        const bool reset = fault.kind == Fault::Kind::Reset;
        auto provide = std::move(source.provide);
        replaceBody(
            response, source.length, source.contentType,
            [provide, cut, client, reset](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                // The headers announced the full length, so stopping here leaves the client short.
                // The reset has to happen before the return, while the connection is still open.
                if (offset >= cut) {
                    if (reset)
                        client.reset();
                    return false;
                }
                // Trims the last piece to the cut: with a cut at 10 and 4 bytes sent, 6 more are
                // asked for.
                return provide(offset, std::min(length, cut - offset), sink);
            },
            std::move(source.release));
        return;
    }
    case Fault::Kind::ContentType:
        handler(request, response);
        // Needed because set_header() adds an entry and does not replace the old one.
        response.headers.erase("Content-Type");
        response.set_header("Content-Type", fault.contentType);
        return;
    case Fault::Kind::MalformedJson:
        // Works on a body held as a string; an answer with a provider goes out unchanged. A body
        // of 101 bytes keeps its first 50, and one of 0 or 1 bytes becomes "{".
        handler(request, response);
        // Every proper beginning of a JSON object or list is malformed.
        if (!response.content_provider_)
            response.body = response.body.size() > 1 ? response.body.substr(0, response.body.size() / 2) : "{";
        return;
    case Fault::Kind::RedirectChain:
        // The mark names the hop it leads to, so this redirect is already the first of the chain.
        response.set_redirect(rawPath(request) + "?" + kHopParameter + "=1." + std::to_string(fault.hops), 302);
        return;
    case Fault::Kind::RedirectLoop: response.set_redirect(rawPath(request) + "?" + kLoopParameter + "=1", 302); return;
    case Fault::Kind::RedirectTo: response.set_redirect(fault.url, 302); return;
    case Fault::Kind::Endless: {
        // Remembered now, so that a later change of plan stops this answer.
        const std::uint64_t generation = currentGeneration();
        std::string piece = fault.repeat;
        // Adds whole repeats until the piece is large enough, so the pattern runs on unbroken from
        // one piece to the next: a repeat of 3 bytes gives 65,538. A repeat that is already longer
        // is sent as it is.
        while (piece.size() < kEndlessPiece)
            piece += fault.repeat;
        auto body = [this, generation, prefix = fault.prefix, piece](std::size_t offset, httplib::DataSink &sink) {
            if (!stillPlaying(generation))
                return false;
            // The offset is 0 on the first call, so the prefix goes out once. An empty prefix is
            // skipped, because writing nothing would leave the offset at 0.
            return offset == 0 && !prefix.empty() ? sink.write(prefix.data(), prefix.size())
                                                  : sink.write(piece.data(), piece.size());
        };
        // In the chunked form sink.done() is not called, so the answer ends when the plan changes
        // or the client can no longer be written to.
        if (!fault.length) {
            response.set_chunked_content_provider(fault.contentType, std::move(body));
            return;
        }
        response.set_content_provider(
            std::size_t(*fault.length), fault.contentType,
            [body](std::size_t offset, std::size_t, httplib::DataSink &sink) { return body(offset, sink); });
        return;
    }
    case Fault::Kind::Drip: {
        const ClientConnection client(request);
        handler(request, response);
        BodySource source = takeBody(response);
        auto provide = std::move(source.provide);
        const std::size_t step = std::size_t(fault.bytes);
        const std::chrono::milliseconds pause = fault.ms;
        replaceBody(
            response, source.length, source.contentType,
            [this, provide, step, pause, client](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                // The pause comes before each piece, the first included: 10 bytes in steps of 4 go
                // out as 4, 4 and 2, each after its own wait. A wait that ends early stops the
                // answer there.
                return waitQuietly(pause, &client) && provide(offset, std::min(length, step), sink);
            },
            std::move(source.release));
        return;
    }
    case Fault::Kind::ContentEncoding:
    case Fault::Kind::UnmarkedEnd: {
        const ClientConnection client(request);
        handler(request, response);
        BodySource source = takeBody(response);
        // Unlike short_body, this may send everything: "after" 500 on a body of 100 bytes ends at
        // 100.
        const std::size_t end =
            fault.cut ? std::size_t(std::min<std::uint64_t>(fault.bytes, source.length)) : source.length;
        auto provide = std::move(source.provide);
        if (fault.kind == Fault::Kind::ContentEncoding) {
            // Changes the label alone; the bytes are not encoded, so a client that trusts the
            // header will try to decode plain data.
            response.set_header("Content-Encoding", fault.encoding);
            replaceBody(
                response, source.length, source.contentType,
                [provide, end](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                    // The full length is still announced, so a cut also leaves the client with
                    // fewer bytes than promised.
                    return offset < end && provide(offset, std::min(length, end - offset), sink);
                },
                std::move(source.release));
            return;
        }
        response.headers.erase("Content-Type");
        response.set_header("Connection", "close");
        // This overload takes no length, so the library calls the provider until it reports the
        // end itself.
        response.set_content_provider(
            source.contentType,
            [provide, end, client](std::size_t offset, httplib::DataSink &sink) {
                if (offset >= end) {
                    // The server would keep a connection the client asked to keep alive open
                    // after the body, and its end would never come.
                    client.endSending();
                    // Marks the body as complete, and returning true ends it as a success, where
                    // the other cuts return false.
                    sink.done();
                    return true;
                }
                // No length is passed in, so the size is chosen here: a string body of 100,000
                // bytes goes out as 65,536 and then 34,464.
                return provide(offset, std::min<std::size_t>(kEndlessPiece, end - offset), sink);
            },
            std::move(source.release));
        return;
    }
    }
}

} // namespace kovalin::demo
