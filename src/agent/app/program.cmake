# The window layer and the program Tavolinex, beside the core library.
add_library(tvlx_agent_ui STATIC
  ui/ui_dlg.cpp ui/ui_dlg_tray.cpp ui/ui_dlg_system.cpp ui/ui_dlg_sysmenu.cpp ui/html_popup.cpp ui/messagebox_confirm.cpp ui/alert_popup.cpp
  ui/alert_toast.cpp ui/page_language.cpp ui/core_loader.cpp ui/windows_version.cpp ui/init_dlg.cpp
  ui/email_check.cpp ui/update_dlg.cpp ui/wait_dlg.cpp ui/overlay_wnd.cpp ui/xmessagebox.cpp
  ui/tablet_state.cpp ui/tablet_strip.cpp ui/tablet_view.cpp ui/ui_dlg_tablets.cpp ui/ui_dlg_page.cpp
  ui/resolution_table.cpp ui/tablet_requests.cpp ui/tablet_view_displays.cpp ui/tablet_view_settings.cpp
  ui/app_profile.cpp ui/main_page.cpp ui/wifi_profile.cpp ui/background_call.cpp ui/page_input_filter.cpp
  ui/diagnosis_view.cpp
  ui/inquiry_folder.cpp ui/inquiry_mail.cpp ui/inquiry_form.cpp ui/inquiry_dlg.cpp
  app/ui_app.cpp)
target_link_libraries(tvlx_agent_ui PUBLIC tvlx_agent_bridge tvlx_agent_link tvlx_agent_strings tvlx_crash tvlx_agent_services
  tvlx_agent_autostart tvlx_version
  tvlx_log tvlx_platform Qt6::Widgets Qt6::WebEngineWidgets)
target_include_directories(tvlx_agent_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
file(GLOB agent_pages CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/resources/pages/* ${CMAKE_CURRENT_SOURCE_DIR}/resources/images/*)
qt_add_resources(tvlx_agent_ui agent_pages PREFIX / BASE resources
  FILES ${agent_pages})

add_executable(Tavolinex app/main.cpp app/agent_export.cpp)
target_link_libraries(Tavolinex PRIVATE tvlx_agent_ui)
# The core finds the agent's export among the program's dynamic symbols, and
# the secrets the program took out of its environment.
target_link_options(Tavolinex PRIVATE LINKER:--export-dynamic-symbol=tvlx_agent_process_message
  LINKER:--export-dynamic-symbol=tvlx_withheld_secret)
set_target_properties(Tavolinex PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(Tavolinex Tavolinex_server_core)
tvlx_stamp_version(Tavolinex)

# The language files ship beside the program in string_table/.
add_custom_command(TARGET Tavolinex POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/resources/string_table
          ${CMAKE_BINARY_DIR}/bin/string_table)
