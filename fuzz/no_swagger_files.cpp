// The fuzz targets' service has no API browser page: building its files
// takes npm, and serving them takes nothing from the client.
#include "service/host/embedded_files.hpp"

namespace kt450::service {

std::span<const EmbeddedFile> SwaggerUiFiles() { return {}; }

}  // namespace kt450::service
