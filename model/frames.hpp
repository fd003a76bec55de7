#pragma once
// The interlock's frames in one table. For each request: its identifier, its
// payload length and how long its write may take; for each reply it draws:
// the identifiers and total lengths the parser accepts, the floor the medium
// reads to and how long the reply may take. The builders (buffers.cpp), the
// parsers (parser.cpp), the session and the procedures take every frame
// length, identifier and time limit of the protocol from here; the byte
// offsets inside a record stay with its builder and parser.
//
// A frame is the start byte, the identifier, the payload length n, n payload
// bytes and the checksum, high byte first: n + 5 bytes.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "model/bytes.hpp"

namespace kt450::Frames {

// The serial link runs at this speed, 8N1: a byte takes 10 bits on the line,
// start and stop bit included.
inline constexpr unsigned BitsPerSecond = 115200;
inline constexpr unsigned LineBitsPerByte = 10;

inline constexpr std::uint8_t StartByte = 0x02;
// Start byte, identifier and payload length.
inline constexpr std::size_t HeaderLength = 3;
inline constexpr std::size_t ChecksumLength = 2;

// Unless an exchange says otherwise, a request is written within 2 s and its
// reply read within 3 s.
inline constexpr std::chrono::milliseconds WriteLimit = std::chrono::seconds(2);
inline constexpr std::chrono::milliseconds ReplyLimit = std::chrono::seconds(3);

// The one or two values a reply may take, in the order its messages name them.
template <typename T>
class Choices {
 public:
  constexpr Choices() = default;
  constexpr Choices(std::initializer_list<T> values) {
    for (const T value : values) values_[size_++] = value;
  }

  constexpr bool Empty() const { return size_ == 0; }
  constexpr bool Contains(T value) const {
    for (std::size_t i = 0; i < size_; ++i) {
      if (values_[i] == value) return true;
    }
    return false;
  }
  constexpr std::span<const T> Values() const { return {values_.data(), size_}; }

 private:
  std::array<T, 2> values_{};
  std::size_t size_ = 0;
};

struct Request {
  std::uint8_t Identifier;
  std::uint8_t PayloadLength;
  std::chrono::milliseconds WriteLimit;
};

struct Reply {
  // Empty: the identifier is not tested.
  Choices<std::uint8_t> Identifiers;
  // Total lengths, checksum included.
  Choices<std::size_t> Lengths;
  // What the medium waits for before it tests the checksum. A floor, not the
  // length: the valid checksum decides where the reply ends.
  std::int32_t MinimumLength;
  std::chrono::milliseconds ReplyLimit;

