#include "device/kt450_helper.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "model/buffers.hpp"

namespace kt450::KT450Helper {

using namespace std::chrono_literals;

Awaitable<Model> ResolveModel(ICommunicationMedium& medium, const Parser& parser,
                              KT450Variant unit, const FirmwareVersion& firmwareVersion,
                              CancellationToken token) {
  Bytes typeQuery;
  if (!Buffers::TryGetTypeCommand(firmwareVersion.VersionMajor, firmwareVersion.VersionMinor,
                                  unit, typeQuery)) {
    co_return unit == KT450Variant::Controlbox ? Model::FND : Model::Unknown;
  }
  co_await medium.WriteAsync(std::move(typeQuery), 1s, token);
  const Bytes reply = co_await medium.ReadUntilCRCAsync(4, 2s, token);
  co_return parser.ParseModel(reply);
}

}  // namespace kt450::KT450Helper
