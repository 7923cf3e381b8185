// GLOBAL_CONTEXT: the one process-wide object of the core, holding every
// manager, the settings and the display state.
#pragma once

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "common/messages/message_records.h"

struct __AGENT_MANAGER;
struct __CONNECTION_MANAGER;
struct __HID_MANAGER;
struct __DISPLAY_MANAGER;
struct __DISCOVERY_MANAGER;

struct __GLOBAL_CONTEXT {
  // Written only by start-up and clean-up; other threads take a copy with
  // tvlx_server_core_manager_load before use.
  std::shared_ptr<__AGENT_MANAGER> agent_manager;
  std::shared_ptr<__CONNECTION_MANAGER> connection_manager;
  std::shared_ptr<__HID_MANAGER> hid_manager;
  std::shared_ptr<__DISPLAY_MANAGER> display_manager;
  std::shared_ptr<__DISCOVERY_MANAGER> discovery_manager;
  // Under the settings lock (config_manager.h).
  std::string config_file_path;
  boost::property_tree::ptree config;
  uint32_t available_encode_modes = 0;
  bool display_list_initialized = false;
  TVLX_DISPLAY_LIST display_list{};  // under display_list_lock
  // Read by the resolution exports while capture threads end.
  std::atomic<uint32_t> capture_width{0};
  std::atomic<uint32_t> capture_height{0};
  boost::mutex display_list_lock;
  boost::mutex display_select_lock;
  uint16_t power_state = 0;
  std::shared_ptr<boost::thread> display_changed_thread;
};

extern __GLOBAL_CONTEXT GLOBAL_CONTEXT;

// The manager pointers are swapped under one lock so that a thread copying
// one never races the start-up or clean-up that replaces it.
boost::mutex& tvlx_server_core_manager_lock();

template <typename T>
std::shared_ptr<T> tvlx_server_core_manager_load(const std::shared_ptr<T>& slot) {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_manager_lock());
  return slot;
}

// Replaces the pointer; the old manager is released outside the lock.
template <typename T>
void tvlx_server_core_manager_store(std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
  {
    boost::lock_guard<boost::mutex> guard(tvlx_server_core_manager_lock());
    slot.swap(value);
  }
}