  bool Fits(ByteSpan frame) const {
    return Lengths.Contains(frame.size()) &&
           (Identifiers.Empty() || Identifiers.Contains(frame[1]));
  }
};

struct Exchange {
  Frames::Request Request;
  Frames::Reply Reply;
};

// The settings frames as the interlock reports them: what a stored settings
// document holds in place of the set frames.
inline constexpr std::uint8_t ConfigurationReply = 0x63;
inline constexpr std::uint8_t LastServiceReply = 0x64;
inline constexpr std::uint8_t AlternativesReply = 0x62;
inline constexpr std::uint8_t GyroscopeReply = 0x67;
inline constexpr std::uint8_t ConditionsReply = 0xE0;

// Requests that draw a reply. Builder (Buffers::) and parser (Parser::) in the
// comment; the fixed frames as they go on the wire.

// GetDetailsFrame, 02 40 01 01 18 C0; ParseDetails.
inline constexpr Exchange GetDetails{{0x40, 1, WriteLimit},
                                     {{0x60, 0xBB}, {24, 26}, 22, ReplyLimit}};
// GetInfoFrame, 02 46 00 60 E2; ParseInfo.
inline constexpr std::size_t InfoWithDensityLength = 14;
inline constexpr Exchange GetInfo{{0x46, 0, WriteLimit},
                                  {{0x65}, {InfoWithDensityLength, 12}, 10, ReplyLimit}};
// TypeQueryFrame, 02 E1 00 50 98; ParseModel.
inline constexpr Exchange TypeQuery{{0xE1, 0, std::chrono::seconds(1)},
                                    {{0xE1}, {6}, 4, std::chrono::seconds(2)}};
// GetConfigurationFrame, 02 43 00 30 E1; ParseConfiguration.
inline constexpr Exchange GetConfiguration{{0x43, 0, WriteLimit},
                                           {{ConfigurationReply}, {24}, 22, ReplyLimit}};
// GetConditionsFrame, 02 E0 00 C0 99; ParseConditions.
inline constexpr Exchange GetConditions{{0xE0, 0, WriteLimit},
                                        {{ConditionsReply}, {45}, 43, ReplyLimit}};
// GetAlternativesFrame, 02 42 00 A0 E0; ParseAlternatives.
inline constexpr Exchange GetAlternatives{{0x42, 0, WriteLimit},
                                          {{AlternativesReply}, {15}, 13, ReplyLimit}};
// GetLastServiceFrame, 02 45 00 90 E2; ParseService. The floor is the shorter
// reply whole.
inline constexpr std::size_t ServiceWithEnginePincodeLength = 23;
inline constexpr Exchange GetLastService{
    {0x45, 0, WriteLimit},
    {{LastServiceReply}, {ServiceWithEnginePincodeLength, 18}, 18, ReplyLimit}};
// GetGyroscopeFrame, 02 49 00 90 E7; ParseGyroscope.
inline constexpr Exchange GetGyroscope{{0x49, 0, WriteLimit},
                                       {{GyroscopeReply}, {10}, 8, ReplyLimit}};
// LanguageVersionQuery, 02 D3 00 30 8D; ParseLanguagePackVersion.
inline constexpr Exchange GetLanguageVersion{{0xD3, 0, WriteLimit}, {{0xD3}, {7}, 5, ReplyLimit}};
// GetDiagnosticsCommand; ParseDiagnostics.
inline constexpr Exchange GetDiagnostics{{0x5E, 3, WriteLimit}, {{0x68}, {29}, 27, ReplyLimit}};
// GetLanguageResultFrame, 02 D4 00 00 8F; ParseGetLangResult.
inline constexpr Exchange GetLanguageResult{{0xD4, 0, std::chrono::seconds(1)},
                                            {{}, {6}, 6, std::chrono::seconds(1)}};
// GetUpdateLanguagePackCommands: one frame per block, no reply between them;
// the interlock takes a block within the write limit or not at all. The
// reply confirms the whole pack.
inline constexpr Exchange UpdateLanguagePack{{0xD1, 0x88, std::chrono::milliseconds(45)},
                                             {{0xD1}, {6}, 4, ReplyLimit}};
// Each block carries its number and the block count, 32 bits each, before
// its bytes.
inline constexpr std::size_t LanguagePackBlockLength = 128;

// Requests without a framed reply.

// RebootFrame, 02 84 00 00 B3.
inline constexpr Request Reboot{0x84, 0, std::chrono::seconds(1)};
// ReadLogFrame, 02 44 05 02 00 00 00 00 43 BC. The log comes back unframed;
// its end is told by the line going silent, and the stream's limit only
// guards against a line that never does.
inline constexpr Request ReadLog{0x44, 5, WriteLimit};
inline constexpr std::chrono::milliseconds LogStreamLimit = std::chrono::hours(2);
// DeleteLogFrame, 02 50 00 00 EC.
inline constexpr Request DeleteLog{0x50, 0, std::chrono::seconds(3)};
// EnterBootLoaderFrame, 02 5F 00 F0 E9. The boot loader answers in text.
inline constexpr Request EnterBootLoader{0x5F, 0, WriteLimit};
// GetSetTimeBuffer.
inline constexpr Request SetTime{0x5A, 6, std::chrono::seconds(1)};
// GetSetDetailsCommand.
inline constexpr Request SetDetails{0x51, 0x13, WriteLimit};
// GetSetAlternativesCommand.
inline constexpr Request SetAlternatives{0x5B, 0x0A, WriteLimit};
// GetSetConfigurationCommand.
inline constexpr Request SetConfiguration{0x55, 0x13, WriteLimit};
// GetSetConditionCommand.
inline constexpr Request SetConditions{0xD0, 0x28, WriteLimit};
// GetSetGyroCommand.
inline constexpr Request SetGyroscope{0x5C, 5, WriteLimit};
// GetSetEndServiceCommand.
inline constexpr Request SetEndService{0x56, 0x12, WriteLimit};
// GetSetLanguageVersionCommand.
inline constexpr Request SetLanguageVersion{0xD2, 2, WriteLimit};
// GetStartCalibrationCommand. The statuses and results follow as a stream,
// read for at most the stream's limit.
inline constexpr Request StartCalibration{0x5D, 3, WriteLimit};
inline constexpr std::chrono::milliseconds CalibrationStreamLimit = std::chrono::hours(1);
// GetCalibrationStatusResponse: the acknowledgement of each status frame.
inline constexpr Request CalibrationStatusResponse{0x21, 0x0B, std::chrono::seconds(1)};

// Frames the interlock streams during a calibration, identified by byte 1; a
// frame shorter than the given length cannot be read.
struct StreamedFrame {
  std::uint8_t Identifier;
  std::size_t ShortestLength;
};
inline constexpr StreamedFrame CalibrationStatus{0x15, 18};
// Echoed back unchanged, within the acknowledgement's write limit.
inline constexpr StreamedFrame CalibrationResult{0x16, 9};

// The length of a status frame from firmware 4.minor on, newest first.
struct StatusLength {
  int Minor;
  int Length;
};
inline constexpr std::array<StatusLength, 4> CalibrationStatusLengths{
    {{18, 27}, {17, 21}, {5, 20}, {4, 19}}};

// The unframed event log: a 4-byte size, 10-byte rows whose last byte is the
// sum of the others, a 4-byte total of all rows; little-endian.
inline constexpr std::size_t LogSizeLength = 4;
inline constexpr std::size_t LogRowLength = 10;
inline constexpr std::size_t LogTotalLength = 4;

}  // namespace kt450::Frames
