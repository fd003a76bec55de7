// Plays a WebSocket client of the hub at "/kt-450" through the service's
// own connection code: the negotiate request (or none), the upgrade with the
// connection token, and then frames the input makes, through the hub's
// connection (its reading of records, handshake, invocations of
// MessageToClient, pings, the outbox and the close).
//
// The input: a byte of flags, then operations of one byte each followed by
// what they take. Flag 1 without flags 4 and 8 gives the service limits of
// a few milliseconds, and the silence operation waits past them; flag 2
// negotiates first and upgrades with the token; flag 4 sends each frame in
// two writes; flag 16 sends the hub handshake before the operations. The
// low four bits of an operation choose it:
//   0 text frame, 1 a record (text with its 0x1E), 2 the first fragment of
//   a text message, 3 a continuation, 4 the last continuation, 5 ping,
//   6 pong, 7 close (a code and a reason), 8 binary frame, 9 raw bytes,
//   10 silence, 11 a frame whose first byte the input gives (FIN, RSV,
//   opcode), 12 an invocation of MessageToClient with the payload as its
//   arguments, 13 a record of the type the payload gives, 14 and 15 a
//   record whose text is the payload.
// An operation with a payload takes a length byte next (under 200: that
// many bytes; else 1,024 for each step above 199), then the payload. Its
// frame is masked unless bits 16, 32 and 64 of the operation are all set;
// bit 128 gives the length in its 8-byte form.
//
// Whatever the frames: no crash, no leak, and the connection ends once the
// client has shut its side. A client that follows the protocol is
// upgraded; the hub's frames are whole, unmasked, of the opcodes it may
// send, with no data after its close frame, and its text messages are
// records, each JSON followed by 0x1E.

#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/client_connection.hpp"

