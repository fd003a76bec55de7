// The port search of the factory against scripted ports.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "device/desktop_kt450_factory.hpp"
#include "tests/device/session_fixture.hpp"

namespace kt450::fake {
namespace {

using namespace std::chrono_literals;

const sim::Identity Interlock = Unit(KT450Variant::Controlbox, 4, 18);

class FactoryTest : public SessionFixture {
 protected:
  FactoryTest() {
    DesktopKT450Factory::Platform platform;
    platform.ListPorts = [this] {
      if (listError_) std::rethrow_exception(listError_);
      return ports_;
    };
    platform.OpenMedium =
        [this](std::string port,
               CancellationToken) -> Awaitable<std::shared_ptr<ICommunicationMedium>> {
      line_->transcript.push_back(OpenPort(port));
      if (const auto error = line_->ports[port].openError) std::rethrow_exception(error);
      auto medium = std::make_shared<FakeMedium>(line_, port);
      opened_.push_back(medium);
      co_return medium;
    };
    platform.Clock = clock_;
    factory_ = std::make_unique<DesktopKT450Factory>(logger_, std::move(platform));
  }

  // The interlock answers the connect sequence on `port`, `times` times.
  void AnswerOn(const std::string& port, int times = 1) {
    for (int i = 0; i < times; ++i) {
      line_->ports[port].replies.push_back(Reply::Data(DetailsReply(Interlock)));
      line_->ports[port].replies.push_back(Reply::Data(InfoReply(Interlock)));
    }
  }
  std::shared_ptr<IKT450Scope> Search() { return Run(factory_->CreateScopeAsync(PortSteps(), {})); }

  static std::vector<Call> Silent(const std::string& port) {
    return {OpenPort(port), Write(frames::GetDetails, 2000ms), ReadCrc(22, 3000ms), Dispose()};
  }
  static std::vector<Call> Found(const std::string& port) {
    return {OpenPort(port), Write(frames::GetDetails, 2000ms), ReadCrc(22, 3000ms),
            Write(frames::GetInfo, 2000ms), ReadCrc(10, 3000ms)};
  }
  static std::vector<Call> Joined(std::initializer_list<std::vector<Call>> parts) {
    std::vector<Call> calls;
    for (const auto& part : parts) calls.insert(calls.end(), part.begin(), part.end());
    return calls;
  }
  // The ports in the order the search opened them.
  std::vector<std::string> OpenedPorts() const {
    std::vector<std::string> ports;
    for (const auto& call : line_->transcript) {
      if (call.kind == Call::Kind::Open) ports.push_back(call.port);
    }
    return ports;
  }

