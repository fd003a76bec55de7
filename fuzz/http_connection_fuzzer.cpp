// Plays arbitrary bytes as one client connection to the service: the host's
// connection code (its one reader, head and body reading, 100-continue, the
// body limit, pipelining, the drain of an unread body and the closing
// linger), the hand-off to the hub, the real routes with a scripted session
// and the global error handler.
//
// The input: a byte of flags, three piece sizes, then the client's bytes.
// The client's bytes go out in pieces whose sizes cycle through the three
// (0: the rest at once; under 128: that many bytes; else 512 bytes for each
// step above 127), the service taking each piece before the next. Flag 1
// without flags 4 and 8 gives the service limits of a few milliseconds, and
// a silence past them after the piece that the high four bits count
// (time-outs, 408); else its limits are long enough that a client sending
// without pause never reaches them, and an input takes a millisecond, not
// the silence's several. Flag 2 runs the service in Development.
//
// Whatever the bytes: no crash, no leak, and the connection ends once the
// client has sent everything and shut its side. Every answer is well-formed
// HTTP/1.0 or 1.1 with its length known; nothing follows an answer that
// closes the connection, and none is left unfinished. With the long limits,
// an answer that keeps the connection open promises that the next request
// is served: when the connection ends after such an answer, the client sent
// no further complete request, as the host's own parsing frames requests.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/client_connection.hpp"
#include "service/host/connection_limits.hpp"
#include "service/host/request_parsing.hpp"

namespace {

using namespace kt450;
using fuzzing::Require;
namespace http = boost::beast::http;

// The limits the service runs with, which the framing of the sent bytes follows.
const service::ConnectionLimits kLimits;

// The complete requests in what the client sent, up to the first that is
// incomplete or refused, framed by the host's own parsing (its head limit,
// and the trailers within what the head left of it).
struct SentRequests {
  std::vector<std::string> Methods;
  bool Upgrade = false;  // the last complete one asks for a WebSocket
};

SentRequests ReadRequests(std::string_view bytes) {
  SentRequests sent;
  boost::beast::flat_buffer buffer;
  buffer.commit(boost::asio::buffer_copy(buffer.prepare(bytes.size()),
                                         boost::asio::buffer(bytes.data(), bytes.size())));
  while (buffer.size() > 0 && !sent.Upgrade) {
    service::HeadParser head;
    service::PrepareHeadParser(head, kLimits.MaxRequestHeadersTotalSize);
    std::size_t headSize = 0;
    if (service::FeedHead(head, buffer, headSize)) return sent;
    std::string method(head.get().method_string());
    bool upgrade = boost::beast::websocket::is_upgrade(head.get());
    if (head.content_length().value_or(0) > kLimits.MaxRequestBodySize) return sent;
    service::BodyDrain body(std::move(head), headSize, kLimits.MaxRequestHeadersTotalSize,
                            kLimits.MaxRequestBodySize);
    if (service::FeedBody(body, buffer)) return sent;
    sent.Methods.push_back(std::move(method));
    sent.Upgrade = upgrade;
  }
  return sent;
}

struct Answers {
  std::size_t Final = 0;
  bool LastKeptOpen = true;
  bool Upgraded = false;
};

// Reads the service's bytes as answers, requiring each to be whole and
// well-formed; after a 101 the bytes are the hub's.
Answers ReadAnswers(std::string_view bytes, const SentRequests& sent) {
  Answers answers;
  while (!bytes.empty()) {
    Require(answers.LastKeptOpen);  // nothing after an answer that closes
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(boost::none);
    if (answers.Final < sent.Methods.size() && sent.Methods[answers.Final] == "HEAD")
      parser.skip(true);
    boost::beast::error_code ec;
    while (!parser.is_done()) {
      Require(!bytes.empty());  // an answer cut short
      std::size_t n = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
      Require(!ec && n > 0);
      bytes.remove_prefix(n);
    }
    Require(!parser.need_eof());
    const auto& answer = parser.get();
    Require(answer.version() == 11 || answer.version() == 10);
    unsigned status = answer.result_int();
    Require(status >= 100 && status <= 599);
    if (status == 100) continue;
    if (status == 101) {
      answers.Upgraded = true;
      return answers;
    }
    Require(status >= 200);
    ++answers.Final;
    answers.LastKeptOpen = answer.keep_alive();
  }
  return answers;
}

std::size_t PieceSize(std::uint8_t code, std::size_t left) {
  if (code == 0) return left;
  return code < 128 ? code : std::size_t(code - 127) * 512;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t pieces[3] = {data[1], data[2], data[3]};
  std::string_view bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
  fuzzing::ClientTiming timing{(flags & 0x0D) == 0x01};
  const std::size_t silenceAfter = flags >> 4;

  std::string received;
  {
    fuzzing::ServiceUnderTest service(timing, (flags & 2) != 0);
    fuzzing::ClientConnection client(service);
    std::string_view left = bytes;
    for (std::size_t piece = 0; !left.empty() && !client.Closed(); ++piece) {
      std::size_t n = std::min(PieceSize(pieces[piece % 3], left.size()), left.size());
      client.Send(left.substr(0, n));
      left.remove_prefix(n);
      if (timing.Quick && piece == silenceAfter) client.BeSilent(timing.Silence());
    }
    client.Finish();
    received = client.Received();
  }

  SentRequests sent = ReadRequests(bytes);
  Answers answers = ReadAnswers(received, sent);
  if (!timing.Quick && !answers.Upgraded && answers.LastKeptOpen)
    Require(answers.Final >= sent.Methods.size());
  return 0;
}
