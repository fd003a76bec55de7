// Feeds arbitrary bytes to the hub's side of the protocol as a client would
// send them: the first byte picks the sizes of the pieces the rest arrives in
// and the record size limit. Every record the splitter hands out goes through
// the handshake check and the message reader, the way a connection reads its
// first record and every later one. The splitter must give back exactly the
// bytes it was given, cut at the separators; the readers may only answer or
// raise ProtocolError. The same bytes then serve as a request target for the
// query and negotiate-version readers, and as text for the writers, whose
// output must be JSON that reads back to the text.

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/hub/hub_protocol.hpp"

namespace {

using namespace kt450::service::hub;

void Require(bool condition) {
  if (!condition) std::abort();
}

void ReadRecord(const std::string& record, bool first) {
  Require(record.find(RecordSeparator) == std::string::npos);
  if (first) {
    const auto error = CheckHandshake(record);
    Require(!error || !error->empty());
    return;
  }
  try {
    const ClientMessage message = ParseClientMessage(record);
    Require(message.type >= 0);
  } catch (const ProtocolError&) {
  }
}

// Returns false once the splitter has refused a record over its limit.
bool SplitInPieces(std::string_view input, std::size_t pieceSize, std::size_t limit) {
  RecordSplitter splitter(limit);
  std::string joined;
  // Just past the last separator given so far.
  std::size_t complete = 0;
  bool first = true;
  for (std::size_t at = 0; at < input.size(); at += pieceSize) {
    const std::string_view piece = input.substr(at, pieceSize);
    if (const auto last = piece.rfind(RecordSeparator); last != std::string_view::npos) {
      complete = at + last + 1;
    }
    std::vector<std::string> records;
    const bool withinLimit = splitter.Append(piece, records);
    for (const std::string& record : records) {
      Require(record.size() <= limit);
      ReadRecord(record, first);
      first = false;
      joined += record;
      joined += RecordSeparator;
    }
    if (!withinLimit) return false;
    // Everything up to the last separator has come out, nothing beyond it.
    Require(joined.size() == complete);
  }
  Require(joined == input.substr(0, complete));
  return true;
}

void RequireJsonString(const std::string& written, std::string_view text) {
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(written, ec);
  // Text that is not UTF-8 is passed through as it is, and so is not JSON.
  if (ec) return;
  Require(value.is_string() && std::string_view(value.get_string()) == text);
}

void WriteTexts(std::string_view text) {
  std::string quoted;
  AppendJsonString(quoted, text);
  Require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  RequireJsonString(quoted, text);
  const std::string completion = WriteErrorCompletion(text, text);
  Require(completion.back() == RecordSeparator);
  // A separator inside a client's text must not end the record early.
  Require(std::count(completion.begin(), completion.end(), RecordSeparator) == 1);
}

void ReadTarget(std::string_view target) {
  const std::string_view path = TargetPath(target);
  Require(target.substr(0, path.size()) == path);
  Require(path.find('?') == std::string_view::npos);
  for (const std::string_view name : {"id", "negotiateVersion"}) {
    const auto value = QueryParameter(target, name);
    if (value) Require(target.find('?') != std::string_view::npos);
  }
  const auto version = ChooseNegotiateVersion(QueryParameter(target, "negotiateVersion"));
  if (const int* chosen = std::get_if<int>(&version)) Require(*chosen == 0 || *chosen == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieceSize = 1 + (data[0] & 0x0F) * (data[0] & 0x0F);
  const std::size_t limit = (data[0] & 0x10) ? 32 * 1024 : 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  SplitInPieces(input, pieceSize, limit);
  WriteTexts(input);
  ReadTarget(input);
  return 0;
}
