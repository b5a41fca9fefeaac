#pragma once
#include <string>
#include <string_view>

namespace qalvex {

struct Response;

// The answer envelope every front end hands to the interface:
//   {"ok":true,"result":<result>}   or   {"ok":false,"error":"<message>"}
// A long result can be sent as head + result text + tail without joining them.
inline constexpr std::string_view kEnvelopeOkHead = "{\"ok\":true,\"result\":";
inline constexpr std::string_view kEnvelopeOkTail = "}";

// The whole envelope of one answer as text.
std::string envelope_text(const Response& response);

// The envelope of a failure that never reached a command (bad request body).
std::string error_envelope(std::string_view message);

}  // namespace qalvex
