#pragma once
// The connection's decisions about one request that need no I/O: feeding
// buffered bytes to Beast's parsers within the head limit, and the limits a
// client's timing must keep. The connection reads; these only look at bytes,
// which is also what lets the fuzzer drive them.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>

#include "service/host/connection_limits.hpp"

namespace kt450::service {

using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// A body that is read and thrown away: what a route left of its request.
struct DiscardedBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      return boost::asio::buffer_size(buffers);
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }
  };
};

// A parser for the next request head, with the head limit set: the head, and
// the trailers of a chunked body with it, stay within `headLimit`.
void PrepareHeadParser(HeadParser& parser, std::size_t headLimit);

// Feeds the buffered bytes to the head parser, consumes what it takes and
// adds it to `taken`: success once the head is complete, need_more while it
// is not, bad_transfer_encoding for a Transfer-Encoding whose last coding is
// not chunked (its body has no length that can be known). Never throws.
boost::beast::error_code FeedHead(HeadParser& parser, boost::beast::flat_buffer& buffer,
                                  std::size_t& taken);

// The body parser that takes over from a complete head; the head's size
// leaves what is left of the head limit to the trailers. The body limit
// holds for chunked bodies: a length announced over it is the caller's to
// refuse from the head. Built for a string body and a discarded one.
template <class Body>
struct BasicBodyReading {
  BasicBodyReading(HeadParser&& head, std::size_t headSize, std::size_t headLimit,
                   std::uint64_t bodyLimit);

  boost::beast::http::request_parser<Body> Parser;
  std::size_t TrailerBudget;
  std::uint64_t Received = 0;  // body bytes taken so far, framing included
};

using BodyReading = BasicBodyReading<boost::beast::http::string_body>;
using BodyDrain = BasicBodyReading<DiscardedBody>;

// Feeds the buffered bytes to the body parser: success once the body is
// complete, need_more while it is not, http::error::header_limit for
// trailers beyond the head limit. Never throws.
template <class Body>
boost::beast::error_code FeedBody(BasicBodyReading<Body>& reading,
                                  boost::beast::flat_buffer& buffer);

// The header checks: zero when the request may go on, else the status that
// refuses it. 400 unless there is exactly one Host and it names the loopback
// host; 403 when any Origin is not a loopback origin, or when there is no
// Origin and any Sec-Fetch-Site says "cross-site".
int HeaderRefusal(const HeadParser::value_type& request);

}  // namespace kt450::service
