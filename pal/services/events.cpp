// Injection of device, power and session events into a running service.
#include "pal/services/internal.h"

namespace pal::services {

namespace {

// Turns device, power and session events into control requests for a running service. Each sender
// fills a zeroed request and passes it to deliver, which checks for a transport error first and
// then for the error inside the reply. The handler's own result is written only when both are
// clear, and a nonzero result still returns ERROR_SUCCESS, so callers must inspect it separately.
DWORD deliver(std::wstring_view service, const detail::Request& request, std::string_view path,
              DWORD* handler_result) {
  detail::Reply reply{};
  if (DWORD error = detail::request_service(service, request, path, reply); error != ERROR_SUCCESS) return error;
  if (reply.error != ERROR_SUCCESS) return reply.error;
  if (handler_result) *handler_result = reply.handler_result;
  return ERROR_SUCCESS;
}

detail::Request make_request(DWORD control, DWORD event_type) {
  detail::Request request{};
  request.magic = detail::kRequestMagic;
  request.control = control;
  request.event_type = event_type;
  return request;
}

}  // namespace

DWORD send_device_event(std::wstring_view service, DWORD eventType, std::wstring_view devicePath,
                        const GUID& classGuid, DWORD* handlerResult) {
  const std::string path = pal::to_utf8(devicePath);
  // The limit counts UTF-8 bytes after conversion: 2000 characters of three bytes each make 6000
  // and are refused, while exactly 4096 bytes pass.
  if (path.size() > detail::kMaxDevicePathBytes) return ERROR_INVALID_PARAMETER;
  detail::Request request = make_request(SERVICE_CONTROL_DEVICEEVENT, eventType);
  request.class_guid = classGuid;
  request.path_bytes = static_cast<std::uint32_t>(path.size());
  return deliver(service, request, path, handlerResult);
}

DWORD send_power_event(std::wstring_view service, DWORD powerEvent, DWORD* handlerResult) {
  return deliver(service, make_request(SERVICE_CONTROL_POWEREVENT, powerEvent), {}, handlerResult);
}

DWORD send_session_event(std::wstring_view service, DWORD sessionEvent, DWORD sessionId, DWORD* handlerResult) {
  detail::Request request = make_request(SERVICE_CONTROL_SESSIONCHANGE, sessionEvent);
  request.session_id = sessionId;
  return deliver(service, request, {}, handlerResult);
}

}  // namespace pal::services
