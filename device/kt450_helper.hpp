#pragma once
// Helpers of the connect sequence that the session and the firmware
// procedures share.

#include "model/awaitable.hpp"
#include "model/cancellation.hpp"
#include "model/communication_medium.hpp"
#include "model/frames.hpp"
#include "model/parser.hpp"
#include "model/records.hpp"

namespace kt450::KT450Helper {

// Writes `request` and reads its reply, within the exchange's time limits.
Awaitable<Bytes> ExchangeAsync(ICommunicationMedium& medium, Bytes request,
                               const Frames::Exchange& exchange, CancellationToken token);

// The display model of the connected unit. Only a handset on firmware 4.11 or
// later can be asked for it; a control box is always an FND, anything else
// that cannot be asked stays Unknown.
Awaitable<Model> ResolveModel(ICommunicationMedium& medium, const Parser& parser, KT450Variant unit,
                              const FirmwareVersion& firmwareVersion, CancellationToken token);

}  // namespace kt450::KT450Helper
