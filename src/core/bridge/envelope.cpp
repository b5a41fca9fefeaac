#include "bridge/envelope.h"

#include "bridge/registry.h"
#include "json.h"

namespace qalvex {

std::string error_envelope(std::string_view message) {
  std::string out = "{\"ok\":false,\"error\":";
  out += Json(std::string(message)).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += '}';
  return out;
}

std::string envelope_text(const Response& response) {
  if (!response.ok) return error_envelope(response.error);
  std::string out;
  out.reserve(kEnvelopeOkHead.size() + response.json.size() + kEnvelopeOkTail.size());
  out.append(kEnvelopeOkHead).append(response.json).append(kEnvelopeOkTail);
  return out;
}

}  // namespace qalvex
