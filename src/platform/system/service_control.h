// The service control manager for one service at a time (OpenSCManagerW,
// OpenServiceW, QueryServiceStatus, ControlService with SERVICE_CONTROL_STOP,
// StartServiceW), over the simulated system's service list ("services.txt",
// see service_list.h). Strict as Windows is: a stop goes to a running or
// paused service only and leaves it STOP_PENDING, a start goes to a stopped
// service only and leaves it START_PENDING; a pending state ends when its
// time ("service_pending_ms" in the host's root, 0 when missing) has passed
// and the service is next queried. Transitions in progress are kept in
// "services_pending.txt" there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvlx::platform {

constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;
constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
constexpr uint32_t SERVICE_PAUSED = 7;

// The service's current state; nothing when the system has no service
// manager (no service list) or no service of that name.
std::optional<uint32_t> query_service_status(const std::string& service_name);
// False when the service is unknown or not running or paused.
bool control_service_stop(const std::string& service_name);
// False when the service is unknown or not stopped.
bool start_service(const std::string& service_name);

}  // namespace tvlx::platform
