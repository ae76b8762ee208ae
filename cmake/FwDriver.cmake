# fw_driver(NAME <Deliverable> SOURCES ...)
#   The deliverable must be in BootOrder.list, which also says whether it is a runtime driver.
#   firmware build: <Deliverable>.efi, a PE32 IA32 image, subsystem 11 (12: runtime), no imports.
#   host build: images/<Deliverable>.so, only the entry point exported, its own DriverSupportLib.
# fw_driver_test(NAME <test> SOURCES ... [IMAGES <Deliverable>...] [LIBS ...])
#   host build only: a GoogleTest binary linked with the hosted platform; each test is its own
#   ctest case (and so its own process).

function(fw_driver)
  cmake_parse_arguments(D "" "NAME" "SOURCES" ${ARGN})
  if(NOT D_NAME IN_LIST FW_BOOT_IMAGES)
    message(FATAL_ERROR "fw_driver: ${D_NAME} is not in BootOrder.list")
  endif()
  if(FW_BUILD STREQUAL "fw")
    add_executable(${D_NAME} ${D_SOURCES})
    if(D_NAME IN_LIST FW_RUNTIME_IMAGES)
      set(subsystem efi_runtime_driver)
    else()
      set(subsystem efi_boot_service_driver)
    endif()
    target_link_libraries(${D_NAME} PRIVATE DriverSupportLib)
    set_target_properties(${D_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} SUFFIX ".efi")
    target_link_options(${D_NAME} PRIVATE /subsystem:${subsystem} /entry:DriverEntry /nodefaultlib
                        /machine:x86 /safeseh:no /dynamicbase /opt:ref /debug:none)
  else()
    add_library(${D_NAME} MODULE ${D_SOURCES})
    target_link_libraries(${D_NAME} PRIVATE DriverSupportLib)
    target_compile_options(${D_NAME} PRIVATE -fno-exceptions -fno-rtti $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    set_target_properties(${D_NAME} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/images
                          CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${D_NAME} PRIVATE -Wl,-Bsymbolic)
  endif()
  target_include_directories(${D_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

function(fw_driver_test)
  if(NOT FW_BUILD STREQUAL "host")
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;IMAGES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE fw_platform_tested ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/..)
  foreach(image ${T_IMAGES})
    add_dependencies(${T_NAME} ${image})
  endforeach()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ENVIRONMENT "FW_IMAGE_DIR=${CMAKE_BINARY_DIR}/images")
endfunction()
