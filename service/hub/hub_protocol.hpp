#pragma once
// The SignalR hub protocol with its JSON encoding, as plain functions over text:
// splitting the byte stream into records, the handshake, reading the client's
// messages, writing the server's messages and the negotiate answer. Nothing
// here does I/O, so that tables of cases can drive every rule.

#include <boost/json/array.hpp>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kt450::service::hub {

// Ends every message of the protocol, the handshake included.
inline constexpr char RecordSeparator = '\x1e';

// Collects the bytes of a connection and hands out whole records, whatever
// the WebSocket frames they came in. A record may span frames and a frame may
// hold several records.
class RecordSplitter {
 public:
  explicit RecordSplitter(std::size_t maximumRecordSize) : maximum_(maximumRecordSize) {}

  // Appends `bytes` and moves every record that is now complete, without its
  // separator, to `records`. Returns false when a record, complete or not,
  // has grown beyond the maximum size; the splitter is then unusable.
  bool Append(std::string_view bytes, std::vector<std::string>& records);

 private:
  std::size_t maximum_;
  std::string pending_;
};

// Why a connection is being closed for a fault of the client.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by a hub method whose arguments cannot be read as its parameters;
// the caller receives a failed completion and nothing is sent.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The error text of a refused handshake, or nothing when the handshake
// (protocol "json", version 1 or 2) is accepted.
std::optional<std::string> CheckHandshake(std::string_view record);

enum class MessageType {
  Invocation = 1,
  StreamItem = 2,
  Completion = 3,
  StreamInvocation = 4,
  CancelInvocation = 5,
  Ping = 6,
  Close = 7,
};

// One message from a client. Only the members of its type are filled.
struct ClientMessage {
  int type = 0;  // a MessageType, or a number of a later protocol version
  std::optional<std::string> invocationId;
  std::string target;
  boost::json::array arguments;
  std::size_t streamCount = 0;
};

// Reads one record. Throws ProtocolError for a record that is not a message:
// not JSON, no integer "type", or a member of the wrong kind.
ClientMessage ParseClientMessage(std::string_view record);

// The server's messages, each ending in the record separator.
std::string WriteHandshakeResponse(const std::optional<std::string>& error);
// `argumentsJson` is the JSON array of the arguments, already written.
std::string WriteInvocation(std::string_view target, std::string_view argumentsJson);
std::string WriteCompletion(std::string_view invocationId);
std::string WriteErrorCompletion(std::string_view invocationId, std::string_view error);
std::string WritePing();
std::string WriteClose(const std::optional<std::string>& error, bool allowReconnect);

// Appends `text` as a JSON string with the hub's escaping: the quotation mark,
// the backslash and control characters escaped, everything else as it is.
void AppendJsonString(std::string& out, std::string_view text);

// The negotiate version the server answers with, or the error text for a
// request it refuses. `requested` is the raw query value, absent meaning 0.
std::variant<int, std::string> ChooseNegotiateVersion(const std::optional<std::string>& requested);
// The negotiate answer; the token is written only for version 1 and later.
std::string WriteNegotiateResponse(int version, std::string_view connectionId,
                                   std::string_view connectionToken);
std::string WriteNegotiateError(std::string_view error);

// The path of a request target, without its query.
std::string_view TargetPath(std::string_view target);
// The percent-decoded value of the first query parameter called `name`
// (compared without regard to case), or nothing when there is none.
std::optional<std::string> QueryParameter(std::string_view target, std::string_view name);

}  // namespace kt450::service::hub
