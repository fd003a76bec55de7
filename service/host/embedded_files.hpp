#pragma once
// Files compiled into the program at build time, stored gzip-compressed.

#include <cstddef>
#include <span>
#include <string>

namespace kt450::service {

struct EmbeddedFile {
  const char* Path;  // the URL path it is served at
  const char* ContentType;
  std::span<const unsigned char> Gzipped;
  std::size_t Size;  // length once inflated
};

// The API browser page and its scripts, styles and icons.
std::span<const EmbeddedFile> SwaggerUiFiles();

// Inflates a gzip member; throws kt450::IOException on damaged data.
std::string Gunzip(std::span<const unsigned char> gzipped, std::size_t expectedSize);

}  // namespace kt450::service
