// HttpTrace and HttpCounters. HttpTrace: the request trace of a debugging session (every
// attempt's method, URL and headers, its status, time and answer headers, and each retry with
// its reason), written line by line to a sink with secrets redacted; off until a sink is set.
// The sink receives the lines of one event (a request with its headers, an answer, a retry) in
// one call, joined by newlines, so that an event's lines can be written whole.
// HttpCounters: process-wide counts of attempts, retries and opened connections.
// Threads: any thread; the counters are atomic; the sink is called with no lock held and gets
//   each event's lines in one call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/Error.h"
#include "interfaces/http/URLRequest.h"

namespace quillon {

struct HttpCounters {
    static inline std::atomic<std::uint64_t> attempts{0};
    static inline std::atomic<std::uint64_t> retries{0};
    static inline std::atomic<std::uint64_t> connectionsOpened{0};
};

class HttpTrace {
  public:
    using Sink = std::function<void(const std::string& lines)>;

    // An empty sink turns the trace off.
    static void setSink(Sink sink);
    static bool enabled();

    static void request(const URLRequest& request, int attempt, int attempts);
    // status 0: no answer; `failure` is the transport's text then. `connectionsOpened` says
    // whether the attempt needed a new connection (shown as "new connection").
    static void response(long status, const HeaderMap& headers, std::chrono::milliseconds elapsed,
                         const std::string& failure, long connectionsOpened);
    static void retry(const std::string& url, int attempt, int attempts,
                      std::chrono::milliseconds delay, const std::string& reason);

    // The value as the trace shows it: the signature of an Authorization value and a whole
    // security token replaced by "<redacted>".
    static std::string redacted(const std::string& name, const std::string& value);
    // The URL as the trace shows it: a password written in it ("http://user:PASSWORD@host/")
    // replaced by "<redacted>".
    static std::string redactedURL(const std::string& url);

  private:
    static void write(const std::string& text);
};

}  // namespace quillon
