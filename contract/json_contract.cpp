#include "contract/json_contract.hpp"

#include <algorithm>
#include <boost/describe/class.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/stream_parser.hpp>

#include "contract/json_reflection.hpp"
#include "model/ikt450_records.hpp"

namespace kt450 {

// The session view: the accessors, in the order of the interface.
BOOST_DESCRIBE_STRUCT(IKT450Records, (),
                      (Model, FirmwareVersion, Details, Configuration, Conditions, Gyroscope,
                       Alternatives, LastService, Diagnostics, LanguageVersion))

namespace json_detail {

std::string FormatPath(const JsonPath& path) {
  std::vector<const JsonPath*> frames;
  for (const JsonPath* frame = &path; frame->Parent != nullptr; frame = frame->Parent) {
    frames.push_back(frame);
  }
  std::string text = "$";
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if ((*it)->IsIndex) {
      text += '[' + std::to_string((*it)->Index) + ']';
    } else {
      text += '.';
      text += (*it)->Key;
    }
  }
  return text;
}

void ThrowNotConvertible(const std::string& typeName, const JsonPath& path) {
  throw JsonReadException("The JSON value could not be converted to " + typeName +
                          ". Path: " + FormatPath(path) + ".");
}

void ThrowMissingRequired(const std::string& typeName, const std::string& names) {
  throw JsonReadException("JSON deserialization for type '" + typeName +
                          "' was missing required properties including: " + names + ".");
}

bool NamesMatch(std::string_view input, std::string_view name, bool caseInsensitive) {
  if (!caseInsensitive) return input == name;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::ranges::equal(input, name, {}, lower, lower);
}

}  // namespace json_detail

boost::json::value ParseJson(std::string_view text) {
  constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
  std::size_t offset = 0;
  if (text.starts_with(ByteOrderMark)) offset = ByteOrderMark.size();
  boost::json::parse_options options;
  options.max_depth = 64;
  boost::json::stream_parser parser({}, options);
  boost::system::error_code error;
  const std::size_t consumed = parser.write(text.data() + offset, text.size() - offset, error);
  if (!error) parser.finish(error);
  if (error) {
    throw JsonReadException("The JSON text could not be read: " + error.message() + " at byte " +
                            std::to_string(offset + consumed) + ".");
  }
  return parser.release();
}

std::string WriteJson(const IKT450Records& scope, const JsonChannel& channel) {
  std::string out;
  json_detail::WriteObject(out, scope, channel);
  return out;
}

std::string WriteJsonString(std::string_view text, const JsonChannel& channel) {
  std::string out;
  AppendJsonString(out, text, channel.Escaping);
  return out;
}

}  // namespace kt450