  std::vector<std::string> ports_;
  std::exception_ptr listError_;
  std::vector<std::shared_ptr<FakeMedium>> opened_;
  std::unique_ptr<DesktopKT450Factory> factory_;
};

TEST_F(FactoryTest, SearchesThePortsBackwardsAndDisposesEveryMediumItKeepsNot) {
  ports_ = {"COM1", "COM3", "COM4"};
  AnswerOn("COM1");

  const auto scope = Search();

  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->Details(), DetailsOf(Interlock));
  EXPECT_EQ(line_->transcript, Joined({Silent("COM4"), Silent("COM3"), Found("COM1")}));
  EXPECT_EQ(steps_, (std::vector<std::string>{
                        "SearchingForInterlockOn COM4", "SearchingForInterlockOn COM3",
                        "SearchingForInterlockOn COM1", "InterlockFound COM1"}));
  ASSERT_EQ(opened_.size(), 3u);
  EXPECT_TRUE(opened_[0]->Disposed());
  EXPECT_TRUE(opened_[1]->Disposed());
  EXPECT_FALSE(opened_[2]->Disposed());  // the session's now
  EXPECT_EQ(
      Logged(LogLevel::Debug),
      (std::vector<std::string>{
          "Searching {Path}", "Error occured when attempting to find interlock", "Searching {Path}",
          "Error occured when attempting to find interlock", "Searching {Path}"}));
  EXPECT_EQ(FindLog("Searching {Path}")->values, std::vector<std::string>{"COM4"});
  EXPECT_EQ(FindLog("Error occured when attempting to find interlock")->error,
            "A task was canceled.");
  // The session logs through the factory's logger.
  EXPECT_NE(FindLog("Established connection with an {Model}, running {FirmwareVersion}, with "
                    "DetailBuffer {Details}"),
            nullptr);
}

TEST_F(FactoryTest, TheNextSearchStartsWithThePortWhereTheInterlockWasFound) {
  ports_ = {"COM1", "COM3", "COM4"};
  AnswerOn("COM1");
  Search();
  Forget();

  EXPECT_NE(Failure(factory_->CreateScopeAsync(PortSteps(), {})), "");

  EXPECT_EQ(OpenedPorts(), (std::vector<std::string>{"COM1", "COM4", "COM3"}));
}

TEST_F(FactoryTest, IdentifiersKeepTheFacilitysOrderUntilAnInterlockWasFound) {
  struct Case {
    std::vector<std::string> ports;
    std::string foundOn;
    std::vector<std::string> identifiers;
  };
  const std::vector<Case> cases{
      {{"COM1", "COM4", "COM3"}, "COM3", {"COM1", "COM4", "COM3"}},
      {{"COM3", "COM4", "COM1"}, "COM3", {"COM1", "COM4", "COM3"}},
      {{"/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyACM0"},
       "/dev/ttyS0",
       {"/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyS0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.foundOn);
    ports_ = c.ports;
    DesktopKT450Factory::Platform platform{
        [this] { return ports_; },
        [this](std::string port,
               CancellationToken) -> Awaitable<std::shared_ptr<ICommunicationMedium>> {
          co_return std::make_shared<FakeMedium>(line_, port);
        },
        clock_};
    DesktopKT450Factory factory(logger_, platform);
    EXPECT_EQ(factory.GetIdentifiers(), c.ports);
    AnswerOn(c.foundOn);
    Run(factory.CreateScopeAsync(PortSteps(), {}));
    EXPECT_EQ(factory.GetIdentifiers(), c.identifiers);
  }
}

TEST_F(FactoryTest, ALastPortThatIsGoneIsIgnoredAndStaysRemembered) {
  ports_ = {"COM1", "COM3", "COM4"};
  AnswerOn("COM3");
  Search();
  ports_ = {"COM4", "COM1"};
  Forget();

  EXPECT_NE(Failure(factory_->CreateScopeAsync(PortSteps(), {})), "");
  EXPECT_EQ(OpenedPorts(), (std::vector<std::string>{"COM1", "COM4"}));
  EXPECT_EQ(factory_->GetIdentifiers(), (std::vector<std::string>{"COM1", "COM4"}));

  ports_ = {"COM1", "COM3", "COM4"};
  Forget();
  AnswerOn("COM1");
  Search();
  EXPECT_EQ(OpenedPorts(), (std::vector<std::string>{"COM3", "COM4", "COM1"}));
}

TEST_F(FactoryTest, NoInterlockOnAnyPortIsReportedOnceAndFails) {
  for (const auto& ports : {std::vector<std::string>{}, std::vector<std::string>{"COM1", "COM2"}}) {
    SCOPED_TRACE(ports.size());
    ports_ = ports;
    Forget();

    EXPECT_EQ(Failure(factory_->CreateScopeAsync(PortSteps(), {})),
              "kt450::InterlockConnectionException: No interlock is connected");

    std::vector<std::string> steps;
    for (auto port = ports.rbegin(); port != ports.rend(); ++port) {
      steps.push_back("SearchingForInterlockOn " + *port);
    }
    steps.push_back("NoInterlockFoundOnPort");
    EXPECT_EQ(steps_, steps);
    EXPECT_EQ(factory_->GetIdentifiers(), ports);  // nothing was found
  }
}

TEST_F(FactoryTest, APortThatCannotBeOpenedIsSkipped) {
  ports_ = {"COM1", "COM2"};
  line_->ports["COM2"].openError = std::make_exception_ptr(IOException("Access denied"));
  AnswerOn("COM1");

  const auto scope = Search();

  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(line_->transcript, Joined({{OpenPort("COM2")}, Found("COM1")}));
  EXPECT_EQ(FindLog("Error occured when attempting to find interlock")->error, "Access denied");
}

TEST_F(FactoryTest, ACancellationEndsTheSearchAfterThePortBeingTriedWasDisposed) {
  struct Case {
    std::vector<std::string> ports;
    std::vector<std::string> steps;
    std::string failure;
  };
  const std::vector<Case> cases{
      {{"COM1", "COM2"},
       {"SearchingForInterlockOn COM2"},
       "kt450::TaskCanceledException: Task was canceled"},
      {{"COM2"},
       {"SearchingForInterlockOn COM2", "NoInterlockFoundOnPort"},
       "kt450::TaskCanceledException: Task was canceled before finding an interlock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    ports_ = c.ports;
    Forget();
    AnswerOn("COM1");
    AnswerOn("COM2");
    CancellationTokenSource source;
    const PortProgress cancelOnFirstPort = [&](std::string_view step,
                                               std::optional<std::string_view> port) {
      steps_.push_back(std::string(step) + (port ? " " + std::string(*port) : ""));
      source.Cancel();
    };

    EXPECT_EQ(Failure(factory_->CreateScopeAsync(cancelOnFirstPort, source.Token())), c.failure);

    EXPECT_EQ(steps_, c.steps);
    EXPECT_EQ(line_->transcript,
              (std::vector<Call>{OpenPort("COM2"), Write(frames::GetDetails, 2000ms), Dispose()}));
  }
}

TEST_F(FactoryTest, ASecondSearchWaitsForTheFirstAndStartsWhereItFoundTheInterlock) {
  ports_ = {"COM1", "COM3"};
  AnswerOn("COM1", 2);
  std::vector<std::shared_ptr<IKT450Scope>> sessions;
  for (int i = 0; i < 2; ++i) {
    boost::asio::co_spawn(io_, factory_->CreateScopeAsync(PortSteps(), {}),
                          [&sessions](std::exception_ptr, std::shared_ptr<IKT450Scope> scope) {
                            sessions.push_back(std::move(scope));
                          });
  }
  io_.run_for(10s);

  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[0], nullptr);
  EXPECT_NE(sessions[1], nullptr);
  EXPECT_EQ(line_->transcript, Joined({Silent("COM3"), Found("COM1"), Found("COM1")}));
}

TEST_F(FactoryTest, ANotSupportedErrorOfTheSearchIsLoggedAndGivesNoSession) {
  listError_ = std::make_exception_ptr(NotSupportedException("No serial ports here"));

  EXPECT_EQ(Search(), nullptr);

  const auto* line = FindLog("Unhandled code detected");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->level, LogLevel::Error);
  EXPECT_EQ(line->error, "No serial ports here");
}

}  // namespace
}  // namespace kt450::fake
