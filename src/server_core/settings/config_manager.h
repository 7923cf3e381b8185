// The settings file configuration.ini beside the host program: read once at
// start-up, written back whole (atomically) after every change, under one
// settings lock.
#pragma once

#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <optional>
#include <string>


int tvlx_server_core_config_manager_init();
void tvlx_server_core_config_manager_cleanup();
bool tvlx_server_core_config_save();

uint32_t tvlx_server_core_config_manager_get_cache_target(uint16_t client_app_type);
void tvlx_server_core_config_manager_set_cache_target(uint16_t client_app_type, uint32_t address);
uint32_t tvlx_server_core_config_manager_get_key(uint16_t client_app_type);
void tvlx_server_core_config_manager_set_key(uint16_t client_app_type, uint32_t key);

std::optional<int> tvlx_server_core_config_manager_get_clone_mode_checked();
void tvlx_server_core_config_manager_set_clone_mode_checked(int checked);
void tvlx_server_core_config_manager_init_clone_mode_checked();
std::string tvlx_server_core_config_manager_get_duplication_mode();
// Created, stored and saved on first use; the same text afterwards.
std::u16string tvlx_server_core_config_manager_get_server_uuid();
void tvlx_server_core_config_manager_set_auto_start(uint16_t auto_start);

// Internal to the settings code.
boost::mutex& tvlx_server_core_config_lock();
// Saves the tree (see config_saver.h); the caller holds the settings lock.
bool tvlx_server_core_config_save_locked();
// A whole decimal number, else nothing.
std::optional<long long> tvlx_server_core_config_parse_integer(const std::string& text);
