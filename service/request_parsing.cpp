#include "service/request_parsing.hpp"

#include <algorithm>
#include <stdexcept>

#include "service/host_checks.hpp"

namespace kt450::service {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Beast raises length_error rather than returning an error when a field is
// over 64 KB, as a trailer may be: it is a refused request all the same.
template <class Parser>
std::size_t Put(Parser& parser, const beast::flat_buffer& buffer, beast::error_code& ec) {
  try {
    return parser.put(buffer.data(), ec);
  } catch (const std::length_error&) {
    ec = http::error::header_limit;
    return 0;
  }
}

}  // namespace

std::chrono::steady_clock::time_point MinDataRate::Deadline(std::chrono::steady_clock::time_point start,
                                                            std::uint64_t bytes) const {
  auto atRate = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / BytesPerSecond));
  auto grace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(GracePeriod);
  return start + std::max(grace, atRate);
}

void PrepareHeadParser(HeadParser& parser) {
  parser.body_limit(boost::none);  // applied when the body is read
  parser.header_limit(kRequestHeadLimit);
}

beast::error_code FeedHead(HeadParser& parser, beast::flat_buffer& buffer, std::size_t& taken) {
  beast::error_code ec;
  if (buffer.size() == 0) return http::error::need_more;
  std::size_t used = Put(parser, buffer, ec);
  buffer.consume(used);
  taken += used;
  if (!ec && !parser.is_header_done()) ec = http::error::need_more;
  return ec;
}

BodyReading::BodyReading(HeadParser&& head, std::size_t headSize, std::uint64_t bodyLimit)
    : Parser(std::move(head)), TrailerBudget(kRequestHeadLimit - std::min(headSize, kRequestHeadLimit)) {
  Parser.body_limit(bodyLimit);
  Parser.eager(true);
}

beast::error_code FeedBody(BodyReading& reading, beast::flat_buffer& buffer) {
  beast::error_code ec;
  while (!reading.Parser.is_done()) {
    if (buffer.size() == 0) return http::error::need_more;
    std::size_t used = Put(reading.Parser, buffer, ec);
    buffer.consume(used);
    reading.Received += used;
    if (ec == http::error::need_more) {
      // Only a chunk's size line or the trailers wait unconsumed; both are
      // bounded by what the head left of its limit.
      if (buffer.size() > reading.TrailerBudget) return http::error::header_limit;
      return ec;
    }
    if (ec) return ec;
  }
  return {};
}

int HeaderRefusal(const HeadParser::value_type& request) {
  auto hosts = request.equal_range(http::field::host);
  if (hosts.first == hosts.second || std::next(hosts.first) != hosts.second ||
      !IsLoopbackAuthority(hosts.first->value()))
    return 400;
  auto origins = request.equal_range(http::field::origin);
  for (auto it = origins.first; it != origins.second; ++it)
    if (!IsLoopbackOrigin(it->value())) return 403;
  auto sites = request.equal_range("Sec-Fetch-Site");
  for (auto it = sites.first; it != sites.second; ++it)
    if (IsCrossSiteFetch(it->value())) return 403;
  return 0;
}

}  // namespace kt450::service
