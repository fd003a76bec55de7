#pragma once
// The seam between the parts of the service that push messages (progress
// relays, the global error handler) and the real-time hub that delivers them.

#include <string>
#include <string_view>

namespace kt450::service {

class IHubClients {
 public:
  virtual ~IHubClients() = default;
  // Queues an invocation of the client method `method` on every connected hub
  // client. `argumentsJson` is the JSON array of the invocation's arguments,
  // already written ("[\"LoadingConfiguration\",null,null]"). Returns once the
  // message is queued on every connection; it never waits for delivery.
  virtual void SendAll(std::string_view method, std::string argumentsJson) = 0;
};

}  // namespace kt450::service
