#include "sim/simulator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/sim/simulated_line.hpp"

namespace kt450::sim {
namespace {

using namespace fixture;

struct ReplyCase {
  const char* name;
  std::function<void(Config&)> setup;
  const char* request;
  const char* reply;
};

TEST(Simulator, AnswersEveryReadWithTheReplyLayout) {
  const ReplyCase cases[] = {
      {"details of a control box, short form",
       {},
       "02 40 01 01 18 C0",
       "02 60 13 00 01 01 48 53 30 30 30 30 30 31 43 42 30 30 30 30 30 31 53 1C"},
      {"details of a handset, long form, second identifier",
       [](Config& c) {
         c.identity.unit = kHandset;
         c.identity.change = 1;
         c.identity.programVariant = 2;
         c.identity.handsetSerial = "HSABCDEF";
         c.identity.controlboxSerial = "CB123456";
         c.forms.longDetails = true;
         c.detailsIdentifier = 0xBB;
       },
       "02 40 01 01 18 C0",
       "02 BB 15 01 02 02 48 53 41 42 43 44 45 46 43 42 31 32 33 34 35 36 00 00 09 96"},
      {"info, long form, version BCD-coded, density little-endian",
       [](Config& c) { c.identity.density = 500; }, "02 46 00 60 E2",
       "02 65 09 04 18 18 01 0F 09 1E F4 01 06 B9"},
      {"info, short form",
       [](Config& c) {
         c.identity.firmwareMinor = 5;
         c.forms.longInfo = false;
       },
       "02 46 00 60 E2", "02 65 07 04 05 18 01 0F 09 1E 49 D5"},
      {"info with major version 0",
       [](Config& c) {
         c.identity.firmwareMajor = 0;
         c.identity.firmwareMinor = 5;
       },
       "02 46 00 60 E2", "02 65 09 00 05 18 01 0F 09 1E 00 00 53 CC"},
      {"model of an OLED handset on 4.11",
       [](Config& c) {
         c.identity.unit = kHandset;
         c.identity.model = kModelOled;
         c.identity.firmwareMinor = 11;
       },
       "02 E1 00 50 98", "02 E1 01 01 FA 91"},
      {"model of an FND handset", [](Config& c) { c.identity.unit = kHandset; }, "02 E1 00 50 98",
       "02 E1 01 00 3A 50"},
      {"configuration, 16-bit values little-endian",
       [](Config& c) {
         c.configuration.startPeriod = 0x1234;
         c.configuration.restartPeriod = 0x00F0;
         c.configuration.corvaneOption = 0x41;
       },
       "02 43 00 30 E1", "02 63 13 01 05 0F 05 0F 05 0F 00 34 12 F0 00 00 00 00 00 00 00 41 23 2F"},
      {"conditions, time block before GPRS", [](Config& c) { c.conditions.allowedTimeBlock = 1; },
       "02 E0 00 C0 99",
       "02 E0 28 00 0F 00 00 00 00 00 00 0F 01 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
       "FF FF FF FF FF FF FF FF F7"},
      {"options", [](Config& c) { c.options.serviceFix = 365; }, "02 42 00 A0 E0",
       "02 62 0A 01 01 00 19 14 02 00 00 6D 01 26 1F"},
      {"last service, long form",
       [](Config& c) {
         c.lastService.overridePincodeTime = 2200;
         c.lastService.enginePincodeActive = 1;
         c.lastService.enginePincode = {9, 8, 7, 6};
       },
       "02 45 00 90 E2", "02 64 12 18 01 0F 09 1E 01 00 98 08 01 02 03 04 01 09 08 07 06 1D 6F"},
      {"last service, short form",
       [](Config& c) {
         c.lastService.overridePincodeActive = 1;
         c.lastService.overridePincodeTime = 2200;
         c.forms.longService = false;
       },
       "02 45 00 90 E2", "02 64 0D 18 01 0F 09 1E 01 01 98 08 01 02 03 04 2D 67"},
      {"gyroscope", {}, "02 49 00 90 E7", "02 67 05 02 C8 00 14 05 E2 5F"},
      {"diagnostics of a handset", [](Config& c) { c.identity.unit = kHandset; },
       "02 5E 03 01 01 00 20 F8",
       "02 68 18 02 E2 04 18 01 0F 0A 00 00 00 00 00 00 00 19 00 E2 04 00 00 00 00 00 0A 0A 38"},
      {"language version of an OLED interlock on 4.14",
       [](Config& c) {
         c.identity.model = kModelOled;
         c.identity.firmwareMinor = 14;
       },
       "02 D3 00 30 8D", "02 D3 02 01 00 14 C5"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Line line(c.setup);
    Bytes expected = Hex(c.reply);
    EXPECT_EQ(line.client->Exchange(Hex(c.request), expected.size()), expected);
    ASSERT_TRUE(line.Received(Hex(c.request), "answered"));
  }
}

struct UnsupportedCase {
  const char* name;
  std::function<void(Config&)> setup;
  const char* request;
};

// An interlock does not answer what its unit, model or firmware does not have.
TEST(Simulator, LeavesUnansweredWhatTheInterlockDoesNotHave) {
  const UnsupportedCase cases[] = {
      {"model query to a control box", {}, "02 E1 00 50 98"},
      {"model query to a handset on 4.10",
       [](Config& c) {
         c.identity.unit = kHandset;
         c.identity.firmwareMinor = 10;
       },
       "02 E1 00 50 98"},
      {"conditions on 4.9", [](Config& c) { c.identity.firmwareMinor = 9; }, "02 E0 00 C0 99"},
      {"gyroscope of a handset", [](Config& c) { c.identity.unit = kHandset; }, "02 49 00 90 E7"},
      {"language version of an FND interlock", {}, "02 D3 00 30 8D"},
      {"language version of an OLED interlock on 4.13",
       [](Config& c) {
         c.identity.model = kModelOled;
         c.identity.firmwareMinor = 13;
       },
       "02 D3 00 30 8D"},
      {"language result on 4.16",
       [](Config& c) {
         c.identity.model = kModelOled;
         c.identity.firmwareMinor = 16;
       },
       "02 D4 00 00 8F"},
  };
  for (const UnsupportedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Line line(c.setup);
    line.client->Send(Hex(c.request));
    ASSERT_TRUE(line.Received(Hex(c.request), "unsupported"));
    EXPECT_TRUE(line.client->Collect(Milliseconds(50)).empty());
  }
}

struct RoundTripCase {
  const char* name;
  std::function<void(Config&)> setup;
  const char* write;
  const char* read;
  const char* reply;
};

TEST(Simulator, ReturnsWhatAWriteSentOnTheNextRead) {
  const RoundTripCase cases[] = {
      {"details keep the connected unit",
       {},
       "02 51 13 04 02 02 48 53 4E 45 57 30 30 31 43 42 4E 45 57 30 30 31 54 E8",
       "02 40 01 01 18 C0",
       "02 60 13 04 02 01 48 53 4E 45 57 30 30 31 43 42 4E 45 57 30 30 31 86 3D"},
      {"configuration",
       {},
       "02 55 13 02 0A 14 03 06 07 08 01 2C 01 F0 00 01 05 02 00 01 03 C1 0F 78",
       "02 43 00 30 E1",
       "02 63 13 02 0A 14 03 06 07 08 01 2C 01 F0 00 01 05 02 00 01 03 C1 9A 2B"},
      {"conditions with absent values", [](Config& c) { c.identity.firmwareMinor = 12; },
       "02 D0 28 01 00 05 06 07 08 09 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
       "FF FF FF FF FF FF FF AD 0A",
       "02 E0 00 C0 99",
       "02 E0 28 01 00 05 06 07 08 09 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
       "FF FF FF FF FF FF FF DD 7A"},
      {"options",
       {},
       "02 5B 0A 05 02 00 19 1E 04 00 00 DA 02 04 A9",
       "02 42 00 A0 E0",
       "02 62 0A 05 02 00 19 1E 04 00 00 DA 02 58 F5"},
      {"gyroscope",
       {},
       "02 5C 05 03 C8 00 14 05 E1 E8",
       "02 49 00 90 E7",
       "02 67 05 03 C8 00 14 05 22 62"},
      {"end of service, long reply",
       {},
       "02 56 12 18 05 01 0A 14 01 01 98 08 00 00 04 02 01 00 00 00 07 27 9A",
       "02 45 00 90 E2",
       "02 64 12 18 05 01 0A 14 01 01 98 08 00 00 04 02 01 00 00 00 07 31 A6"},
      {"end of service, short reply", [](Config& c) { c.forms.longService = false; },
       "02 56 12 18 05 01 0A 14 01 01 98 08 00 00 04 02 01 00 00 00 07 27 9A", "02 45 00 90 E2",
       "02 64 0D 18 05 01 0A 14 01 01 98 08 00 00 04 02 AB 0E"},
      {"clock, read back in the diagnostics",
       {},
       "02 5A 06 19 02 1C 17 3B 3A AD AF",
       "02 5E 03 01 01 00 20 F8",
       "02 68 18 01 E2 04 19 02 1C 17 3B 3A 00 00 00 00 00 19 00 E2 04 00 00 00 00 00 0A 74 6F"},
      {"language version", [](Config& c) { c.identity.model = kModelOled; }, "02 D2 02 01 12 E5 44",
       "02 D3 00 30 8D", "02 D3 02 01 12 19 45"},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    Line line([&c](Config& config) {
      config.timing.busyAfterWrite = Milliseconds(0);
      if (c.setup) c.setup(config);
    });
    line.client->Send(Hex(c.write));
    ASSERT_TRUE(line.Received(Hex(c.write), "stored"));
    Bytes expected = Hex(c.reply);
    EXPECT_EQ(line.client->Exchange(Hex(c.read), expected.size()), expected);
  }
}

TEST(Simulator, KeepsWrittenRecordsInItsState) {
  Line line([](Config& c) { c.timing.busyAfterWrite = Milliseconds(0); });
  Bytes write = Hex("02 51 13 04 02 02 48 53 4E 45 57 30 30 31 43 42 4E 45 57 30 30 31 54 E8");
  line.client->Send(write);
  ASSERT_TRUE(line.Received(write, "stored"));
  Identity identity = line.simulator->Snapshot().identity;
  EXPECT_EQ(identity.handsetSerial, "HSNEW001");
  EXPECT_EQ(identity.controlboxSerial, "CBNEW001");
  EXPECT_EQ(identity.unit, kControlbox);
  EXPECT_EQ(identity.programVariant, 2);
  EXPECT_EQ(identity.change, 4);
}

// Pings until the interlock answers; the transcript entry of the answered ping.
std::optional<TranscriptEntry> PingUntilAnswered(Line& line) {
  auto deadline = fixture::SteadyClock::now() + Milliseconds(3000);
  while (fixture::SteadyClock::now() < deadline) {
    std::size_t mark = line.simulator->TranscriptSize();
    if (line.client->Exchange(kGetInfo, kInfoReply.size(), Milliseconds(40)) == kInfoReply) {
      return line.Received(kGetInfo, "answered", mark);
    }
  }
  return std::nullopt;
}

struct QuietCase {
  const char* name;
  const char* frame;
  const char* note;  // what the simulator does with a ping meanwhile
};

TEST(Simulator, IsQuietForItsTimeAfterWritesAndReboot) {
  const QuietCase cases[] = {
      {"configuration write",
       "02 55 13 02 0A 14 03 06 07 08 01 2C 01 F0 00 01 05 02 00 01 03 C1 0F 78", "busy"},
      {"clock write", "02 5A 06 19 02 1C 17 3B 3A AD AF", "busy"},
      {"log deletion", "02 50 00 00 EC", "busy"},
      {"reboot", "02 84 00 00 B3", "rebooting"},
  };
  constexpr Milliseconds kQuiet{300};
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.name);
    Line line([&](Config& config) {
      config.timing.busyAfterWrite = kQuiet;
      config.timing.rebootQuiet = kQuiet;
    });
    Bytes frame = Hex(c.frame);
    line.client->Send(frame);
    auto sent = line.First([&](const TranscriptEntry& e) {
      return e.direction == Direction::Received && e.bytes == frame;
    });
    ASSERT_TRUE(sent);
    auto answered = PingUntilAnswered(line);
    ASSERT_TRUE(answered);
    EXPECT_GE(answered->time - sent->time, kQuiet);
    EXPECT_LT(answered->time - sent->time, kQuiet + Milliseconds(1000));
    EXPECT_TRUE(line.Received(kGetInfo, c.note));
  }
}

TEST(Simulator, NeverAnswersAFrameWithAWrongChecksum) {
  Line line;
  Bytes wrong = Hex("02 46 00 60 E3");
  line.client->Send(wrong);
  auto entry = line.First([&](const TranscriptEntry& e) {
    return e.kind == EntryKind::BadChecksum && e.bytes == wrong;
  });
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->direction, Direction::Received);
  EXPECT_TRUE(line.client->Collect(Milliseconds(50)).empty());
  EXPECT_EQ(line.client->Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
}

TEST(Simulator, FindsFramesBehindJunkAndAcrossChunks) {
  Line line;
  line.client->Send(Hex("00 11"));
  line.client->Send(Hex("02 46"));
  ASSERT_TRUE(line.First([](const TranscriptEntry& e) { return e.kind == EntryKind::Junk; }));
  line.client->Send(Hex("00 60 E2"));
  EXPECT_EQ(line.client->Read(kInfoReply.size(), kBound), kInfoReply);
  auto junk = line.First([](const TranscriptEntry& e) { return e.kind == EntryKind::Junk; });
  EXPECT_EQ(junk->bytes, Hex("00 11"));
}

TEST(Simulator, SendsJunkAheadOfTheReplyWhenAsked) {
  Line line;
  ReplyFault fault = ReplyFault::Once(Fault::Junk);
  fault.junk = Hex("02 30 02 01 02 51 73");
  fault.delay = Milliseconds(100);
  line.simulator->AddFault(fault);
  line.client->Send(kGetInfo);
  std::vector<Bytes> chunks = line.client->Chunks(Milliseconds(400));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], fault.junk);
  EXPECT_EQ(chunks[1], kInfoReply);
  auto sent = [](EntryKind kind) {
    return [kind](const TranscriptEntry& e) {
      return e.direction == Direction::Sent && e.kind == kind;
    };
  };
  auto junk = line.First(sent(EntryKind::Junk));
  auto reply = line.First(sent(EntryKind::Frame));
  EXPECT_GE(reply->time - junk->time, Milliseconds(100));
}

