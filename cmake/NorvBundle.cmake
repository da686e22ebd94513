# Bundles on Linux, laid out in the build folder as the other platform lays them out, so that the
# programs find each other and the updater's bundle rules hold as written:
#   NORV.app/Contents/{Info.plist, MacOS/NORV, Resources/,
#                      XPCServices/com.brenhold.norv.updater.xpc/Contents/{Info.plist, MacOS/...}}

# norv_service_bundle(<target> IDENTIFIER <id> INFO_PLIST <template> FOLDER <dir>)
# Builds the target's executable as <dir>/<id>.xpc/Contents/MacOS/<id> and configures the
# Info.plist template there (@NORV_BUNDLE_IDENTIFIER@, @NORV_BUNDLE_EXECUTABLE@,
# @NORV_BUNDLE_VERSION@). The bundle's folder is the target's property NORV_BUNDLE_PATH.
function(norv_service_bundle target)
  cmake_parse_arguments(ARG "" "IDENTIFIER;INFO_PLIST;FOLDER" "" ${ARGN})
  set(bundle ${ARG_FOLDER}/${ARG_IDENTIFIER}.xpc)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_IDENTIFIER}
    RUNTIME_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS
    NORV_BUNDLE_PATH ${bundle})
  norv_configure_info_plist(${ARG_INFO_PLIST} ${bundle} ${ARG_IDENTIFIER} ${ARG_IDENTIFIER})
endfunction()

# norv_app_bundle(<target> NAME <name> IDENTIFIER <id> INFO_PLIST <template> FOLDER <dir>
#                 [SERVICES <service targets>...])
# Builds the target's executable as <dir>/<name>.app/Contents/MacOS/<name>, configures its
# Info.plist, makes Contents/Resources and copies each service bundle (see norv_service_bundle)
# into Contents/XPCServices after each link of the application, which a changed service
# executable causes too; a signing step added after this call then seals the whole.
function(norv_app_bundle target)
  cmake_parse_arguments(ARG "" "NAME;IDENTIFIER;INFO_PLIST;FOLDER" "SERVICES" ${ARGN})
  set(bundle ${ARG_FOLDER}/${ARG_NAME}.app)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS
    NORV_BUNDLE_PATH ${bundle})
  norv_configure_info_plist(${ARG_INFO_PLIST} ${bundle} ${ARG_IDENTIFIER} ${ARG_NAME})
  file(MAKE_DIRECTORY ${bundle}/Contents/Resources)
  foreach(service IN LISTS ARG_SERVICES)
    get_target_property(service_bundle ${service} NORV_BUNDLE_PATH)
    get_filename_component(service_name ${service_bundle} NAME)
    get_target_property(service_executable ${service} OUTPUT_NAME)
    add_dependencies(${target} ${service})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${service_bundle}/Contents/MacOS/${service_executable})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${bundle}/Contents/XPCServices/${service_name}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${service_bundle} ${bundle}/Contents/XPCServices/${service_name}
      COMMENT "Placing ${service_name} in ${ARG_NAME}.app")
  endforeach()
endfunction()

function(norv_configure_info_plist template bundle identifier executable)
  set(NORV_BUNDLE_IDENTIFIER ${identifier})
  set(NORV_BUNDLE_EXECUTABLE ${executable})
  set(NORV_BUNDLE_VERSION ${PROJECT_VERSION})
  configure_file(${template} ${bundle}/Contents/Info.plist @ONLY)
endfunction()

# norv_system_extension_bundle(<target> IDENTIFIER <id> INFO_PLIST <template> FOLDER <dir>)
# Builds the target's executable as <dir>/<id>.systemextension/Contents/MacOS/<id>, configures its
# Info.plist and seals it after every build (cmake/NorvCodesign.cmake), ready to be nested in the
# application's Contents/Library/SystemExtensions. The bundle's folder is the target's property
# NORV_BUNDLE_PATH.
function(norv_system_extension_bundle target)
  cmake_parse_arguments(ARG "" "IDENTIFIER;INFO_PLIST;FOLDER" "" ${ARGN})
  set(bundle ${ARG_FOLDER}/${ARG_IDENTIFIER}.systemextension)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_IDENTIFIER}
    RUNTIME_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS
    NORV_BUNDLE_PATH ${bundle})
  norv_configure_info_plist(${ARG_INFO_PLIST} ${bundle} ${ARG_IDENTIFIER} ${ARG_IDENTIFIER})
  norv_codesign_bundle(${target} ${bundle} ${ARG_IDENTIFIER})
  set_property(GLOBAL APPEND PROPERTY NORV_SYSTEM_EXTENSION_TARGETS ${target})
endfunction()

# norv_bundle_system_extensions(<application target> [<extension targets>...])
# Copies each sealed system extension (see norv_system_extension_bundle; without targets, every
# one the build declares) into the application bundle's Contents/Library/SystemExtensions after
# each link of the application, before a signing step added after this call seals the whole.
function(norv_bundle_system_extensions target)
  set(extensions ${ARGN})
  if(NOT extensions)
    get_property(extensions GLOBAL PROPERTY NORV_SYSTEM_EXTENSION_TARGETS)
  endif()
  get_target_property(bundle ${target} NORV_BUNDLE_PATH)
  foreach(extension IN LISTS extensions)
    get_target_property(extension_bundle ${extension} NORV_BUNDLE_PATH)
    get_filename_component(extension_name ${extension_bundle} NAME)
    get_target_property(extension_executable ${extension} OUTPUT_NAME)
    add_dependencies(${target} ${extension})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${extension_bundle}/Contents/MacOS/${extension_executable})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${bundle}/Contents/Library/SystemExtensions/${extension_name}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${extension_bundle}
              ${bundle}/Contents/Library/SystemExtensions/${extension_name}
      COMMENT "Placing ${extension_name} in the application bundle")
  endforeach()
endfunction()
