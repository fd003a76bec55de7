#pragma once
// Checks that keep web pages in the user's own browser from reaching the
// service: the Host header must name the loopback host (against DNS
// rebinding), and an Origin header, when sent, must be a loopback origin
// (against cross-site requests and WebSocket hijacking). A request without
// an Origin that the browser marks as another site's is refused too: an
// image or a link of a foreign page sends no Origin on a GET.

#include <string_view>

namespace kt450::service {

// "localhost", an address in 127.0.0.0/8 or "[::1]", with or without a port
// from 1 to 65535.
bool IsLoopbackAuthority(std::string_view hostAndPort);

// "http://" or "https://" followed by a loopback authority; "null", other
// schemes and anything else fail.
bool IsLoopbackOrigin(std::string_view origin);

// A Sec-Fetch-Site value of a request that another site's page made;
// "same-origin", "same-site" and "none" (typed by the user) pass.
bool IsCrossSiteFetch(std::string_view fetchSite);

}  // namespace kt450::service