TEST(Simulator, DropsAFrameThatStopsShort) {
  Line line([](Config& c) { c.timing.inputGap = Milliseconds(100); });
  line.client->Send(Hex("02 46 00"));
  auto dropped =
      line.First([](const TranscriptEntry& e) { return e.kind == EntryKind::Incomplete; });
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->bytes, Hex("02 46 00"));
  EXPECT_EQ(line.client->Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
}

struct FaultCase {
  const char* name;
  ReplyFault fault;
  const char* reply;
};

TEST(Simulator, SpoilsTheNextReplyOnDemand) {
  const FaultCase cases[] = {
      {"bad checksum", ReplyFault::Once(Fault::BadChecksum),
       "02 65 09 04 18 18 01 0F 09 1E 00 00 06 C1"},
      {"one payload byte more, checksum valid", ReplyFault::Once(Fault::WrongLength),
       "02 65 0A 04 18 18 01 0F 09 1E 00 00 00 94 88"},
      {"one payload byte fewer, checksum valid", ReplyFault::Once(Fault::ShortFrame),
       "02 65 08 04 18 18 01 0F 09 1E 00 6E 04"},
      {"identifier one higher, checksum valid", ReplyFault::Once(Fault::WrongIdentifier),
       "02 66 09 04 18 18 01 0F 09 1E 00 00 42 31"},
      {"junk before the reply", ReplyFault::Once(Fault::Junk),
       "55 AA 00 02 65 09 04 18 18 01 0F 09 1E 00 00 06 3E"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    line.simulator->AddFault(c.fault);
    Bytes expected = Hex(c.reply);
    EXPECT_EQ(line.client->Exchange(kGetInfo, expected.size()), expected);
    EXPECT_EQ(line.client->Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
  }
}

TEST(Simulator, KeepsAFaultUntilItIsCleared) {
  Line line;
  line.simulator->AddFault(ReplyFault::Always(Fault::WrongIdentifier));
  Bytes spoiled = Hex("02 66 09 04 18 18 01 0F 09 1E 00 00 42 31");
  EXPECT_EQ(line.client->Exchange(kGetInfo, spoiled.size()), spoiled);
  EXPECT_EQ(line.client->Exchange(kGetInfo, spoiled.size()), spoiled);
  line.simulator->ClearFaults();
  EXPECT_EQ(line.client->Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
}

TEST(Simulator, StaysSilentForTheNextRequest) {
  Line line;
  line.simulator->AddFault(ReplyFault::Once(Fault::Silent));
  line.client->Send(kGetInfo);
  ASSERT_TRUE(line.Received(kGetInfo, "silenced"));
  EXPECT_TRUE(line.client->Collect(Milliseconds(50)).empty());
  EXPECT_EQ(line.client->Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
}

TEST(Simulator, AnswersLateOnDemand) {
  Line line;
  ReplyFault late = ReplyFault::Once(Fault::Delay);
  late.delay = Milliseconds(300);
  line.simulator->AddFault(late);
  auto start = fixture::SteadyClock::now();
  EXPECT_EQ(line.client->Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
  auto elapsed = fixture::SteadyClock::now() - start;
  EXPECT_GE(elapsed, Milliseconds(300));
  EXPECT_LT(elapsed, Milliseconds(2000));
}

TEST(Simulator, ChattersUntilCleared) {
  Line line;
  Bytes chunk = Hex("5A A5 00 FF 7E");
  line.simulator->StartChatter(chunk, Milliseconds(20));
  Bytes received = line.client->Read(chunk.size() * 4, kBound);
  EXPECT_EQ(received, Concat(Concat(chunk, chunk), Concat(chunk, chunk)));
  line.simulator->ClearFaults();
  std::size_t sentBefore = line.simulator->TranscriptSize();
  line.client->Collect(Milliseconds(60));  // what was on its way when the chatter ended
  EXPECT_TRUE(line.client->Collect(Milliseconds(100)).empty());
  EXPECT_EQ(line.simulator->TranscriptSize(), sentBefore);
}

TEST(Simulator, HangsUpTheLine) {
  Line line;
  EXPECT_EQ(line.client->Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
  line.simulator->HangUp();
  EXPECT_TRUE(line.client->WaitForHangUp(kBound));
}

TEST(Simulator, OutlivesAClientThatClosesThePort) {
  Line line;
  EXPECT_EQ(line.client->Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
  line.client->Close();
  LineClient next(line.simulator->PortPath());
  EXPECT_EQ(next.Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
}

// A serial line loses what is sent while nobody has the port open, and a
// closed port drops what its reader left unread.
TEST(Simulator, LosesWhatItSendsWhileNoClientHasThePortOpen) {
  struct Case {
    const char* name;
    bool late;  // the reply comes after the close, or before it unread
  } cases[] = {{"reply after the close", true}, {"reply left unread", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    ReplyFault late = ReplyFault::Once(Fault::Delay);
    late.delay = Milliseconds(100);
    if (c.late) line.simulator->AddFault(late);
    line.client->Send(kGetInfo);
    if (c.late) {
      ASSERT_TRUE(line.Received(kGetInfo, "answered"));
    } else {
      ASSERT_TRUE(
          line.First([](const TranscriptEntry& e) { return e.direction == Direction::Sent; }));
    }
    line.client->Close();
    ASSERT_TRUE(line.First([](const TranscriptEntry& e) { return e.note == "closed"; }));
    auto sent = line.First([](const TranscriptEntry& e) { return e.direction == Direction::Sent; });
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->note, c.late ? "delayed no client" : "");
    LineClient next(line.simulator->PortPath());
    Bytes configuration =
        Hex("02 63 13 01 05 0F 05 0F 05 0F 00 1E 00 1E 00 00 00 00 00 00 00 00 F0 40");
    EXPECT_EQ(next.Exchange(Hex("02 43 00 30 E1"), configuration.size()), configuration);
  }
}

TEST(Simulator, WaitForReceivedEndsAtItsBound) {
  Line line;
  EXPECT_EQ(line.client->Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
  EXPECT_TRUE(line.simulator->WaitForReceived(kGetInfo, Milliseconds(0)));
  std::size_t after = line.simulator->TranscriptSize();
  auto start = fixture::SteadyClock::now();
  EXPECT_FALSE(line.simulator->WaitForReceived(kGetInfo, Milliseconds(100), after));
  EXPECT_GE(fixture::SteadyClock::now() - start, Milliseconds(100));
}

TEST(Simulator, RecordsBothDirectionsInOrder) {
  Line line;
  EXPECT_EQ(line.client->Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
  auto reply = line.First([](const TranscriptEntry& e) { return e.direction == Direction::Sent; });
  ASSERT_TRUE(reply);
  std::vector<TranscriptEntry> transcript = line.simulator->Transcript();
  ASSERT_EQ(transcript.size(), 3u);
  EXPECT_EQ(transcript[0].kind, EntryKind::Port);
  EXPECT_EQ(transcript[0].note, "opened");
  EXPECT_EQ(transcript[1].direction, Direction::Received);
  EXPECT_EQ(transcript[1].bytes, kGetInfo);
  EXPECT_EQ(transcript[2].direction, Direction::Sent);
  EXPECT_EQ(transcript[2].bytes, kInfoReply);
  EXPECT_LE(transcript[1].time, transcript[2].time);
}

}  // namespace
}  // namespace kt450::sim