namespace {

using namespace kt450;
using fuzzing::Require;

// The input, a byte or a run of bytes at a time; past its end, zeros.
class Script {
 public:
  explicit Script(std::string_view bytes) : bytes_(bytes) {}
  bool Done() const { return bytes_.empty(); }
  std::uint8_t Byte() {
    if (bytes_.empty()) return 0;
    std::uint8_t b = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  std::string Payload() {
    std::uint8_t code = Byte();
    std::size_t n = code < 200 ? code : std::size_t(code - 199) * 1024;
    n = std::min(n, bytes_.size());
    std::string payload(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return payload;
  }

 private:
  std::string_view bytes_;
};

std::string Frame(std::uint8_t first, std::string_view payload, bool masked, bool longLength,
                  std::uint8_t keySeed) {
  std::string frame(1, static_cast<char>(first));
  const char mask = masked ? char(0x80) : 0;
  std::uint64_t n = payload.size();
  if (longLength || n > 0xFFFF) {
    frame += char(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(n >> shift);
  } else if (n >= 126) {
    frame += char(mask | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n);
  } else {
    frame += static_cast<char>(mask | n);
  }
  if (!masked) return frame + std::string(payload);
  const char key[4] = {char(keySeed), char(keySeed ^ 0x5A), char(keySeed + 1), char(0x80)};
  frame.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

constexpr std::string_view kRecordSeparator = "\x1e";

// The frame (or bytes) of one operation; empty for a silence.
std::string Operation(std::uint8_t op, Script& script) {
  const bool masked = (op & 0x70) != 0x70;
  const bool longLength = (op & 0x80) != 0;
  auto frame = [&](std::uint8_t first, std::string_view payload) {
    return Frame(first, payload, masked, longLength, op);
  };
  switch (op & 0x0F) {
    case 0: return frame(0x81, script.Payload());
    case 1: return frame(0x81, script.Payload() + std::string(kRecordSeparator));
    case 2: return frame(0x01, script.Payload());
    case 3: return frame(0x00, script.Payload());
    case 4: return frame(0x80, script.Payload());
    case 5: return frame(0x89, script.Payload());
    case 6: return frame(0x8A, script.Payload());
    case 7: {
      std::string code{char(script.Byte()), char(script.Byte())};
      return frame(0x88, code + script.Payload());
    }
    case 8: return frame(0x82, script.Payload());
    case 9: return script.Payload();
    case 10: return {};
    case 11: {
      std::uint8_t first = script.Byte();
      return frame(first, script.Payload());
    }
    case 12:
      return frame(0x81, R"({"type":1,"target":"MessageToClient","arguments":[)" +
                             script.Payload() + "]}" + std::string(kRecordSeparator));
    case 13:
      return frame(0x81, R"({"type":)" + script.Payload() + "}" + std::string(kRecordSeparator));
    default: return frame(0x81, script.Payload() + std::string(kRecordSeparator));
  }
}

std::string UpgradeRequest(std::string_view token) {
  std::string target = "/kt-450";
  if (!token.empty()) target += "?id=" + std::string(token);
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

// The token of the negotiate answer in `received`.
std::string Token(const std::string& received) {
  constexpr std::string_view kField = R"("connectionToken":")";
  auto at = received.find(kField);
  Require(at != std::string::npos);
  at += kField.size();
  return received.substr(at, received.find('"', at) - at);
}

void RequireRecords(std::string_view text) {
  Require(!text.empty() && text.back() == kRecordSeparator[0]);
  while (!text.empty()) {
    auto end = text.find(kRecordSeparator[0]);
    boost::system::error_code ec;
    boost::json::parse(text.substr(0, end), ec);
    Require(!ec);
    text.remove_prefix(end + 1);
  }
}

// Reads the hub's side of the WebSocket.
void RequireHubFrames(std::string_view bytes) {
  bool closed = false;
  std::string message;
  while (!bytes.empty()) {
    Require(!closed);
    Require(bytes.size() >= 2);
    const auto first = static_cast<std::uint8_t>(bytes[0]);
    const auto second = static_cast<std::uint8_t>(bytes[1]);
    Require((first & 0x70) == 0 && (second & 0x80) == 0);
    std::size_t header = 2;
    std::uint64_t n = second & 0x7F;
    if (n >= 126) {
      std::size_t width = n == 126 ? 2 : 8;
      Require(bytes.size() >= 2 + width);
      n = 0;
      for (std::size_t i = 0; i < width; ++i) n = n << 8 | static_cast<std::uint8_t>(bytes[2 + i]);
      header += width;
    }
    Require(bytes.size() - header >= n);
    std::string_view payload = bytes.substr(header, n);
    bytes.remove_prefix(header + n);
    const bool fin = (first & 0x80) != 0;
    switch (first & 0x0F) {
      case 0x0:
      case 0x1:
        message += payload;
        if (fin) RequireRecords(std::exchange(message, {}));
        break;
      case 0x8:
        Require(fin && payload.size() != 1 && payload.size() <= 125);
        closed = true;
        break;
      case 0x9:
      case 0xA: Require(fin && payload.size() <= 125); break;
      default: Require(false);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  fuzzing::ClientTiming timing{(flags & 0x0D) == 0x01};
  Script script(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  std::string received;
  std::size_t opened = 0;
  {
    fuzzing::ServiceUnderTest service(timing, false);
    fuzzing::ClientConnection client(service);
    std::string token;
    if (flags & 2) {
      client.Send(
          "POST /kt-450/negotiate?negotiateVersion=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Content-Length: 0\r\n\r\n");
      token = Token(client.Received());
    }
    client.Send(UpgradeRequest(token));
    auto upgraded = client.Received().find("HTTP/1.1 101 ");
    Require(upgraded != std::string::npos);
    opened = client.Received().find("\r\n\r\n", upgraded);
    Require(opened != std::string::npos);
    opened += 4;
    if (flags & 16)
      client.Send(Frame(0x81, R"({"protocol":"json","version":1})" + std::string(kRecordSeparator),
                        true, false, 7));
    while (!script.Done() && !client.Closed()) {
      std::uint8_t op = script.Byte();
      std::string bytes = Operation(op, script);
      if (bytes.empty()) {
        if (timing.Quick && (op & 0x0F) == 10) client.BeSilent(timing.Silence());
        continue;
      }
      if (flags & 4) {
        std::size_t split = std::min<std::size_t>(op % 7 + 1, bytes.size());
        client.Send(std::string_view(bytes).substr(0, split));
        client.Send(std::string_view(bytes).substr(split));
      } else {
        client.Send(bytes);
      }
    }
    client.Finish();
    received = client.Received();
  }
  RequireHubFrames(std::string_view(received).substr(opened));
  return 0;
}
