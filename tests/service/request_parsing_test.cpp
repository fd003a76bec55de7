// The connection's parsing without a socket: a request handed over in
// pieces of every size, trailers against the head limit, and the deadlines
// of the least data rate.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <boost/beast/core/buffers_to_string.hpp>

#include "service/host/request_parsing.hpp"

namespace kt450::service {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

constexpr std::size_t kHeadLimit = ConnectionLimits{}.MaxRequestHeadersTotalSize;

struct Outcome {
  boost::beast::error_code Error;
  std::string Body;
  std::size_t MostWaiting = 0;  // the most bytes left unconsumed while the body waited
};

// Feeds `request` `piece` bytes at a time (0: all at once), head then body.
Outcome Parse(std::string_view request, std::size_t piece) {
  if (piece == 0) piece = request.size();
  boost::beast::flat_buffer buffer;
  auto more = [&] {
    if (request.empty()) return false;
    auto n = std::min(piece, request.size());
    auto room = buffer.prepare(n);
    std::memcpy(room.data(), request.data(), n);
    buffer.commit(n);
    request.remove_prefix(n);
    return true;
  };
  HeadParser head;
  PrepareHeadParser(head, kHeadLimit);
  std::size_t headSize = 0;
  Outcome outcome;
  while ((outcome.Error = FeedHead(head, buffer, headSize)) == http::error::need_more)
    if (!more()) return outcome;
  if (outcome.Error) return outcome;
  BodyReading reading(std::move(head), headSize, kHeadLimit, 1 << 20);
  while ((outcome.Error = FeedBody(reading, buffer)) == http::error::need_more) {
    outcome.MostWaiting = std::max(outcome.MostWaiting, buffer.size());
    if (!more()) return outcome;
  }
  if (!outcome.Error) outcome.Body = reading.Parser.get().body();
  return outcome;
}

std::string Chunked(std::string_view extraHeader, std::string_view trailer,
                    std::string_view chunks = "2\r\n{}\r\n") {
  return "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n" +
         std::string(extraHeader) + "\r\n" + std::string(chunks) + "0\r\n" + std::string(trailer) +
         "\r\n";
}

// `count` chunks of `size` bytes each, and the body they make.
std::pair<std::string, std::string> Chunks(int count, std::size_t size) {
  std::string framed, body;
  char line[16];
  for (int i = 0; i < count; ++i) {
    std::string data(size, static_cast<char>('a' + i % 26));
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    framed += line + data + "\r\n";
    body += data;
  }
  return {framed, body};
}

TEST(RequestParsing, TrailersStayWithinWhatTheHeadLeftOfItsLimit) {
  const std::string huge = "X-T: " + std::string(70'000, 't') + "\r\n";
  const std::string bigHead = "X-H: " + std::string(30'000, 'h') + "\r\n";
  auto [framed, joined] = Chunks(12, 5000);
  auto [tiny, tinyJoined] = Chunks(2000, 1);
  struct Case {
    const char* Name;
    std::string Request;
    bool Refused;
    std::string Body = "{}";
  };
  std::vector<Case> cases = {
      {"small trailer", Chunked("", "X-T: small\r\n"), false},
      {"trailer field over 64 KB", Chunked("", huge), true},
      {"trailer of 20 KB after a head of 20 KB",
       Chunked("X-H: " + std::string(20'000, 'h') + "\r\n",
               "X-T: " + std::string(20'000, 't') + "\r\n"),
       true},
      {"trailer of 20 KB after a small head",
       Chunked("", "X-T: " + std::string(20'000, 't') + "\r\n"), false},
      {"chunks larger than what a large head left", Chunked(bigHead, "X-T: small\r\n", framed),
       false, joined},
      {"many tiny chunks after a large head", Chunked(bigHead, "", tiny), false, tinyJoined},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(piece));
      Outcome outcome = Parse(c.Request, piece);
      if (c.Refused) {
        EXPECT_EQ(outcome.Error, http::error::header_limit);
      } else {
        EXPECT_FALSE(outcome.Error) << outcome.Error.message();
        EXPECT_EQ(outcome.Body, c.Body);
      }
      EXPECT_LE(outcome.MostWaiting, kHeadLimit);
    }
  }
}

TEST(RequestParsing, ABodyIsFramedOnlyByAFinalChunkedCoding) {
  struct Case {
    const char* Codings;
    bool Refused;
  };
  std::vector<Case> cases = {
      {"chunked", false},
      {"Chunked", false},
      {"gzip, chunked", false},
      {"gzip\r\nTransfer-Encoding: chunked", false},
      {"gzip", true},
      {"identity", true},
      {"chunked, identity", true},
      {"chunked, gzip", true},
      {"gzip\r\nTransfer-Encoding: identity", true},
      {"", true},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.Codings) + ", pieces of " + std::to_string(piece));
      Outcome outcome = Parse("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " +
                                  std::string(c.Codings) + "\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
                              piece);
      if (c.Refused) {
        EXPECT_EQ(outcome.Error, http::error::bad_transfer_encoding);
      } else {
        EXPECT_FALSE(outcome.Error) << outcome.Error.message();
        EXPECT_EQ(outcome.Body, "{}");
      }
    }
  }
}

// Discards the body of `request`, all of it buffered at once, within
// `limit`; the outcome and what is left in the buffer.
std::pair<boost::beast::error_code, std::string> Discard(const std::string& request,
                                                         std::uint64_t limit) {
  boost::beast::flat_buffer buffer;
  auto bytes = buffer.prepare(request.size());
  std::memcpy(bytes.data(), request.data(), request.size());
  buffer.commit(request.size());
  HeadParser head;
  PrepareHeadParser(head, kHeadLimit);
  std::size_t headSize = 0;
  if (auto ec = FeedHead(head, buffer, headSize)) return {ec, ""};
  BodyDrain drain(std::move(head), headSize, kHeadLimit, limit);
  auto ec = FeedBody(drain, buffer);
  return {ec, boost::beast::buffers_to_string(buffer.data())};
}

TEST(RequestParsing, ADiscardedBodyEndsWhereItsFramingSaysAndKeepsWhatFollows) {
  auto [framed, joined] = Chunks(40, 3000);
  const std::string next = "GET /next HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string announced =
      "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(joined.size()) +
      "\r\n\r\n" + joined;
  const std::string chunked = Chunked("", "X-T: small\r\n", framed);
  for (const std::string& request : {announced, chunked}) {
    auto [error, left] = Discard(request + next, 1 << 20);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(left, next);
  }
  // A chunked body past the limit is refused as it goes; the connection
  // refuses an announced length over the limit from the head.
  EXPECT_EQ(Discard(chunked, 10'000).first, http::error::body_limit);
}

TEST(RequestParsing, TheLeastRateAllowsTheGracePeriodThenTimeByTheBytes) {
  MinDataRate rate{240, 5s};
  auto start = std::chrono::steady_clock::time_point{};
  EXPECT_EQ(rate.Deadline(start, 0), start + 5s);
  EXPECT_EQ(rate.Deadline(start, 1200), start + 5s);
  EXPECT_EQ(rate.Deadline(start, 2400), start + 10s);
}

}  // namespace
}  // namespace kt450::service
