#pragma once
// The routes of the group "/api/kt450", through which the client application
// drives the interlock.

namespace kt450::service {

class ServiceHost;

class MinimalApi {
 public:
  // Maps every route on the host's group. The host's services must hold
  // IKT450Factory, ScopeStore and IHubClients.
  static void UseMinimalApi(ServiceHost& app);
};

}  // namespace kt450::service
