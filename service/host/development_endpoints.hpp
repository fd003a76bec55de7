#pragma once
// What the "Development" environment adds: the API description generated
// from the endpoint metadata, and the API browser page that reads it.

#include <string>

namespace kt450::service {

class Router;

// The OpenAPI document "v1" of every described endpoint of `router`.
std::string OpenApiDocument(const Router& router);

// Maps "/openapi/{documentName}.json" (only "v1") and the API browser page
// under "/swagger".
void MapDevelopmentEndpoints(Router& router);

// Whether an Accept-Encoding value admits gzip.
bool AcceptsGzip(std::string_view acceptEncoding);

}  // namespace kt450::service
