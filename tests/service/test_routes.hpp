#pragma once
// Routes of the shapes the API uses, declared the way the API's routes are,
// over a test body type.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "test_host.hpp"

namespace kt450::service::testing {

struct TestCommand {
  int Altitude = 0;
};

struct TestRoutesState {
  std::atomic<int> HandlerCalls{0};
  // "hold" waits here until the test releases it; arrivals are recorded.
  std::unique_ptr<boost::asio::steady_timer> Gate;
  std::vector<int> Arrivals;  // touched on the service thread only
  Signal HoldEntered;

  void Release(TestHost& host);
};

// calibrate (JSON body), setTime (dateTime query), saveV1Settings (body and
// optional query), recover/{identifier} (raw body), updateFirmware (raw
// body, "No scope exist" before reading it without a session), deleteLog (no body),
// dispose (BadRequest), fail?kind=, hold?n=, abortable.
void MapTestRoutes(ServiceHost& host, TestRoutesState& state);

TestHost::RouteMap WithTestRoutes(TestRoutesState& state);

// What the test routes count as the validators' error.
class TestValidationError : public Exception {
 public:
  using Exception::Exception;
};

bool IsTestValidationError(const std::exception& error);

}  // namespace kt450::service::testing
