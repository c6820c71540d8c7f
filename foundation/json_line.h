// The parse of one JSON line from a peer, shared by the server's sessions and the client
// connection: bounds checked by a cheap scan before the library sees the line, the library's
// exceptions caught, and the short excerpt of a refused line that a log may show. No line can end
// the process or make it allocate out of proportion to what the protocols send.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace json_line {

// Arrays and objects nested deeper than this refuse the line before it is parsed. The deepest
// message the protocols send has 6 levels: a createBatch request, its "params", "tasks", one task,
// its "frames" (or "params") and a [chunk, frame] pair (or an array parameter); "finished" with its
// subtasks' array parameters and the getBatchStatus and listNodes replies are as deep. 32 leaves a
// margin of five times that, and stays far below JsonCpp's own stack limit (1000), past which it
// throws instead of failing.
constexpr int kMaxDepth = 32;

// A line with more values than this refuses before it is parsed; the scan counts the '[', '{' and
// ',' outside strings, which is at least the number of values less one. JsonCpp spends 96 to 160
// bytes on each value it holds (measured: 4 MiB of "[]," parse into 224 MB), so the line bound
// alone does not bound a parse. The largest real message, a createBatch at
// ControlServer::kMaxBatchScopes (16,384) frame scopes, has about 50,000 values; 262,144 leave
// five times that and hold a parse to about 42 MB.
constexpr std::size_t kMaxValues = std::size_t(1) << 18;

// A refused line goes to the log with at most this many of its bytes.
constexpr std::size_t kLoggedBytes = 256;

// Empty when the line nests at most maxDepth levels and holds at most maxValues values (as
// counted above); else the reason: "nesting deeper than <maxDepth> levels", "more than
// <maxValues> values", or "a comment outside strings" for a '/' there (JSON has none, no
// protocol message has comments, and JsonCpp skips them between values even when told not to
// take them: a quote in one would hide the brackets after it from the scan). One pass; the bytes
// of strings, escapes included, are skipped, so the scan sees every bracket the parser sees.
std::string checkBounds(const char* data, std::size_t length, int maxDepth = kMaxDepth,
                        std::size_t maxValues = kMaxValues);

// Parses one line (without its line feed) as one JSON value, comments and objects with a key
// twice refused, after
// checkBounds(data, length, maxDepth). False, with errors holding the reason (the bound
// checkBounds names, the parser's report, or the text of an exception the library threw), when
// the line is refused or does not parse; value is then unspecified. Never throws. A maxDepth
// other than kMaxDepth is for tests: past JsonCpp's stack limit (1000) the library throws.
bool parse(const char* data, std::size_t length, Json::Value& value, std::string& errors,
           int maxDepth = kMaxDepth);

// The line as a log shows it: whole when it has at most kLoggedBytes bytes, else its first
// kLoggedBytes bytes followed by "... (<length> bytes)". Control bytes are escaped (\r, \t,
// \xNN), so that a peer's line cannot rewrite or split the log's.
std::string excerpt(const char* data, std::size_t length);

}  // namespace json_line
