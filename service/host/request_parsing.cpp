#include "service/host/request_parsing.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "service/host/host_checks.hpp"

namespace kt450::service {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// "0\r\n\r\n"
constexpr std::size_t kLastChunkSize = 5;

// Beast raises length_error rather than returning an error when a field is
// over 64 KB, as a trailer may be: it is a refused request all the same.
template <class Parser>
std::size_t Put(Parser& parser, boost::asio::const_buffer bytes, beast::error_code& ec) {
  try {
    return parser.put(bytes, ec);
  } catch (const std::length_error&) {
    ec = http::error::header_limit;
    return 0;
  }
}

}  // namespace

std::chrono::steady_clock::time_point MinDataRate::Deadline(
    std::chrono::steady_clock::time_point start, std::uint64_t bytes) const {
  auto atRate = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / BytesPerSecond));
  auto grace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(GracePeriod);
  return start + std::max(grace, atRate);
}

void PrepareHeadParser(HeadParser& parser, std::size_t headLimit) {
  parser.body_limit(boost::none);  // applied when the body is read
  parser.header_limit(headLimit);
}

beast::error_code FeedHead(HeadParser& parser, beast::flat_buffer& buffer, std::size_t& taken) {
  beast::error_code ec;
  if (buffer.size() == 0) return http::error::need_more;
  std::size_t used = Put(parser, buffer.data(), ec);
  buffer.consume(used);
  taken += used;
  if (!ec && !parser.is_header_done()) ec = http::error::need_more;
  // Beast takes any other final coding for a request without a body, which
  // would serve the body as the next request.
  if (!ec && !parser.chunked() && parser.get().count(http::field::transfer_encoding) > 0)
    ec = http::error::bad_transfer_encoding;
  return ec;
}

template <class Body>
BasicBodyReading<Body>::BasicBodyReading(HeadParser&& head, std::size_t headSize,
                                         std::size_t headLimit, std::uint64_t bodyLimit)
    : Parser(std::move(head)), TrailerBudget(headLimit - std::min(headSize, headLimit)) {
  Parser.body_limit(bodyLimit);
  Parser.eager(true);
}

template <class Body>
beast::error_code FeedBody(BasicBodyReading<Body>& reading, beast::flat_buffer& buffer) {
  beast::error_code ec;
  // A chunked body is shown to the parser no more than what the head left
  // of its limit at a time: a chunk's size line or the trailers that do not
  // fit cannot complete, however many bytes have arrived.
  bool chunked = reading.Parser.chunked();
  std::size_t window = chunked ? std::max(reading.TrailerBudget, kLastChunkSize)
                               : std::numeric_limits<std::size_t>::max();
  // Beast takes the rest of a chunked body in no fewer bytes than its last
  // chunk, and what is left of it is never less.
  std::size_t least = chunked ? kLastChunkSize : 1;
  while (!reading.Parser.is_done()) {
    if (buffer.size() < least) return http::error::need_more;
    boost::asio::const_buffer bytes = buffer.data();
    std::size_t used = Put(reading.Parser, {bytes.data(), std::min(bytes.size(), window)}, ec);
    buffer.consume(used);
    reading.Received += used;
    if (ec == http::error::need_more) {
      if (used > 0) continue;
      return buffer.size() >= window ? http::error::header_limit : ec;
    }
    if (ec) return ec;
  }
  return {};
}

template struct BasicBodyReading<http::string_body>;
template struct BasicBodyReading<DiscardedBody>;
template beast::error_code FeedBody(BodyReading&, beast::flat_buffer&);
template beast::error_code FeedBody(BodyDrain&, beast::flat_buffer&);

int HeaderRefusal(const HeadParser::value_type& request) {
  auto hosts = request.equal_range(http::field::host);
  if (hosts.first == hosts.second || std::next(hosts.first) != hosts.second ||
      !IsLoopbackAuthority(hosts.first->value()))
    return 400;
  auto origins = request.equal_range(http::field::origin);
  for (auto it = origins.first; it != origins.second; ++it)
    if (!IsLoopbackOrigin(it->value())) return 403;
  // A loopback page calling another loopback name ("localhost" and
  // "127.0.0.1" are different sites to a browser) is marked cross-site but
  // names itself in its Origin; a foreign page's request without an Origin
  // (an image, a link) has only the mark.
  if (origins.first != origins.second) return 0;
  auto sites = request.equal_range("Sec-Fetch-Site");
  for (auto it = sites.first; it != sites.second; ++it)
    if (IsCrossSiteFetch(it->value())) return 403;
  return 0;
}

}  // namespace kt450::service
