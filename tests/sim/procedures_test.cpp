// The exchanges beyond request and reply: the event-log stream, the scripted
// calibration, the boot loader's dialogue and the language-pack upload.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "sim/simulator.hpp"
#include "sim/wire_frames.hpp"
#include "tests/sim/simulated_line.hpp"

namespace kt450::sim {
namespace {

using namespace fixture;

const std::string kBanner = "Erasing flash, ready for image.\r\n";

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

const Bytes kReadLog = Hex("02 44 05 02 00 00 00 00 43 BC");
// The default log of two rows: size 20, each row with its check byte, total 227.
const Bytes kLogStream =
    Hex("14 00 00 00 18 03 05 0E 07 09 10 00 0C 5A 18 03 05 0E 09 28 29 01 00 89 E3 00 00 00");

TEST(SimulatorLog, StreamsSizeRowsAndTotal) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    Bytes stream;
  } cases[] = {
      {"as kept", std::nullopt, kLogStream},
      {"a wrong total", Fault::BadChecksum,
       Hex("14 00 00 00 18 03 05 0E 07 09 10 00 0C 5A 18 03 05 0E 09 28 29 01 00 89 1C 00 00 00")},
      {"a byte too many before the total", Fault::WrongLength,
       Hex("14 00 00 00 18 03 05 0E 07 09 10 00 0C 5A 18 03 05 0E 09 28 29 01 00 89 00 E3 00 00 00")},
      {"a row byte missing", Fault::ShortFrame,
       Hex("14 00 00 00 18 03 05 0E 07 09 10 00 0C 5A 18 03 05 0E 09 28 29 01 00 E3 00 00 00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    if (c.fault) line.simulator->AddFault(ReplyFault::Once(*c.fault));
    EXPECT_EQ(line.client->Exchange(kReadLog, c.stream.size()), c.stream);
    EXPECT_TRUE(line.client->Collect(Milliseconds(50)).empty());
  }
}

TEST(SimulatorLog, DeletionLeavesAnEmptyStream) {
  Line line([](Config& c) { c.timing.busyAfterWrite = Milliseconds(0); });
  line.client->Send(Hex("02 50 00 00 EC"));
  ASSERT_TRUE(line.ReceivedWithNote("stored"));
  EXPECT_TRUE(line.simulator->Snapshot().log.empty());
  Bytes empty = Hex("00 00 00 00 00 00 00 00");
  EXPECT_EQ(line.client->Exchange(kReadLog, empty.size()), empty);
}

const Bytes kStartCalibration = Hex("02 5D 03 01 F5 03 E1 BA");  // altitude 0: 1013 hPa

void ShortCalibration(Config& config) {
  config.timing.calibrationInterval = Milliseconds(20);
  config.calibration = {{1, 500, 1, 8, 0}, {0, 520, 3, 8, 0}};
}

TEST(SimulatorCalibration, SendsStatusesOfTheFirmwaresLengthAndOneResultPerPhase) {
  struct Case {
    std::uint8_t minor;
    const char* status;
  } cases[] = {
      {18, "02 15 16 02 08 00 00 00 78 19 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10 1A"},
      {17, "02 15 10 02 08 00 00 00 78 19 00 00 00 00 00 00 00 00 00 2D 9C"},
      {5, "02 15 0F 02 08 00 00 00 78 19 00 00 00 00 00 00 00 00 A4 24"},
      {4, "02 15 0E 02 08 00 00 00 78 19 00 00 00 00 00 00 00 65 4E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("firmware 4." + std::to_string(c.minor));
    Line line([&c](Config& config) {
      ShortCalibration(config);
      config.identity.firmwareMinor = c.minor;
    });
    line.client->Send(kStartCalibration);
    Bytes expected = Concat(Concat(Hex(c.status), Hex("02 16 06 01 F4 00 01 08 00 B2 12")),
                            Hex("02 16 06 02 08 00 03 08 00 55 E3"));
    EXPECT_EQ(line.client->Read(expected.size(), kBound), expected);
    EXPECT_TRUE(line.client->Collect(Milliseconds(100)).empty());
    EXPECT_EQ(line.simulator->Snapshot().calibrationPressure, 1013);
  }
}

TEST(SimulatorCalibration, TakesAcknowledgementsAndEchoesWithoutAnswer) {
  Line line([](Config& c) { c.calibration.clear(); });
  line.client->Send(kStartCalibration);
  line.client->Send(Hex("02 21 0B 00 00 18 05 01 0A 14 1E 00 00 00 87 7C"));
  line.client->Send(Hex("02 16 06 01 F4 00 01 08 00 B2 12"));
  EXPECT_TRUE(line.ReceivedWithNote("acknowledgement"));
  EXPECT_TRUE(line.ReceivedWithNote("echo"));
  EXPECT_TRUE(line.client->Collect(Milliseconds(50)).empty());
}

TEST(SimulatorCalibration, EndsWithAReboot) {
  Line line([](Config& c) {
    c.timing.calibrationInterval = Milliseconds(20);
    c.calibration = {{50, 500, 1, 8, 0}};
  });
  line.client->Send(kStartCalibration);
  ASSERT_EQ(line.client->Read(27, kBound).size(), 27u);
  line.client->Send(Hex("02 84 00 00 B3"));
  auto reboot = line.ReceivedWithNote("rebooting");
  ASSERT_TRUE(reboot);
  line.client->Collect(Milliseconds(100));
  for (const TranscriptEntry& entry : line.simulator->Transcript()) {
    if (entry.direction == Direction::Sent) {
      EXPECT_LE(entry.time, reboot->time);
    }
  }
}

Bytes Image(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  return image;
}

TEST(SimulatorBootLoader, TakesAnImageAndRestartsWithTheNewFirmware) {
  constexpr Milliseconds kRestart{200};
  Line line([&](Config& c) {
    c.firmwareAfterUpload = std::pair<std::uint8_t, std::uint8_t>{4, 19};
    c.programVariantAfterUpload = 1;
    c.timing.rebootQuiet = kRestart;
    c.timing.bannerRepeat = Milliseconds(0);
  });
  line.client->Send(Hex("02 5F 00 F0 E9"));
  Bytes banner = line.client->Read(kBanner.size() + 1, Milliseconds(300));
  ASSERT_EQ(banner, Text(kBanner));
  ASSERT_EQ(banner.size(), 33u);

  Bytes image = Image(300);
  line.client->Send(Concat(Hex("2C 01 00 00"), image));
  auto uploaded = line.ReceivedWithNote("firmware image");
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->bytes, image);
  EXPECT_EQ(line.simulator->Snapshot().firmwareImage, image);
  EXPECT_EQ(line.simulator->Snapshot().identity.programVariant, 1);

  Bytes getInfo = Hex("02 46 00 60 E2");
  Bytes newInfo = Hex("02 65 09 04 19 18 01 0F 09 1E 00 00 CA FF");
  auto deadline = fixture::SteadyClock::now() + Milliseconds(3000);
  bool answered = false;
  while (!answered && fixture::SteadyClock::now() < deadline) {
    answered = line.client->Exchange(getInfo, newInfo.size(), Milliseconds(40)) == newInfo;
  }
  ASSERT_TRUE(answered);
  auto ping = line.Received(getInfo, "answered");
  EXPECT_GE(ping->time - uploaded->time, kRestart);
  EXPECT_TRUE(line.ReceivedWithNote("rebooting"));
}

TEST(SimulatorBootLoader, HangingInTheBootLoaderRepeatsTheBanner) {
  Line line([](Config& c) {
    c.startInBootLoader = true;
    c.timing.bannerRepeat = Milliseconds(50);
  });
  EXPECT_EQ(line.client->Read(2 * kBanner.size(), kBound), Concat(Text(kBanner), Text(kBanner)));
}

TEST(SimulatorBootLoader, DropsAnImageThatStopsShortAndStartsOver) {
  Line line([](Config& c) {
    c.timing.bannerRepeat = Milliseconds(0);
    c.timing.inputGap = Milliseconds(100);
  });
  line.client->Send(Hex("02 5F 00 F0 E9"));
  ASSERT_EQ(line.client->Read(kBanner.size(), kBound), Text(kBanner));
  line.client->Send(Concat(Hex("64 00 00 00"), Image(10)));
  auto dropped =
      line.First([](const TranscriptEntry& e) { return e.kind == EntryKind::Incomplete; });
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->bytes, Image(10));
  EXPECT_EQ(line.client->Read(kBanner.size(), kBound), Text(kBanner));
  EXPECT_TRUE(line.simulator->Snapshot().firmwareImage.empty());
}

TEST(SimulatorBootLoader, SpoilsTheBannerOnDemand) {
  struct Case {
    Fault fault;
    const char* banner;
  } cases[] = {
      {Fault::WrongLength, "Erasing flash, ready for image.x\r\n"},
      {Fault::ShortFrame, "Erasing flash, ready for image\r\n"},
      {Fault::WrongIdentifier, "Frasing flash, ready for image.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banner);
    Line line;
    line.simulator->AddFault(ReplyFault::Once(c.fault));
    line.client->Send(Hex("02 5F 00 F0 E9"));
    EXPECT_EQ(line.client->Read(std::string(c.banner).size(), kBound), Text(c.banner));
  }
}

Bytes LanguageBlock(std::uint32_t index, std::uint32_t count, std::uint8_t fill) {
  Bytes payload;
  for (std::uint32_t value : {index, count}) {
    for (int shift = 0; shift < 32; shift += 8)
      payload.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  payload.resize(payload.size() + 128, fill);
  return MakeFrame(0xD1, payload);
}

TEST(SimulatorLanguagePack, ConfirmsAfterTheLastBlockAndAnswersTheResult) {
  Line line([](Config& c) {
    c.identity.model = kModelOled;
    c.identity.firmwareMinor = 17;
  });
  line.client->Send(LanguageBlock(0, 2, 0xA1));
  ASSERT_TRUE(line.ReceivedWithNote("stored"));
  EXPECT_TRUE(line.client->Collect(Milliseconds(50)).empty());
  Bytes confirmation = Hex("02 D1 01 01 F5 91");
  EXPECT_EQ(line.client->Exchange(LanguageBlock(1, 2, 0xB2), confirmation.size()), confirmation);

  Bytes pack(128, 0xA1);
  pack.resize(256, 0xB2);
  EXPECT_EQ(line.simulator->Snapshot().languagePack, pack);

  Bytes getResult = Hex("02 D4 00 00 8F");
  Bytes passed = Hex("02 D4 01 01 F4 81");
  EXPECT_EQ(line.client->Exchange(getResult, passed.size()), passed);
  line.simulator->Change([](Config& c) { c.languageResult = 0; });
  Bytes failed = Hex("02 D4 01 00 34 40");
  EXPECT_EQ(line.client->Exchange(getResult, failed.size()), failed);
}

}  // namespace
}  // namespace kt450::sim
