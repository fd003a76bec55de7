#pragma once
// The request frames sent to the interlock: the fixed frames, and builders
// that lay a command's values into a frame and close it with its checksum.
// Builders keep no state and do no I/O.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/bytes.hpp"
#include "model/commands.hpp"
#include "model/date_time.hpp"
#include "model/enums.hpp"

namespace kt450::Buffers {

// Fixed frames, checksum included; their bytes are in model/frames.hpp.
const Bytes& GetDetailsFrame();
const Bytes& GetInfoFrame();    // firmware version
const Bytes& TypeQueryFrame();  // model
const Bytes& RebootFrame();
const Bytes& GetConfigurationFrame();
const Bytes& GetConditionsFrame();
const Bytes& GetAlternativesFrame();  // options
const Bytes& GetLastServiceFrame();
const Bytes& GetGyroscopeFrame();
const Bytes& ReadLogFrame();
const Bytes& DeleteLogFrame();
const Bytes& EnterBootLoaderFrame();
const Bytes& GetLanguageResultFrame();
// The language-version query without its checksum; the sender
// closes it with ChecksumHelper::AppendChecksum.
const Bytes& LanguageVersionQuery();

Bytes GetDiagnosticsCommand(bool shouldBuzz, bool shouldRelay);

// Only a handset on firmware 4.11 or later is asked for its model: then true
// and the type query in `command`; otherwise false and `command` empty.
bool TryGetTypeCommand(std::uint8_t major, std::uint8_t minor, KT450Variant unit, Bytes& command);

// The date-time as given, whatever its kind; the year keeps its last two
// digits.
Bytes GetSetTimeBuffer(const DateTime& time);

// Serial numbers must be exactly 8 bytes in UTF-8; otherwise
// InterlockStateException, the handset number tested first.
Bytes GetSetDetailsCommand(std::string_view handsetSerialNumber,
                           std::string_view controlboxSerialNumber, ProgramVariant programVariant,
                           Change change);

// The settings builders take the command whose values they lay out; every
// member the frame needs must hold a value (std::bad_optional_access
// otherwise), and the optional ones are written as the frame says below.
Bytes GetSetAlternativesCommand(const SetAlternativesCommand& command);

// An absent early service recall is written as 0.
Bytes GetSetConfigurationCommand(const SetConfigurationCommand& command);

// From the calibration level on, an absent value is written as 0xFF.
Bytes GetSetConditionCommand(const SetConditionsCommand& command);

Bytes GetSetGyroCommand(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                        std::uint8_t e);
// The sensitivity with the fixed bytes every gyroscope write sends after it.
Bytes GetSetGyroCommand(const SetGyroscopeCommand& command);

// The four decimal digits of a PIN, most significant first, one digit value
// per byte. Throws ArgumentOutOfRangeException outside 0..9999.
Bytes PincodeToByteArray(std::int32_t pin);

// An absent engine PIN is written as four zeros, an absent engine PIN flag
// as 0.
Bytes GetSetEndServiceCommand(const EndServiceCommand& command);

// One frame per 128-byte block of the pack, the last block padded with zeros.
std::vector<Bytes> GetUpdateLanguagePackCommands(ByteSpan languagePack);

Bytes GetSetLanguageVersionCommand(std::uint8_t major, std::uint8_t minor);

// Carries the air pressure at `altitude` metres, in whole hectopascal.
Bytes GetStartCalibrationCommand(std::int32_t altitude);

// The acknowledgement of a calibration status frame, stamped with `now`.
Bytes GetCalibrationStatusResponse(const DateTime& now);

}  // namespace kt450::Buffers
